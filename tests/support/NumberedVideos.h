#pragma once

// Videos whose pictures carry their own frame number, coded in blocks of colour, so that a
// test can tell from a picture exactly which frame of the source it is, and the time of
// every frame is known without asking the player under test.
//
// The picture (320x240) is 4 rows of 5 blocks: rows 0 and 1 hold bits 0-4 and 5-9 of the
// number, bright for 1, and rows 2 and 3 hold the same bits inverted, so that a picture
// that is not a numbered frame (black, half drawn, another file) is never read as one.

#include "support/RunTool.h"

#include <QFile>
#include <QImage>
#include <QList>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace korvane::test {

struct NumberedVideo {
    QString path;
    double firstFrameTime = 0; // on the player's timeline, which starts with the file
    QList<int> frames;         // the numbers of the frames the file holds, in order
    static constexpr double kFrameRate = 25;
    double frameRate = kFrameRate;
    // Where the coding gave the frames times of their own: each one's time on the player's
    // timeline, in the order of `frames`.
    QList<double> times;

    double timeOf(int number) const {
        const qsizetype index = times.isEmpty() ? -1 : frames.indexOf(number);
        return index >= 0 && index < times.size() ? times[index]
                                                  : firstFrameTime + number / frameRate;
    }

    // The frame on screen at a time shown as a time code: the last one whose time is at or
    // before it, to the millisecond; before the first frame, the first.
    int frameAt(double seconds) const {
        int shown = frames.value(0, -1);
        for (const int number : frames) {
            if (timeOf(number) <= seconds + 0.0005 + 1e-6)
                shown = number;
        }
        return shown;
    }
};

enum class NumberedFormat {
    Avi,        // MPEG-4 part 2, no B-frames
    AviBFrames, // MPEG-4 part 2 with B-frames: AVI has no presentation times for them
    Mpeg1,      // MPEG-1 program stream with B-frames, video starting after the sound
    Mpeg2,      // the same with MPEG-2 video (a DVD-style program stream)
    // H.264 (libx264) with AAC: closed GOPs without B-frames in MP4, open GOPs with a
    // B-pyramid in MP4, B-frames in Matroska with Opus, B-frames in MPEG-TS.
    Mp4H264,
    Mp4H264OpenGop,
    MkvH264Opus,
    MkvH264Aac, // B-frames, AAC sound
    TsH264,
    // Interlaced H.264 (libx264's MBAFF) with B-frames and AAC: top field first in MPEG-TS,
    // bottom field first in Matroska.
    TsH264InterlacedTff,
    MkvH264InterlacedBff,
    // HEVC (libx265): closed GOPs without B-frames in Matroska with Opus, open GOPs (CRA
    // pictures led by pictures of the GOP before) with a B-pyramid in MP4 and in MPEG-TS,
    // with AAC. An open GOP needs a GOP length that ends a group of B-frames (24, not 25).
    MkvHevcOpus,
    Mp4HevcOpenGop,
    TsHevcOpenGop,
    // Broadcast and web files: MPEG-2 with B-frames and MP2 in MPEG-TS; VP9 with Opus in
    // WebM; H.264 without B-frames and MP3 in an AVI (no times of its own for H.264).
    TsMpeg2,
    WebmVp9Opus,
    AviH264Mp3,
};

// How a numbered video is coded beyond its format.
struct NumberedCoding {
    int gop = 12;                             // frames from one keyframe to the next
    QString aviSound = QStringLiteral("mp2"); // an AVI's sound encoder ("libmp3lame")
    bool sceneCuts = true;                    // also a keyframe where the picture changes a lot
    // Sound: a 440 Hz tone, or with a seed, white noise from it (so that a stretch of
    // sound tells where in the file it comes from).
    int noiseSeed = 0;
    // H.264 formats: a second sound track, AAC, noise from the next seed (a file with two
    // languages).
    bool secondSoundTrack = false;
    // A display matrix turning the picture by this many degrees, as a phone stores a video
    // shot upright (the file's container follows its extension: .mov or .mp4).
    int rotation = 0;
    // H.264 formats in Matroska or MP4: a SubRip file that becomes a subtitle track (SubRip
    // in Matroska, mov_text in MP4; French, titled "Sous-titres", forced, English sound),
    // and an ffmetadata file with the file's tags and chapters.
    QString subtitles = {};
    QString subtitleCodec = {}; // another than the container's usual one ("ass")
    QString metadata = {};
    // Frames a second as ffmpeg writes a rate ("30000/1001" for NTSC video).
    QString frameRate = QStringLiteral("25");
    // H.264 formats: each frame's time in milliseconds as an ffmpeg expression of its
    // number N (a variable frame rate, a phone's jitter); empty: the frame rate's.
    QString timing = {};
    // Seconds the picture starts after the sound (a camera's or a broadcast's file).
    double pictureDelay = 0;
    // MP4: the video track's clock ("90000", as phones write); empty: the muxer's choice.
    QString videoTimescale = {};
    // HEVC formats: libx265's preset. Presets write different parameter sets (weighted
    // prediction, SAO, CTU size): a decoder that reads a copied slice with those of a
    // stretch the engine made with another preset fails.
    QString hevcPreset = QStringLiteral("veryfast");
    // Read each frame's time from the file (as with `timing`): for rates and clocks that do
    // not meet on whole ticks (30000/1001 in Matroska's milliseconds).
    bool listTimes = false;
    // Another sound encoder than the format's usual one ("ac3" for a DVD's program stream,
    // "eac3", "flac" or "pcm_s16le" in Matroska), and its sample rate (0: the noise's).
    QString soundCodec = {};
    int sampleRate = 0;
    int channels = 0; // 0: the noise's one
    // The number the first picture carries (a part of a longer video made piece by piece).
    int firstNumber = 0;
    // MPEG-2 program streams: as ffmpeg's "-target" makes them ("pal-dvd": 720x576, AC-3 at
    // 48 kHz, navigation packets), the options above on top.
    QString target = {};
};

// Makes `seconds` of numbered frames (25 a second unless the coding says otherwise) with
// sound, leaving out the frames in
// `dropped` (the AVI keeps their place as empty chunks, so the others keep their times).
inline NumberedVideo MakeNumberedVideo(const QString& path, NumberedFormat format,
                                       double seconds = 6, const QList<int>& dropped = {},
                                       const NumberedCoding& coding = {}) {
    NumberedVideo video;
    video.path = path;
    const QStringList rate = coding.frameRate.split(u'/');
    video.frameRate = rate.value(0).toDouble() / (rate.size() > 1 ? rate[1].toDouble() : 1.0);
    const int count = int(std::lround(seconds * video.frameRate));
    for (int n = 0; n < count; ++n) {
        if (!dropped.contains(n))
            video.frames.append(n + coding.firstNumber);
    }

    // One pixel a block, bright where the block's bit differs from its row's inversion,
    // then blown up to blocks.
    QString picture =
        QStringLiteral("color=c=black:s=5x4:r=%1,format=gray,").arg(coding.frameRate) +
        QStringLiteral(
            "geq=lum='if(eq(gt(bitand(N+%1\\,pow(2\\,X+5*mod(Y\\,2)))\\,0)\\,gte(Y\\,2))\\,16\\,"
            "235)',scale=320:240:flags=neighbor,format=yuv420p")
            .arg(coding.firstNumber);
    if (!coding.timing.isEmpty())
        picture += QStringLiteral(",settb=1/1000,setpts='%1'").arg(coding.timing);
    if (coding.pictureDelay > 0)
        picture += QStringLiteral(",setpts=PTS+%1/TB").arg(coding.pictureDelay);
    if (!dropped.isEmpty()) {
        QStringList keep;
        for (const int n : dropped)
            keep.append(QStringLiteral("eq(n\\,%1)").arg(n));
        picture += QStringLiteral(",select='not(%1)'").arg(keep.join(u'+'));
    }
    QStringList arguments{"-v",
                          "error",
                          "-nostdin",
                          "-y",
                          "-f",
                          "lavfi",
                          "-i",
                          picture,
                          "-f",
                          "lavfi",
                          "-i",
                          coding.noiseSeed
                              ? QStringLiteral("anoisesrc=sample_rate=44100:amplitude=0.5:seed=%1")
                                    .arg(coding.noiseSeed)
                              : QStringLiteral("sine=frequency=440:sample_rate=44100")};
    int inputs = 2;
    QStringList maps{"-map", "0:v", "-map", "1:a"};
    if (coding.secondSoundTrack) {
        arguments << "-f"
                  << "lavfi"
                  << "-i"
                  << QStringLiteral("anoisesrc=sample_rate=44100:amplitude=0.5:seed=%1")
                         .arg(coding.noiseSeed + 1);
        maps << "-map" << QStringLiteral("%1:a").arg(inputs++);
    }
    if (!coding.subtitles.isEmpty()) {
        arguments << "-i" << coding.subtitles;
        maps << "-map" << QStringLiteral("%1:s").arg(inputs++) << "-metadata:s:s:0"
             << "language=fra"
             << "-metadata:s:s:0"
             << "title=Sous-titres"
             << "-disposition:s:0"
             << "forced"
             << "-metadata:s:a:0"
             << "language=eng";
    }
    if (!coding.metadata.isEmpty()) {
        arguments << "-i" << coding.metadata;
        maps << "-map_metadata" << QString::number(inputs) << "-map_chapters"
             << QString::number(inputs);
        ++inputs;
    }
    if (inputs > 2 || coding.secondSoundTrack)
        arguments << maps;
    arguments << "-t" << QString::number(seconds);
    if (coding.sampleRate > 0)
        arguments << "-ar" << QString::number(coding.sampleRate);
    if (coding.channels > 0)
        arguments << "-ac" << QString::number(coding.channels);
    switch (format) {
    case NumberedFormat::Avi:
    case NumberedFormat::AviBFrames:
        arguments << "-c:v"
                  << "mpeg4"
                  << "-q:v"
                  << "2"
                  << "-g" << QString::number(coding.gop);
        if (!coding.sceneCuts)
            arguments << "-sc_threshold"
                      << "1000000000";
        if (format == NumberedFormat::AviBFrames)
            arguments << "-bf"
                      << "2";
        if (!dropped.isEmpty())
            arguments << "-fps_mode"
                      << "passthrough";
        arguments << "-c:a" << coding.aviSound;
        // MP3's encoder delay would otherwise leave the picture a gap after its first frame.
        if (coding.aviSound != QLatin1String("mp2"))
            arguments << "-avoid_negative_ts"
                      << "disabled";
        arguments << "-f"
                  << "avi";
        break;
    case NumberedFormat::Mpeg1:
    case NumberedFormat::Mpeg2:
        if (!coding.target.isEmpty())
            arguments << "-target" << coding.target;
        // A constant rate would fill the time before a late picture with copies of it.
        if (coding.pictureDelay > 0)
            arguments << "-fps_mode"
                      << "passthrough";
        // The encoder's slices follow its threads, and the program stream's packets the
        // pictures' sizes: the same file on every machine. Four: a seek into a picture's
        // packet, which gave later pictures' times to the first ones read, is among them.
        arguments << "-threads:v"
                  << "4";
        // Not finer: MPEG-1 clips the levels of a block's change, and a B-frame's blocks
        // would come out grey.
        arguments << "-c:v" << (format == NumberedFormat::Mpeg1 ? "mpeg1video" : "mpeg2video")
                  << "-q:v"
                  << "4"
                  << "-g" << QString::number(coding.gop) << "-bf"
                  << "2";
        if (!coding.sceneCuts)
            arguments << "-sc_threshold"
                      << "1000000000";
        arguments << "-c:a"
                  << (coding.soundCodec.isEmpty() ? QStringLiteral("mp2") : coding.soundCodec)
                  << "-f" << (format == NumberedFormat::Mpeg1 ? "mpeg" : "vob");
        break;
    case NumberedFormat::TsMpeg2:
        arguments << "-c:v"
                  << "mpeg2video"
                  << "-q:v"
                  << "4"
                  << "-g" << QString::number(coding.gop) << "-bf"
                  << "2"
                  << "-c:a"
                  << "mp2"
                  << "-f"
                  << "mpegts";
        break;
    case NumberedFormat::WebmVp9Opus:
        arguments << "-c:v"
                  << "libvpx-vp9"
                  << "-deadline"
                  << "realtime"
                  << "-cpu-used"
                  << "8"
                  << "-crf"
                  << "20"
                  << "-b:v"
                  << "0"
                  << "-g" << QString::number(coding.gop) << "-c:a"
                  << "libopus"
                  << "-ar"
                  << "48000"
                  << "-f"
                  << "webm";
        break;
    case NumberedFormat::AviH264Mp3:
        arguments << "-c:v"
                  << "libx264"
                  << "-preset"
                  << "veryfast"
                  << "-crf"
                  << "12"
                  << "-bf"
                  << "0"
                  << "-x264-params" << QStringLiteral("keyint=%1:min-keyint=%1").arg(coding.gop)
                  << "-c:a"
                  << "libmp3lame"
                  << "-avoid_negative_ts"
                  << "disabled"
                  << "-f"
                  << "avi";
        break;
    case NumberedFormat::Mp4H264:
    case NumberedFormat::Mp4H264OpenGop:
    case NumberedFormat::MkvH264Opus:
    case NumberedFormat::MkvH264Aac:
    case NumberedFormat::TsH264:
    case NumberedFormat::TsH264InterlacedTff:
    case NumberedFormat::MkvH264InterlacedBff: {
        const bool open = format == NumberedFormat::Mp4H264OpenGop;
        QString x264 = QStringLiteral("keyint=%1:min-keyint=%1").arg(coding.gop);
        if (!coding.sceneCuts)
            x264 += QStringLiteral(":scenecut=0");
        if (open)
            x264 += QStringLiteral(":open-gop=1:b-pyramid=normal");
        if (format == NumberedFormat::TsH264InterlacedTff)
            x264 += QStringLiteral(":tff=1");
        else if (format == NumberedFormat::MkvH264InterlacedBff)
            x264 += QStringLiteral(":bff=1");
        arguments << "-c:v"
                  << "libx264"
                  << "-preset"
                  << "veryfast"
                  << "-crf"
                  << "12"
                  << "-bf" << (format == NumberedFormat::Mp4H264 ? "0" : "3") << "-x264-params"
                  << x264;
        if (format == NumberedFormat::Mp4H264)
            arguments << "-profile:v"
                      << "main";
        // libx264 takes the field order from each picture.
        if (format == NumberedFormat::TsH264InterlacedTff)
            arguments << "-vf"
                      << "setfield=tff";
        else if (format == NumberedFormat::MkvH264InterlacedBff)
            arguments << "-vf"
                      << "setfield=bff";
        if (!coding.soundCodec.isEmpty())
            arguments << "-c:a" << coding.soundCodec;
        else if (format == NumberedFormat::MkvH264Opus)
            arguments << "-c:a"
                      << "libopus"
                      << "-ar"
                      << "48000";
        else
            arguments << "-c:a"
                      << "aac";
        if (coding.secondSoundTrack)
            arguments << "-c:a:1"
                      << "aac";
        // The frames left out leave their time empty; frames keep the times given.
        if (!dropped.isEmpty() || !coding.timing.isEmpty())
            arguments << "-fps_mode"
                      << "passthrough";
        // Else the encoder counts in frames of the nominal rate and merges the others.
        if (!coding.timing.isEmpty() || coding.pictureDelay > 0)
            arguments << "-enc_time_base:v"
                      << "1:1000";
        if (!coding.videoTimescale.isEmpty())
            arguments << "-video_track_timescale" << coding.videoTimescale;
        const bool mkvSubtitles =
            format == NumberedFormat::MkvH264Opus || format == NumberedFormat::MkvH264Aac;
        if (!coding.subtitles.isEmpty())
            arguments << "-c:s"
                      << (!coding.subtitleCodec.isEmpty() ? coding.subtitleCodec
                          : mkvSubtitles                  ? QStringLiteral("srt")
                                                          : QStringLiteral("mov_text"));
        const bool mkv = format == NumberedFormat::MkvH264Opus ||
                         format == NumberedFormat::MkvH264Aac ||
                         format == NumberedFormat::MkvH264InterlacedBff;
        const bool ts =
            format == NumberedFormat::TsH264 || format == NumberedFormat::TsH264InterlacedTff;
        arguments << "-f" << (mkv ? "matroska" : ts ? "mpegts" : "mp4");
        break;
    }
    case NumberedFormat::MkvHevcOpus:
    case NumberedFormat::Mp4HevcOpenGop:
    case NumberedFormat::TsHevcOpenGop: {
        const bool open = format != NumberedFormat::MkvHevcOpus;
        QString x265 = QStringLiteral("keyint=%1:min-keyint=%1:log-level=error").arg(coding.gop);
        if (!coding.sceneCuts)
            x265 += QStringLiteral(":scenecut=0");
        x265 += open ? QStringLiteral(":open-gop=1:bframes=3:b-pyramid=1")
                     : QStringLiteral(":open-gop=0:bframes=0");
        arguments << "-c:v"
                  << "libx265"
                  << "-preset" << coding.hevcPreset << "-crf"
                  << "12"
                  << "-x265-params" << x265;
        if (open)
            arguments << "-c:a"
                      << "aac";
        else
            arguments << "-c:a"
                      << "libopus"
                      << "-ar"
                      << "48000";
        arguments << "-f"
                  << (format == NumberedFormat::MkvHevcOpus     ? "matroska"
                      : format == NumberedFormat::TsHevcOpenGop ? "mpegts"
                                                                : "mp4");
        break;
    }
    }
    // The encoder drops a rotation asked for; a stream copy keeps it.
    const QString encoded = coding.rotation ? path + QStringLiteral(".plain") : path;
    arguments << encoded;
    const ToolRun ffmpeg = RunTool(QStringLiteral("ffmpeg"), arguments);
    if (!ffmpeg.finished || ffmpeg.exitCode != 0) {
        ADD_FAILURE() << DescribeRun(QStringLiteral("ffmpeg"), arguments, ffmpeg).toStdString();
        video.path.clear();
        return video;
    }
    if (coding.rotation) {
        const QStringList turn{"-v",
                               "error",
                               "-nostdin",
                               "-y",
                               "-i",
                               encoded,
                               "-c",
                               "copy",
                               "-metadata:s:v:0",
                               QStringLiteral("rotate=%1").arg(coding.rotation),
                               path};
        const ToolRun remux = RunTool(QStringLiteral("ffmpeg"), turn);
        QFile::remove(encoded);
        if (!remux.finished || remux.exitCode != 0) {
            ADD_FAILURE() << DescribeRun(QStringLiteral("ffmpeg"), turn, remux).toStdString();
            video.path.clear();
            return video;
        }
    }

    // The player's timeline starts with the file's first stream, the picture's perhaps
    // later (an MPEG program stream's sound comes first).
    const QStringList probe{"-v",
                            "error",
                            "-show_entries",
                            "format=start_time",
                            "-select_streams",
                            "v:0",
                            "-show_entries",
                            "stream=start_time",
                            "-of",
                            "default=nw=1",
                            path};
    const ToolRun ffprobe = RunTool(QStringLiteral("ffprobe"), probe);
    double fileStart = 0, videoStart = 0;
    int found = 0;
    for (const QByteArray& line : ffprobe.out.split('\n')) {
        if (!line.startsWith("start_time="))
            continue;
        // ffprobe prints the stream's section before the format's (an MPEG-TS also lists
        // its program's streams between them).
        (found++ == 0 ? videoStart : fileStart) = line.mid(11).toDouble();
    }
    if (!ffprobe.finished || ffprobe.exitCode != 0 || found < 2) {
        ADD_FAILURE() << DescribeRun(QStringLiteral("ffprobe"), probe, ffprobe).toStdString()
                      << ffprobe.out.toStdString();
        video.path.clear();
        return video;
    }
    video.firstFrameTime = videoStart - fileStart;
    if (!coding.timing.isEmpty() || coding.listTimes) {
        const QStringList packets{"-v",  "error",         "-select_streams",
                                  "v:0", "-show_entries", "packet=pts_time",
                                  "-of", "csv=p=0",       path};
        const ToolRun listed = RunTool(QStringLiteral("ffprobe"), packets);
        for (const QByteArray& line : listed.out.split('\n')) {
            // An MPEG-TS packet's line ends in a comma (its side data's empty field).
            bool number = false;
            const double time = line.trimmed().split(',').value(0).toDouble(&number);
            if (number)
                video.times.append(time - fileStart);
        }
        std::sort(video.times.begin(), video.times.end());
        // Times of its own fit another count of frames into the length asked for: the file
        // holds the source's first ones, less those left out.
        video.frames.clear();
        for (int n = 0; video.frames.size() < video.times.size(); ++n) {
            if (!dropped.contains(n))
                video.frames.append(n + coding.firstNumber);
        }
        if (!listed.finished || listed.exitCode != 0 || video.times.isEmpty()) {
            ADD_FAILURE() << DescribeRun(QStringLiteral("ffprobe"), packets, listed).toStdString();
            video.path.clear();
        }
    }
    return video;
}

// The number a numbered picture carries, at any size it was scaled to; -1 when the picture
// is not a numbered frame.
inline int PictureNumber(const QImage& picture) {
    if (picture.isNull())
        return -1;
    int number = 0;
    for (int bit = 0; bit < 10; ++bit) {
        const int column = bit % 5, row = bit / 5;
        const auto brightAt = [&](int blockRow, bool& bright) {
            const int x = (column * 64 + 32) * picture.width() / 320;
            const int y = (blockRow * 60 + 30) * picture.height() / 240;
            const int grey = qGray(picture.pixel(x, y));
            bright = grey > 160;
            return bright || grey < 96; // clearly one or the other
        };
        bool set = false, inverted = false;
        if (!brightAt(row, set) || !brightAt(row + 2, inverted) || set == inverted)
            return -1;
        if (set)
            number |= 1 << bit;
    }
    return number;
}

// The numbers of every picture a video shows, in order (-1 for one that is not a
// numbered frame), decoded by ffmpeg; empty with a test failure when it cannot be read.
inline QList<int> DecodedNumbers(const QString& path) {
    const QStringList arguments{"-v",          "error",    "-nostdin",
                                "-i",          path,       "-fps_mode",
                                "passthrough", "-vf",      "scale=320:240:flags=neighbor",
                                "-f",          "rawvideo", "-pix_fmt",
                                "gray",        "-"};
    const ToolRun ffmpeg = RunTool(QStringLiteral("ffmpeg"), arguments);
    if (!ffmpeg.finished || ffmpeg.exitCode != 0) {
        ADD_FAILURE() << DescribeRun(QStringLiteral("ffmpeg"), arguments, ffmpeg).toStdString();
        return {};
    }
    constexpr qsizetype kPictureBytes = 320 * 240;
    QList<int> numbers;
    for (qsizetype at = 0; at + kPictureBytes <= ffmpeg.out.size(); at += kPictureBytes) {
        const QImage picture(reinterpret_cast<const uchar*>(ffmpeg.out.constData() + at), 320, 240,
                             320, QImage::Format_Grayscale8);
        numbers.append(PictureNumber(picture));
    }
    return numbers;
}

} // namespace korvane::test
