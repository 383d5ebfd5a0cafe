// The built-in engine, judged by decoding what it wrote: sources whose frames carry their
// number and whose sound is seeded noise show which frame and which sound each part of
// the output holds.

#include "ProduceTestSupport.h"
#include "QtPrinters.h"
#include "media/LibavInput.h"
#include "media/MediaProbe.h"
#include "production/Engine.h"
#include "production/LibavHandles.h"
#include "production/OutputCheck.h"
#include "production/Production.h"
#include "project/TimeCode.h"
#include "support/NumberedVideos.h"
#include "support/TempDir.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QHash>
#include <QImage>
#include <QSize>
#include <QStringList>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <numeric>
#include <optional>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libswresample/swresample.h>
}

namespace korvane::test {
namespace {

// ---------------------------------------------------------------------------------------
// Reading a file back.

struct DecodedFile {
    QString error;
    std::vector<int> numbers;       // each decoded picture's number, display order
    std::vector<QByteArray> lumas;  // its luma plane, row after row
    std::vector<double> frameTimes; // seconds on the file's clock
    double videoOffset = 0;         // first frame's time from the file's start
    double frameSeconds = 0.04;
    int decodeErrors = 0;
    // How its pictures are scanned: "progressive", "top first", "bottom first" (each kind
    // found, once), and how the stream says it.
    QStringList scans;
    int fieldOrder = AV_FIELD_UNKNOWN;
    bool dtsIncreasing = true; // per stream, in file order
    QString dtsProblem;        // the first packet whose dts does not increase on its stream
    bool ptsAtLeastDts = true;
    // Hash of each video packet's bytes -> count; of HEVC's, without the parameter sets,
    // which the engine puts before the keyframes it copies.
    QHash<QByteArray, int> videoPackets;
    // HEVC: pictures that bring a sequence parameter set other than the one before them
    // without starting a new coded video sequence (an IDR or broken-link picture), which
    // a decoder that follows the standard need not accept.
    QStringList misplacedSpsChanges;
    int soundTracks = 0;
    std::vector<float> sound; // the chosen track's first channel
    int sampleRate = 0;
    double soundOffset = 0; // first sample's time from the file's start
    int soundFrameSamples = 1152;
    // Errors the sound decoder reports without failing (MP3 frames whose bit reservoir is
    // missing are decoded as silence and logged).
    int soundDecodeErrors = 0;
    int longestSoundFrame = 0; // samples, as decoded (FLAC, Opus and PCM give no frame size)
};

// Zero bytes at the end of a packet are not compared: a reader of a stream framed by start
// codes gives a four-byte start code's first zero to the packet before it, whichever
// packet the writer put it in.
QByteArray hashOf(const uint8_t* data, int size) {
    while (size > 0 && data[size - 1] == 0)
        --size;
    return QCryptographicHash::hash(QByteArrayView(reinterpret_cast<const char*>(data), size),
                                    QCryptographicHash::Md5);
}

// The HEVC NAL units of a packet: length-prefixed (lengthSize bytes) or after start codes.
std::vector<QByteArrayView> hevcNals(const AVPacket* packet, int lengthSize) {
    std::vector<QByteArrayView> nals;
    const QByteArrayView data(reinterpret_cast<const char*>(packet->data), packet->size);
    if (lengthSize > 0) {
        for (qsizetype at = 0; at + lengthSize <= data.size();) {
            qsizetype length = 0;
            for (int i = 0; i < lengthSize; ++i)
                length = (length << 8) | uint8_t(data[at + i]);
            at += lengthSize;
            if (length > data.size() - at)
                break;
            nals.push_back(data.sliced(at, length));
            at += length;
        }
        return nals;
    }
    qsizetype start = -1;
    for (qsizetype i = 0; i + 2 < data.size(); ++i) {
        if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1)
            continue;
        if (start >= 0)
            nals.push_back(data.sliced(start, i - start));
        start = i + 3;
    }
    if (start >= 0)
        nals.push_back(data.sliced(start));
    return nals;
}

using libav::CodecContextFree;
using libav::FormatContextCloser;
using libav::FrameFree;
using libav::PacketFree;

struct ResamplerCloser {
    void operator()(SwrContext* context) const { swr_free(&context); }
};

std::unique_ptr<AVCodecContext, CodecContextFree> openDecoder(const AVStream* stream) {
    const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
    std::unique_ptr<AVCodecContext, CodecContextFree> context(avcodec_alloc_context3(codec));
    avcodec_parameters_to_context(context.get(), stream->codecpar);
    context->pkt_timebase = stream->time_base;
    context->thread_count = 1;
    // Strict: a damaged or incomplete picture counts as an error.
    context->err_recognition = AV_EF_CRCCHECK | AV_EF_BITSTREAM | AV_EF_BUFFER | AV_EF_EXPLODE;
    if (avcodec_open2(context.get(), codec, nullptr) < 0)
        return nullptr;
    return context;
}

// Counts the errors one decoder logs while it is watched, passing every message on.
class DecoderErrorCount {
public:
    DecoderErrorCount(const AVCodecContext* decoder, int& count) {
        watched_ = decoder;
        count_ = &count;
        av_log_set_callback(&DecoderErrorCount::log);
    }
    ~DecoderErrorCount() {
        av_log_set_callback(av_log_default_callback);
        watched_ = nullptr;
        count_ = nullptr;
    }
    DecoderErrorCount(const DecoderErrorCount&) = delete;
    DecoderErrorCount& operator=(const DecoderErrorCount&) = delete;

private:
    static void log(void* from, int level, const char* format, va_list arguments) {
        if (from && from == watched_ && level <= AV_LOG_ERROR && count_)
            ++*count_;
        av_log_default_callback(from, level, format, arguments);
    }
    static inline const AVCodecContext* watched_ = nullptr;
    static inline int* count_ = nullptr;
};

// soundTrack: which of the file's sound tracks, in its order, is decoded.
DecodedFile decodeFile(const QString& path, int soundTrack = 0) {
    DecodedFile file;
    AVFormatContext* raw = nullptr;
    if (avformat_open_input(&raw, QFile::encodeName(path).constData(), nullptr, nullptr) < 0) {
        file.error = QStringLiteral("cannot open");
        return file;
    }
    std::unique_ptr<AVFormatContext, FormatContextCloser> format(raw);
    avformat_find_stream_info(raw, nullptr);
    const int video = av_find_best_stream(raw, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    int audio = -1;
    for (unsigned i = 0; i < raw->nb_streams; ++i) {
        if (raw->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO &&
            file.soundTracks++ == soundTrack)
            audio = int(i);
    }
    if (video < 0) {
        file.error = QStringLiteral("no video");
        return file;
    }
    const AVStream* videoStream = raw->streams[video];
    const double fileStart =
        raw->start_time != AV_NOPTS_VALUE ? double(raw->start_time) / AV_TIME_BASE : 0;
    const auto streamStart = [&](const AVStream* stream) {
        return stream->start_time != AV_NOPTS_VALUE
                   ? double(stream->start_time) * av_q2d(stream->time_base) - fileStart
                   : 0.0;
    };
    file.videoOffset = streamStart(videoStream);
    file.frameSeconds = av_q2d(av_inv_q(av_guess_frame_rate(raw, raw->streams[video], nullptr)));
    auto videoDecoder = openDecoder(videoStream);
    std::unique_ptr<AVCodecContext, CodecContextFree> audioDecoder;
    std::unique_ptr<SwrContext, ResamplerCloser> resampler;
    if (audio >= 0) {
        audioDecoder = openDecoder(raw->streams[audio]);
        file.sampleRate = audioDecoder->sample_rate;
        file.soundOffset = streamStart(raw->streams[audio]);
        if (raw->streams[audio]->codecpar->frame_size > 0)
            file.soundFrameSamples = raw->streams[audio]->codecpar->frame_size;
        SwrContext* swr = nullptr;
        AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
        swr_alloc_set_opts2(&swr, &mono, AV_SAMPLE_FMT_FLT, file.sampleRate,
                            &audioDecoder->ch_layout, audioDecoder->sample_fmt, file.sampleRate, 0,
                            nullptr);
        resampler.reset(swr);
        swr_init(swr);
    }
    std::map<int, int64_t> lastDts;
    const AVCodecParameters* videoParameters = videoStream->codecpar;
    const bool hevc = videoParameters->codec_id == AV_CODEC_ID_HEVC;
    // An hvcC record says how long its NAL units' lengths are; Annex B extradata has none.
    const int lengthSize =
        hevc && videoParameters->extradata_size > 21 && videoParameters->extradata[0] == 1
            ? (videoParameters->extradata[21] & 3) + 1
            : 0;
    file.fieldOrder = videoParameters->field_order;
    QByteArray lastSps;
    int pictureCount = 0;
    std::unique_ptr<AVFrame, FrameFree> frame(av_frame_alloc());
    const auto takePictures = [&] {
        while (avcodec_receive_frame(videoDecoder.get(), frame.get()) == 0) {
            if (frame->decode_error_flags)
                ++file.decodeErrors;
            QImage luma(frame->data[0], frame->width, frame->height, frame->linesize[0],
                        QImage::Format_Grayscale8);
            file.numbers.push_back(PictureNumber(luma));
            const QString scan = !frame->interlaced_frame ? QStringLiteral("progressive")
                                 : frame->top_field_first ? QStringLiteral("top first")
                                                          : QStringLiteral("bottom first");
            if (!file.scans.contains(scan))
                file.scans.append(scan);
            QByteArray plane;
            for (int y = 0; y < frame->height; ++y)
                plane.append(reinterpret_cast<const char*>(frame->data[0] + y * frame->linesize[0]),
                             frame->width);
            file.lumas.push_back(plane);
            const int64_t at = frame->best_effort_timestamp;
            file.frameTimes.push_back(
                at == AV_NOPTS_VALUE ? -1
                                     : double(at) * av_q2d(videoStream->time_base) - fileStart);
            av_frame_unref(frame.get());
        }
    };
    bool firstSound = true;
    const auto takeSound = [&] {
        while (avcodec_receive_frame(audioDecoder.get(), frame.get()) == 0) {
            // Sound starts where its first frame is stamped (an AVI may begin with empty
            // sound chunks, which delay it), not necessarily at the stream's start.
            if (firstSound && frame->best_effort_timestamp != AV_NOPTS_VALUE)
                file.soundOffset =
                    double(frame->best_effort_timestamp) * av_q2d(raw->streams[audio]->time_base) -
                    fileStart;
            file.longestSoundFrame = std::max(file.longestSoundFrame, frame->nb_samples);
            firstSound = false;
            std::vector<float> out(size_t(frame->nb_samples) + 64);
            auto* target = reinterpret_cast<uint8_t*>(out.data());
            const int got =
                swr_convert(resampler.get(), &target, int(out.size()),
                            const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples);
            if (got > 0)
                file.sound.insert(file.sound.end(), out.begin(), out.begin() + got);
            av_frame_unref(frame.get());
        }
    };
    std::optional<DecoderErrorCount> soundErrors;
    if (audioDecoder)
        soundErrors.emplace(audioDecoder.get(), file.soundDecodeErrors);
    std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
    while (av_read_frame(raw, packet.get()) >= 0) {
        const int index = packet->stream_index;
        // Video times only: an AVI's sound times are made up by its reader from the bytes
        // before each packet, and repeat where MPEG sound frames are padded unevenly.
        // Matroska stores no decode times: libavformat's guesses are not the file's.
        const bool storedDts = qstrcmp(raw->iformat->name, "matroska,webm") != 0;
        if (packet->dts != AV_NOPTS_VALUE && index == video && storedDts) {
            if (lastDts.count(index) && packet->dts <= lastDts[index] && file.dtsProblem.isEmpty())
                file.dtsProblem = QStringLiteral("stream %1: dts %2 after %3")
                                      .arg(index)
                                      .arg(packet->dts)
                                      .arg(lastDts[index]);
            lastDts[index] = packet->dts;
            if (packet->pts != AV_NOPTS_VALUE && packet->pts < packet->dts)
                file.ptsAtLeastDts = false;
        }
        if (index == video && hevc) {
            QByteArray sps;
            int pictureType = -1;
            for (const QByteArrayView nal : hevcNals(packet.get(), lengthSize)) {
                const int type = nal.size() >= 2 ? (uint8_t(nal[0]) >> 1) & 0x3F : -1;
                if (type == 33)
                    sps = nal.toByteArray();
                if (type >= 0 && type < 32 && pictureType < 0)
                    pictureType = type;
            }
            // IDR_W_RADL, IDR_N_LP and the three BLA types start a new sequence.
            const bool newSequence = pictureType >= 16 && pictureType <= 20;
            if (!sps.isEmpty() && !lastSps.isEmpty() && sps != lastSps && !newSequence &&
                pictureCount > 0)
                file.misplacedSpsChanges.append(
                    QStringLiteral("picture %1 (type %2)").arg(pictureCount).arg(pictureType));
            if (!sps.isEmpty())
                lastSps = sps;
            pictureCount += pictureType >= 0;
        }
        if (index == video) {
            if (packet->size > 0 && hevc) {
                QByteArray slices;
                for (const QByteArrayView nal : hevcNals(packet.get(), lengthSize)) {
                    const int type = nal.size() >= 2 ? (uint8_t(nal[0]) >> 1) & 0x3F : -1;
                    if (type < 32 || type > 34)
                        slices +=
                            hashOf(reinterpret_cast<const uint8_t*>(nal.data()), int(nal.size()));
                }
                file.videoPackets[slices]++;
            } else if (packet->size > 0) {
                file.videoPackets[hashOf(packet->data, packet->size)]++;
            }
            if (avcodec_send_packet(videoDecoder.get(), packet.get()) < 0)
                ++file.decodeErrors;
            takePictures();
        } else if (index == audio) {
            if (avcodec_send_packet(audioDecoder.get(), packet.get()) < 0)
                ++file.decodeErrors;
            takeSound();
        }
        av_packet_unref(packet.get());
    }
    avcodec_send_packet(videoDecoder.get(), nullptr);
    takePictures();
    if (audioDecoder) {
        avcodec_send_packet(audioDecoder.get(), nullptr);
        takeSound();
    }
    return file;
}

// What a file holds besides picture and sound, times in seconds from the file's start.
struct OtherStreams {
    struct Event {
        double start;
        double end;
        QByteArray text;
    };
    std::vector<Event> events;   // of the first subtitle track, empty samples left out
    std::vector<int> readOrders; // ASS: each event's, taken out of its text
    struct Chapter {
        double start;
        double end;
        QString title;
    };
    std::vector<Chapter> chapters;
    QString title;
    QString comment;
    // Per stream: its kind, language, title, and whether it is default and forced.
    QStringList streams;
};

OtherStreams readOtherStreams(const QString& path) {
    OtherStreams other;
    AVFormatContext* raw = nullptr;
    if (avformat_open_input(&raw, QFile::encodeName(path).constData(), nullptr, nullptr) < 0) {
        ADD_FAILURE() << "cannot open " << path.toStdString();
        return other;
    }
    std::unique_ptr<AVFormatContext, FormatContextCloser> format(raw);
    avformat_find_stream_info(raw, nullptr);
    const double fileStart =
        raw->start_time != AV_NOPTS_VALUE ? double(raw->start_time) / AV_TIME_BASE : 0;
    const auto tag = [](const AVDictionary* tags, const char* key) {
        const AVDictionaryEntry* entry = av_dict_get(tags, key, nullptr, 0);
        return entry ? QString::fromUtf8(entry->value) : QString();
    };
    other.title = tag(raw->metadata, "title");
    other.comment = tag(raw->metadata, "comment");
    int subtitles = -1;
    for (unsigned i = 0; i < raw->nb_streams; ++i) {
        const AVStream* stream = raw->streams[i];
        const AVMediaType type = stream->codecpar->codec_type;
        if (type == AVMEDIA_TYPE_SUBTITLE && subtitles < 0)
            subtitles = int(i);
        other.streams.append(
            QStringLiteral("%1 %2 %3%4%5")
                .arg(QString::fromLatin1(av_get_media_type_string(type)),
                     tag(stream->metadata, "language"), tag(stream->metadata, "title"),
                     stream->disposition & AV_DISPOSITION_DEFAULT ? QStringLiteral(" default")
                                                                  : QString(),
                     stream->disposition & AV_DISPOSITION_FORCED ? QStringLiteral(" forced")
                                                                 : QString()));
    }
    for (unsigned i = 0; i < raw->nb_chapters; ++i) {
        const AVChapter* chapter = raw->chapters[i];
        const double tick = av_q2d(chapter->time_base);
        other.chapters.push_back({double(chapter->start) * tick - fileStart,
                                  double(chapter->end) * tick - fileStart,
                                  tag(chapter->metadata, "title")});
    }
    if (subtitles < 0)
        return other;
    const AVStream* stream = raw->streams[subtitles];
    const bool movText = stream->codecpar->codec_id == AV_CODEC_ID_MOV_TEXT;
    const bool ass = stream->codecpar->codec_id == AV_CODEC_ID_ASS;
    std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
    while (av_read_frame(raw, packet.get()) >= 0) {
        if (packet->stream_index == subtitles) {
            QByteArray text(reinterpret_cast<const char*>(packet->data), packet->size);
            if (movText) // a 16-bit length, the text, perhaps style boxes
                text = text.size() >= 2 ? text.mid(2, (uint8_t(text[0]) << 8) | uint8_t(text[1]))
                                        : QByteArray();
            if (ass) { // "ReadOrder,Layer,Style,...,Text"
                const qsizetype comma = text.indexOf(',');
                other.readOrders.push_back(text.left(comma).toInt());
                text = text.mid(comma + 1);
            }
            const double tick = av_q2d(stream->time_base);
            const double start = double(packet->pts) * tick - fileStart;
            if (!text.isEmpty())
                other.events.push_back(
                    {start, start + double(packet->duration) * tick, text.trimmed()});
        }
        av_packet_unref(packet.get());
    }
    return other;
}

double psnr(const QByteArray& a, const QByteArray& b) {
    if (a.size() != b.size() || a.isEmpty())
        return 0;
    double sum = 0;
    for (qsizetype i = 0; i < a.size(); ++i) {
        const double d = double(uint8_t(a[i])) - double(uint8_t(b[i]));
        sum += d * d;
    }
    const double mse = sum / double(a.size());
    return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

// Where, in seconds, a stretch of the output's sound lies in the source's, searched within
// `range` seconds of `expected`; nothing when it cannot be matched.
std::optional<double> locateSound(const DecodedFile& output, double outputTime,
                                  const DecodedFile& source, double expected, double range) {
    const int window = 2048;
    const auto at = [](const DecodedFile& file, double time) {
        return int64_t(std::llround((time - file.soundOffset) * file.sampleRate));
    };
    const int64_t from = at(output, outputTime);
    if (from < 0 || from + window > int64_t(output.sound.size()))
        return std::nullopt;
    const int64_t centre = at(source, expected);
    const int64_t reach = int64_t(range * source.sampleRate);
    double best = -1;
    int64_t bestAt = 0;
    for (int64_t s = std::max<int64_t>(0, centre - reach); s <= centre + reach; ++s) {
        if (s + window > int64_t(source.sound.size()))
            break;
        double dot = 0, energy = 0;
        for (int i = 0; i < window; ++i) {
            dot += double(output.sound[size_t(from + i)]) * source.sound[size_t(s + i)];
            energy += double(source.sound[size_t(s + i)]) * source.sound[size_t(s + i)];
        }
        const double score = energy > 0 ? dot / std::sqrt(energy) : 0;
        if (score > best) {
            best = score;
            bestAt = s;
        }
    }
    if (best <= 0)
        return std::nullopt;
    return source.soundOffset + double(bestAt) / source.sampleRate;
}

// ---------------------------------------------------------------------------------------
// The sources, made once.

struct Format {
    const char* name;
    NumberedFormat numbered;
    int gop;
    const char* extension;
    const char* aviSound = "mp2";
    // Re-encoded with MEncoder's XviD: another FourCC, a VOL that allows B-frames, a
    // container aspect that differs from the pictures', and sound that starts two sound
    // frames late (empty chunks first).
    bool xvid = false;
    bool secondSoundTrack = false;
    int rotation = 0; // a phone's display matrix (see NumberedCoding)
    // A subtitle track, tags and chapters (see NumberedCoding, and subRipFile below), the
    // track in this codec if given.
    bool subtitles = false;
    const char* subtitleCodec = "";
    // Frames a second as ffmpeg writes a rate, and how long after the sound the picture
    // starts (see NumberedCoding). The cases' marks are set for 25 frames a second: at
    // another rate they fall elsewhere in the GOPs, still all over them.
    const char* frameRate = "25";
    double pictureDelay = 0;
};

const Format kFormats[] = {
    {"Avi", NumberedFormat::Avi, 25, ".avi"},
    {"AviBFrames", NumberedFormat::AviBFrames, 25, ".avi"},
    {"AviBFramesMp3", NumberedFormat::AviBFrames, 50, ".avi", "libmp3lame"},
    {"AviXvid", NumberedFormat::Avi, 25, ".avi", "mp2", true},
    {"Mpeg1OpenGop", NumberedFormat::Mpeg1, 15, ".mpg"},
    {"Mpeg2OpenGop", NumberedFormat::Mpeg2, 12, ".mpg"},
    {"Mp4H264", NumberedFormat::Mp4H264, 25, ".mp4"},
    {"Mp4H264OpenGopPyramid", NumberedFormat::Mp4H264OpenGop, 25, ".mp4"},
    {"Mp4H264OpenGopPyramid12", NumberedFormat::Mp4H264OpenGop, 12, ".mp4"},
    {"MkvH264Opus", NumberedFormat::MkvH264Opus, 25, ".mkv"},
    {"TsH264", NumberedFormat::TsH264, 25, ".ts"},
    {"TsH264InterlacedTff", NumberedFormat::TsH264InterlacedTff, 25, ".ts"},
    {"MkvH264InterlacedBff", NumberedFormat::MkvH264InterlacedBff, 12, ".mkv"},
    {"MkvH264OpusAndAac", NumberedFormat::MkvH264Opus, 25, ".mkv", "mp2", false, true},
    {"MovH264Rotated", NumberedFormat::Mp4H264, 25, ".mov", "mp2", false, false, 90},
    {"MkvH264SubRipChapters", NumberedFormat::MkvH264Opus, 25, ".mkv", "mp2", false, false, 0,
     true},
    {"Mp4H264MovTextChapters", NumberedFormat::Mp4H264OpenGop, 25, ".mp4", "mp2", false, false, 0,
     true},
    {"MkvH264Ass", NumberedFormat::MkvH264Opus, 25, ".mkv", "mp2", false, false, 0, true, "ass"},
    {"MkvHevcOpus", NumberedFormat::MkvHevcOpus, 25, ".mkv"},
    {"Mp4HevcOpenGopPyramid", NumberedFormat::Mp4HevcOpenGop, 24, ".mp4"},
    {"TsHevcOpenGopPyramid", NumberedFormat::TsHevcOpenGop, 24, ".ts"},
    // NTSC in Matroska's milliseconds, no frame starting on a whole one, the picture 22 ms
    // after the sound, two AAC tracks and subtitles.
    {"MkvH264NtscAacSubRip", NumberedFormat::MkvH264Aac, 15, ".mkv", "mp2", false, true, 0, true,
     "", "30000/1001", 0.022},
};

// Events every 0.9 s, shown 0.6 s: many a cut falls inside one, many between two. The
// sixth lasts 2.5 s, over the next two and past keyframes: a segment may start after the
// keyframe after its start.
QByteArray subRipFile() {
    QByteArray text;
    const auto time = [](int ms) {
        return QStringLiteral("00:00:%1,%2")
            .arg(ms / 1000, 2, 10, QLatin1Char('0'))
            .arg(ms % 1000, 3, 10, QLatin1Char('0'))
            .toLatin1();
    };
    for (int i = 0; i < 11; ++i) {
        const int start = 300 + 900 * i;
        text += QByteArray::number(i + 1) + "\n" + time(start) + " --> " +
                time(start + (i == 5 ? 2500 : 600)) + "\nLine " + QByteArray::number(i + 1) +
                "\n\n";
    }
    return text;
}

// The file's tags, and three chapters; the middle one is long enough for two segments to
// lie in it one after the other.
const char kMetadata[] = ";FFMETADATA1\n"
                         "title=Numbered film\n"
                         "comment=Made for the engine's tests\n"
                         "[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=2500\ntitle=Opening\n"
                         "[CHAPTER]\nTIMEBASE=1/1000\nSTART=2500\nEND=7000\ntitle=Middle\n"
                         "[CHAPTER]\nTIMEBASE=1/1000\nSTART=7000\nEND=10000\ntitle=Ending\n";

constexpr double kSourceSeconds = 10;

struct Made {
    NumberedVideo video;
    DecodedFile decoded;                // with the first sound track
    std::vector<DecodedFile> soundOnly; // the others' sound, from the second on
};

const Made& sourceFor(const Format& format) {
    static std::map<QString, Made> made;
    static TempDir folder;
    const QString name = QString::fromLatin1(format.name);
    auto found = made.find(name);
    if (found == made.end()) {
        Made entry;
        NumberedCoding coding;
        coding.gop = format.gop;
        coding.aviSound = QLatin1String(format.aviSound);
        coding.noiseSeed = 7;
        coding.secondSoundTrack = format.secondSoundTrack;
        coding.rotation = format.rotation;
        coding.frameRate = QLatin1String(format.frameRate);
        coding.pictureDelay = format.pictureDelay;
        coding.listTimes = format.pictureDelay > 0 || QLatin1String(format.frameRate) != "25";
        if (format.subtitles) {
            coding.subtitles = folder.write(name + QStringLiteral(".srt"), subRipFile());
            coding.metadata = folder.write(name + QStringLiteral(".txt"), kMetadata);
            coding.subtitleCodec = QLatin1String(format.subtitleCodec);
        }
        entry.video =
            MakeNumberedVideo(folder.path() + u'/' + name + QLatin1String(format.extension),
                              format.numbered, kSourceSeconds, {}, coding);
        if (format.xvid && !entry.video.path.isEmpty()) {
            const QString xvid = folder.path() + u'/' + name + QStringLiteral("-xvid.avi");
            const QStringList arguments{entry.video.path,
                                        "-ovc",
                                        "xvid",
                                        "-xvidencopts",
                                        "fixed_quant=2:max_bframes=2:max_key_interval=25",
                                        "-oac",
                                        "copy",
                                        "-o",
                                        xvid,
                                        "-really-quiet"};
            const ToolRun run = RunTool(QStringLiteral("mencoder"), arguments);
            EXPECT_TRUE(run.finished && run.exitCode == 0)
                << DescribeRun(QStringLiteral("mencoder"), arguments, run).toStdString();
            entry.video.path = xvid;
        }
        entry.decoded = decodeFile(entry.video.path);
        for (int track = 1; track < entry.decoded.soundTracks; ++track)
            entry.soundOnly.push_back(decodeFile(entry.video.path, track));
        found = made.emplace(name, std::move(entry)).first;
    }
    return found->second;
}

// A segment in frames of the source: its marks are the first frame's time plus a little,
// as a user would set them by eye.
struct Cut {
    double start; // seconds
    double length;
};

// A built-in production of these cuts of a source into `output`, its temporaries in
// `folder`.
ProductionRequest builtinRequest(const QString& source, const std::vector<Cut>& cuts,
                                 const QString& output, const QString& folder) {
    ProductionRequest request;
    for (const Cut& cut : cuts)
        request.segments.append(ProductionSegment{source, FileTime::fromSeconds(cut.start),
                                                  FileTime::fromSeconds(cut.length)});
    request.acceptedOutputPath = output;
    request.tempFolder = folder;
    request.engine = ProductionEngine::Builtin;
    return request;
}

struct Case {
    const char* name;
    std::vector<Cut> cuts; // in seconds
    std::function<std::vector<Cut>(int gop)> cutsForGop = {};
};

// Frames the source shows for [start, start + length): from the one on screen at the start
// to the one on screen a millisecond (the time codes' step) before the end.
std::vector<int> expectedFrames(const NumberedVideo& video, const Cut& cut) {
    const int first = video.frameAt(cut.start);
    const int last = std::max(first, video.frameAt(cut.start + cut.length - 0.001));
    std::vector<int> frames;
    for (const int n : video.frames) {
        if (n >= first && n <= last)
            frames.push_back(n);
    }
    return frames;
}

// The subtitle events and chapters of the output are those of the source shown during each
// segment, clipped to it and moved with it; the tags and dispositions are the source's.
void expectOtherStreams(const QString& output, const DecodedFile& decoded, const Made& source,
                        const std::vector<Cut>& cuts, const std::vector<size_t>& seams) {
    const OtherStreams from = readOtherStreams(source.video.path);
    const OtherStreams to = readOtherStreams(output);
    // The source is what the test means it to be.
    ASSERT_EQ(from.events.size(), 11u);
    ASSERT_EQ(from.chapters.size(), 3u);
    EXPECT_EQ(from.title, QStringLiteral("Numbered film"));
    EXPECT_EQ(to.title, from.title);
    EXPECT_EQ(to.comment, from.comment);
    // French and forced (an MP4 keeps no track titles; its chapters are a text track).
    const QString subtitle = from.streams.filter(QStringLiteral("subtitle ")).value(0);
    EXPECT_TRUE(subtitle.startsWith(QStringLiteral("subtitle fra")) &&
                subtitle.endsWith(QStringLiteral(" forced")))
        << from.streams.join(u'|').toStdString();
    if (output.endsWith(QLatin1String(".mkv"))) {
        EXPECT_TRUE(subtitle.contains(QStringLiteral("Sous-titres")));
    }
    EXPECT_EQ(to.streams, from.streams);

    std::vector<OtherStreams::Event> events;
    std::vector<OtherStreams::Chapter> chapters;
    for (size_t i = 0; i < cuts.size(); ++i) {
        const std::vector<int> frames = expectedFrames(source.video, cuts[i]);
        const double a = source.video.timeOf(frames.front());
        const double b = source.video.timeOf(frames.back()) + decoded.frameSeconds;
        // Where the segment's first picture is shown in the output: its own time there (a
        // segment starts where the one before ends, which a frame grid only comes near at
        // a rate that meets no whole millisecond).
        const double o = seams[i] < decoded.frameTimes.size() && decoded.frameTimes[seams[i]] >= 0
                             ? decoded.frameTimes[seams[i]]
                             : decoded.videoOffset + double(seams[i]) * decoded.frameSeconds;
        for (const OtherStreams::Event& event : from.events) {
            if (event.end > a && event.start < b)
                events.push_back(
                    {o + std::max(event.start, a) - a, o + std::min(event.end, b) - a, event.text});
        }
        for (const OtherStreams::Chapter& chapter : from.chapters) {
            if (chapter.end <= a || chapter.start >= b)
                continue;
            const double start = o + std::max(chapter.start, a) - a;
            const double end = o + std::min(chapter.end, b) - a;
            if (!chapters.empty() && chapters.back().title == chapter.title &&
                std::abs(chapters.back().end - start) < 0.001)
                chapters.back().end = end;
            else
                chapters.push_back({start, end, chapter.title});
        }
    }
    // Times to the millisecond of the containers' clocks.
    constexpr double kNear = 0.0015;
    ASSERT_EQ(to.events.size(), events.size());
    for (size_t i = 0; i < events.size(); ++i) {
        SCOPED_TRACE("subtitle event " + std::to_string(i + 1));
        EXPECT_EQ(to.events[i].text, events[i].text);
        EXPECT_NEAR(to.events[i].start, events[i].start, kNear);
        EXPECT_NEAR(to.events[i].end, events[i].end, kNear);
    }
    // A renderer shows an ASS event only once per read order: each is the output's own.
    if (!to.readOrders.empty()) {
        std::vector<int> counted(to.readOrders.size());
        std::iota(counted.begin(), counted.end(), 0);
        EXPECT_EQ(to.readOrders, counted);
    }
    ASSERT_EQ(to.chapters.size(), chapters.size());
    for (size_t i = 0; i < chapters.size(); ++i) {
        SCOPED_TRACE("chapter " + std::to_string(i + 1));
        EXPECT_EQ(to.chapters[i].title, chapters[i].title);
        EXPECT_NEAR(to.chapters[i].start, chapters[i].start, kNear);
        EXPECT_NEAR(to.chapters[i].end, chapters[i].end, kNear);
    }
}

class BuiltinEngineCut : public ::testing::TestWithParam<std::tuple<Format, Case>> {};

TEST_P(BuiltinEngineCut, HoldsExactlyTheMarkedFramesAndTheirSound) {
    const auto& [format, testCase] = GetParam();
    const Made& source = sourceFor(format);
    ASSERT_FALSE(source.video.path.isEmpty());
    ASSERT_TRUE(source.decoded.error.isEmpty());
    const std::vector<Cut> cuts =
        testCase.cutsForGop ? testCase.cutsForGop(format.gop) : testCase.cuts;

    TempDir folder;
    const ProductionRequest request = builtinRequest(
        source.video.path, cuts,
        folder.path() + QStringLiteral("/out") + QLatin1String(format.extension), folder.path());
    RecordingObserver lines;
    const ProductionOutcome outcome = Produce(request, lines);
    ASSERT_EQ(outcome.status, ProductionOutcome::Status::Succeeded)
        << outcome.problem.toStdString() << outcome.errorMessage.toStdString() << "\n"
        << lines.lines.join(u'\n').toStdString();
    ASSERT_EQ(outcome.plan.size(), qsizetype(cuts.size()));
    // The plan, made without decoding or writing, tells what the production did.
    const ProductionPlan plan = PlanProduction(request, ProductionEngine::Builtin);
    ASSERT_TRUE(plan.problem.isEmpty()) << plan.problem.toStdString();
    ASSERT_EQ(plan.segments.size(), outcome.plan.size());
    for (qsizetype i = 0; i < plan.segments.size(); ++i) {
        const SegmentPlan& planned = plan.segments[i];
        const SegmentPlan& done = outcome.plan[i];
        EXPECT_EQ(planned.framesCopied, done.framesCopied) << "segment " << i + 1;
        EXPECT_EQ(planned.framesReencoded, done.framesReencoded) << "segment " << i + 1;
        EXPECT_DOUBLE_EQ(planned.firstFrameTime, done.firstFrameTime) << "segment " << i + 1;
        EXPECT_DOUBLE_EQ(planned.lastFrameTime, done.lastFrameTime) << "segment " << i + 1;
        EXPECT_NEAR(done.firstFrameTime,
                    source.video.timeOf(source.video.frameAt(cuts[size_t(i)].start)), 0.0005);
    }

    const DecodedFile output = decodeFile(outcome.output);
    ASSERT_TRUE(output.error.isEmpty()) << output.error.toStdString();
    EXPECT_EQ(output.decodeErrors, 0);
    EXPECT_EQ(output.misplacedSpsChanges, QStringList());
    if (format.numbered != NumberedFormat::Avi && format.numbered != NumberedFormat::AviBFrames) {
        // Nothing for the reference prober to complain about, reading every frame.
        const QStringList probe{
            "-v",  "error",   "-count_frames", "-show_entries", "stream=nb_read_frames",
            "-of", "csv=p=0", outcome.output};
        const ToolRun ffprobe = RunTool(QStringLiteral("ffprobe"), probe);
        EXPECT_TRUE(ffprobe.finished && ffprobe.exitCode == 0);
        EXPECT_EQ(ffprobe.err, QByteArray()) << outcome.output.toStdString();
    }
    // Shown as the source is: upright where the source's display matrix turns it.
    const ProbeResult sourceProbe = ProbeFile(source.video.path);
    const ProbeResult outputProbe = ProbeFile(outcome.output);
    ASSERT_TRUE(sourceProbe.ok() && outputProbe.ok());
    EXPECT_EQ(outputProbe.info->rotation, sourceProbe.info->rotation);
    EXPECT_EQ(QSize(outputProbe.info->width, outputProbe.info->height),
              QSize(sourceProbe.info->width, sourceProbe.info->height));
    if (format.rotation) {
        EXPECT_EQ(QSize(outputProbe.info->width, outputProbe.info->height), QSize(240, 320));
    }
    // Interlaced as the source, in the same field order.
    EXPECT_EQ(output.scans, source.decoded.scans);
    EXPECT_EQ(output.fieldOrder, source.decoded.fieldOrder);
    EXPECT_EQ(output.dtsProblem, QString());
    EXPECT_TRUE(output.ptsAtLeastDts);

    std::vector<int> expected;
    std::vector<size_t> seams; // output frame index where each segment starts
    for (const Cut& cut : cuts) {
        seams.push_back(expected.size());
        const std::vector<int> frames = expectedFrames(source.video, cut);
        expected.insert(expected.end(), frames.begin(), frames.end());
    }
    EXPECT_EQ(output.numbers, expected);
    if (format.subtitles) {
        SCOPED_TRACE("subtitles, tags and chapters");
        expectOtherStreams(outcome.output, output, source, cuts, seams);
    }

    // Shown one after the other, a frame apart. An AVI has no times of its own: its frames
    // are shown one a frame apart by definition (and the decoder guesses the time of the
    // last one when there are B-frames). The last frame, flushed out of the decoder, has no
    // time of its own.
    for (size_t i = 1;
         format.numbered != NumberedFormat::Avi && format.numbered != NumberedFormat::AviBFrames &&
         i + 1 < output.frameTimes.size();
         ++i) {
        if (!std::isnan(output.frameTimes[i])) {
            EXPECT_NEAR(output.frameTimes[i] - output.frameTimes[i - 1], output.frameSeconds, 0.002)
                << "frame " << i;
        }
    }

    // Copied packets are the source's own bytes; every picture is close to the source's.
    qint64 copied = 0, reencoded = 0;
    for (const SegmentPlan& plan : outcome.plan) {
        EXPECT_TRUE(plan.exact);
        copied += plan.framesCopied;
        reencoded += plan.framesReencoded;
    }
    EXPECT_EQ(copied + reencoded, qint64(expected.size()));
    qint64 identical = 0;
    for (auto it = output.videoPackets.begin(); it != output.videoPackets.end(); ++it) {
        if (source.decoded.videoPackets.contains(it.key()))
            identical += it.value();
    }
    // A copied keyframe may have had its headers completed, its GOP marked closed or (HEVC)
    // become a broken link.
    EXPECT_GE(identical, copied - qint64(cuts.size()));
    for (size_t i = 0; i < output.numbers.size() && i < expected.size(); ++i) {
        const int number = output.numbers[i];
        const auto original =
            std::find(source.decoded.numbers.begin(), source.decoded.numbers.end(), number);
        if (number < 0 || original == source.decoded.numbers.end())
            continue;
        EXPECT_GE(psnr(output.lumas[i],
                       source.decoded.lumas[size_t(original - source.decoded.numbers.begin())]),
                  40.0)
            << "frame " << number;
    }

    // At each seam each sound track belongs to the picture within half a sound frame, and
    // decodes as well as the source (MP3 frames that read the bit reservoir too).
    EXPECT_EQ(output.soundTracks, source.decoded.soundTracks);
    EXPECT_LE(output.soundDecodeErrors, source.decoded.soundDecodeErrors);
    for (int track = 0; track < std::min(output.soundTracks, source.decoded.soundTracks); ++track) {
        SCOPED_TRACE("sound track " + std::to_string(track + 1));
        const DecodedFile& sourceSound =
            track == 0 ? source.decoded : source.soundOnly[size_t(track - 1)];
        const DecodedFile outputSound =
            track == 0 ? DecodedFile() : decodeFile(outcome.output, track);
        const DecodedFile& outputTrack = track == 0 ? output : outputSound;
        const double halfSoundFrame =
            0.5 * sourceSound.soundFrameSamples / std::max(1, sourceSound.sampleRate);
        ASSERT_GT(outputTrack.sampleRate, 0);
        for (size_t s = 0; s < seams.size(); ++s) {
            if (seams[s] >= expected.size())
                continue;
            // A little after the seam: the first sound frame of a segment decodes without
            // its predecessor's overlap.
            const double afterSeam = 0.03;
            // Where the source's sound begins after its picture, from there on.
            const double settle =
                std::max(afterSeam, sourceSound.soundOffset -
                                        source.video.timeOf(expected[seams[s]]) + afterSeam);
            // From where the segment's first picture is shown in the output (see
            // expectOtherStreams); an AVI's pictures are a frame apart by definition, and
            // with B-frames the decoder's guess of their times is off.
            const bool avi = format.numbered == NumberedFormat::Avi ||
                             format.numbered == NumberedFormat::AviBFrames;
            const double seamTime =
                !avi && output.frameTimes.size() > seams[s] && output.frameTimes[seams[s]] >= 0
                    ? output.frameTimes[seams[s]]
                    : output.videoOffset + double(seams[s]) * output.frameSeconds;
            const double outputTime = seamTime + settle;
            const double sourceTime = source.video.timeOf(expected[seams[s]]) + settle;
            const std::optional<double> found =
                locateSound(outputTrack, outputTime, sourceSound, sourceTime, 0.1);
            if (!found) // too close to the end of the file to compare
                continue;
            EXPECT_LE(std::abs(*found - sourceTime), halfSoundFrame + 0.001)
                << "segment " << s + 1 << ": sound " << (*found - sourceTime) * 1000 << " ms off";
        }
    }
}

std::vector<Cut> twentySegments(int) {
    std::vector<Cut> cuts;
    for (int i = 0; i < 20; ++i)
        cuts.push_back(Cut{0.37 + i * 0.43, 0.29});
    return cuts;
}

const Case kCases[] = {
    {"OnAKeyframe",
     {},
     [](int gop) {
         return std::vector<Cut>{{2 * gop / 25.0, 1.2}};
     }},
    {"OneFrameAfterAKeyframe",
     {},
     [](int gop) {
         return std::vector<Cut>{{(2 * gop + 1) / 25.0 + 0.01, 1.5}};
     }},
    {"InTheBFramesBeforeAKeyframe",
     {},
     [](int gop) {
         return std::vector<Cut>{{(2 * gop - 1) / 25.0 + 0.005, 1.0}};
     }},
    {"ShorterThanAGop",
     {},
     [](int gop) {
         return std::vector<Cut>{{(gop + 3) / 25.0, 0.2}};
     }},
    // The last picture is a B-frame shown before the next keyframe: in an open GOP it is
    // decoded from that keyframe, which the segment does not hold.
    {"EndingInTheBFramesBeforeAKeyframe",
     {},
     [](int gop) {
         return std::vector<Cut>{{(gop + 3) / 25.0 + 0.005, (gop - 4) / 25.0}};
     }},
    // The last picture is the one after a keyframe; with B-frames it is decoded from a
    // picture after it, which the segment does not hold.
    {"EndingOneFrameAfterAKeyframe",
     {},
     [](int gop) {
         return std::vector<Cut>{{(gop + 1) / 25.0 + 0.005, 2 * gop / 25.0}};
     }},
    // Three segments out of order, each across keyframes, marked on frame boundaries.
    {"ThreeSegmentsAcrossGops", {{0.52, 1.0}, {3.0, 1.2}, {1.0, 0.8}}},
    {"ToTheEndOfTheFile", {{8.7, 5}}},
    {"TheWholeFile", {{0, kSourceSeconds}}},
    {"AfterTheLastKeyframe",
     {},
     [](int gop) {
         const int lastKey = (249 / gop) * gop;
         return std::vector<Cut>{{(lastKey + 3) / 25.0, 3}};
     }},
    {"ThreeSegmentsOffKeyframes", {{3.52, 1.6}, {9.0, 0.9}, {1.37, 2.1}}},
    {"TwentySegments", {}, twentySegments},
};

INSTANTIATE_TEST_SUITE_P(Table, BuiltinEngineCut,
                         ::testing::Combine(::testing::ValuesIn(kFormats),
                                            ::testing::ValuesIn(kCases)),
                         [](const ::testing::TestParamInfo<BuiltinEngineCut::ParamType>& info) {
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    std::get<1>(info.param).name;
                         });

// The built-in engine's output for these cuts of a source, decoded (and removed). The
// production must succeed with every segment exact, and the plan, made without decoding,
// must count the same frames; otherwise the test fails and the output has an error.
DecodedFile produceAndDecode(const QString& source, const std::vector<Cut>& cuts,
                             const TempDir& folder, const QString& name) {
    const ProductionRequest request =
        builtinRequest(source, cuts, folder.file(name), folder.path());
    RecordingObserver lines;
    const ProductionOutcome outcome = Produce(request, lines);
    if (outcome.status != ProductionOutcome::Status::Succeeded) {
        ADD_FAILURE() << outcome.problem.toStdString() << lines.lines.join(u'\n').toStdString();
        DecodedFile failed;
        failed.error = QStringLiteral("the production failed");
        return failed;
    }
    const ProductionPlan plan = PlanProduction(request, ProductionEngine::Builtin);
    EXPECT_EQ(plan.segments.size(), outcome.plan.size());
    for (qsizetype i = 0; i < std::min(plan.segments.size(), outcome.plan.size()); ++i) {
        EXPECT_TRUE(outcome.plan[i].exact) << "segment " << i + 1;
        EXPECT_EQ(plan.segments[i].framesCopied, outcome.plan[i].framesCopied)
            << "segment " << i + 1;
        EXPECT_EQ(plan.segments[i].framesReencoded, outcome.plan[i].framesReencoded)
            << "segment " << i + 1;
    }
    DecodedFile output = decodeFile(outcome.output);
    QFile::remove(outcome.output);
    return output;
}

// Where the source skips a frame at a start mark, the picture still on screen there starts
// the segment, even when it is a B-frame nothing refers to (which the engine otherwise
// leaves undecoded before a mark). Gaps after several frames of an open-GOP source, so
// that the held picture is of each kind (B, reference B, P) and some stretches end on a
// recovery point (whose stretch, one picture short of the source's, cannot end just
// before it: it goes on to the next keyframe).
TEST(BuiltinEngineGaps, APictureHeldAtAStartMarkStartsTheSegment) {
    TempDir folder;
    const QList<int> dropped{31, 44, 57, 70, 83};
    NumberedCoding coding;
    coding.gop = 25;
    const NumberedVideo video =
        MakeNumberedVideo(folder.file(QStringLiteral("gaps.mp4")), NumberedFormat::Mp4H264OpenGop,
                          4, dropped, coding);
    ASSERT_FALSE(video.path.isEmpty());
    for (const int gap : dropped) {
        SCOPED_TRACE(gap);
        const Cut cut{video.timeOf(gap) + 0.001, 0.5};
        const DecodedFile output =
            produceAndDecode(video.path, {cut}, folder, QStringLiteral("out-%1.mp4").arg(gap));
        ASSERT_TRUE(output.error.isEmpty()) << output.error.toStdString();
        EXPECT_EQ(output.decodeErrors, 0);
        EXPECT_EQ(output.misplacedSpsChanges, QStringList());
        ASSERT_FALSE(output.numbers.empty());
        EXPECT_EQ(output.numbers.front(), gap - 1);
        EXPECT_EQ(output.numbers, expectedFrames(video, cut));
    }
}

// An end mark inside a hole of the source, as the output's last segment: its last picture
// stays on screen to the mark in the MP4 as written (a player shows the picture track's end,
// which an MP4 takes from its last picture's duration), not for a frame of the grid, and the
// sound goes on as long.
TEST(BuiltinEngineGaps, AnEndMarkInAHoleKeepsTheLastPictureToTheMark) {
    TempDir folder;
    QList<int> dropped;
    for (int n = 150; n < 175; ++n)
        dropped.append(n); // from 6 to 7 s
    NumberedCoding coding;
    coding.noiseSeed = 5;
    const NumberedVideo video = MakeNumberedVideo(folder.file(QStringLiteral("hole.mp4")),
                                                  NumberedFormat::Mp4H264, 8, dropped, coding);
    ASSERT_FALSE(video.path.isEmpty());
    const std::vector<Cut> cuts{{2.0, 1.0}, {5.0, 1.5}}; // the second ends at 6.5
    RecordingObserver lines;
    const ProductionOutcome outcome = Produce(
        builtinRequest(video.path, cuts, folder.file(QStringLiteral("out.mp4")), folder.path()),
        lines);
    ASSERT_EQ(outcome.status, ProductionOutcome::Status::Succeeded)
        << outcome.problem.toStdString() << lines.lines.join(u'\n').toStdString();
    const OutputPictures written = ReadOutputPictures(outcome.output);
    ASSERT_TRUE(written.error.isEmpty()) << written.error.toStdString();
    EXPECT_NEAR(written.pictureEnd, 2.5, 0.002);
    ASSERT_EQ(written.soundEnds.size(), 1);
    EXPECT_NEAR(written.soundEnds[0], 2.5, written.soundFrames[0]);
}

// Marks around the keyframes of open GOPs (recovery points that are no IDR picture), made
// by libx264 with a B-pyramid and a keyframe every 30 frames: at NTSC's 30000/1001 frames
// a second, where no frame starts on a whole millisecond and a recovery point may be
// numbered 0, and at 25, where a reference B-frame is shown before a recovery point.
// Marks on, just after and just before keyframes, and many short segments.
TEST(BuiltinEngineOpenGops, MarksAroundRecoveryPointsCutExactlyTheFramesShown) {
    TempDir folder;
    struct Source {
        const char* name;
        NumberedFormat format;
        const char* extension;
        const char* rate;
    };
    const Source sources[] = {
        {"ntsc-mp4", NumberedFormat::Mp4H264OpenGop, ".mp4", "30000/1001"},
        {"ntsc-ts", NumberedFormat::TsH264, ".ts", "30000/1001"},
        {"pal-mp4", NumberedFormat::Mp4H264OpenGop, ".mp4", "25"},
    };
    for (const Source& source : sources) {
        NumberedCoding coding;
        coding.gop = 30;
        coding.frameRate = QLatin1String(source.rate);
        const NumberedVideo video = MakeNumberedVideo(
            folder.file(QLatin1String(source.name) + QLatin1String(source.extension)),
            source.format, 6, {}, coding);
        const double frame = 1 / video.frameRate;
        // As a user sets them: to the millisecond.
        const auto mark = [](double seconds) { return std::round(seconds * 1000) / 1000; };
        std::vector<std::pair<const char*, std::vector<Cut>>> cases{
            {"on a keyframe", {{mark(60 * frame), 1.2}}},
            {"a frame after a keyframe", {{mark(61 * frame), 1.5}}},
            {"in the B-frames before a keyframe", {{mark(59 * frame), 1.0}}},
            {"three segments", {{3.52, 1.6}, {mark(120 * frame), 0.9}, {1.37, 2.1}}},
        };
        std::vector<Cut> many;
        for (int i = 0; i < 20; ++i)
            many.push_back({mark(0.37 + i * 0.27), 0.2});
        cases.emplace_back("twenty segments", many);
        const char* extension = source.extension;
        ASSERT_FALSE(video.path.isEmpty());
        for (const auto& [name, cuts] : cases) {
            SCOPED_TRACE(std::string(name) + " in " + source.name);
            std::vector<int> expected;
            for (const Cut& cut : cuts) {
                const std::vector<int> frames = expectedFrames(video, cut);
                expected.insert(expected.end(), frames.begin(), frames.end());
            }
            const DecodedFile output =
                produceAndDecode(video.path, cuts, folder, QStringLiteral("out%1").arg(extension));
            ASSERT_TRUE(output.error.isEmpty()) << output.error.toStdString();
            EXPECT_EQ(output.decodeErrors, 0);
            const auto differ = std::mismatch(output.numbers.begin(), output.numbers.end(),
                                              expected.begin(), expected.end());
            EXPECT_EQ(output.numbers, expected)
                << "first difference at output frame " << differ.first - output.numbers.begin()
                << ": " << (differ.first != output.numbers.end() ? *differ.first : -2) << " for "
                << (differ.second != expected.end() ? *differ.second : -2);
        }
    }
}

// B-frames and a keyframe every 2 s, as phones and re-encoding tools write them, cut as a
// user does: a segment that starts inside one GOP and ends a little after the keyframe two
// GOPs on, then one that starts later in that GOP. The production checks every seam by
// decoding from the keyframe before it, after having decoded the seams before, as a player
// that seeks does: an HEVC stretch brings its parameter sets under the source's ids, and
// the copied keyframe before the second seam must bring the source's back. libx265's
// presets write different ones (weighted prediction, SAO, CTU size, AMP, references):
// read with the stretch's, the copied slices of a source of another preset do not decode.
TEST(BuiltinEngineSeamGops, ASeamAfterCopiedGopsDecodesAfterEarlierStretches) {
    TempDir folder;
    struct Source {
        const char* name;
        NumberedFormat format;
        const char* extension;
        const char* hevcPreset;
    };
    const Source sources[] = {
        {"hevc-ultrafast", NumberedFormat::Mp4HevcOpenGop, ".mp4", "ultrafast"},
        {"hevc-superfast", NumberedFormat::Mp4HevcOpenGop, ".mp4", "superfast"},
        {"hevc-superfast-ts", NumberedFormat::TsHevcOpenGop, ".ts", "superfast"},
        {"hevc-medium", NumberedFormat::Mp4HevcOpenGop, ".mp4", "medium"},
        {"hevc-slow-mkv", NumberedFormat::MkvHevcOpus, ".mkv", "slow"},
        {"h264-pyramid", NumberedFormat::Mp4H264OpenGop, ".mp4", nullptr},
        {"h264-mkv", NumberedFormat::MkvH264Opus, ".mkv", nullptr},
    };
    // Seconds into a GOP of 2 s, as in a 1080p cut that failed.
    const std::vector<Cut> cuts{{1.217, 3.2}, {5.317, 3.2}};
    for (const Source& source : sources) {
        SCOPED_TRACE(source.name);
        NumberedCoding coding;
        coding.gop = 50;
        coding.sceneCuts = false;
        if (source.hevcPreset)
            coding.hevcPreset = QLatin1String(source.hevcPreset);
        const NumberedVideo video = MakeNumberedVideo(
            folder.file(QLatin1String(source.name) + QLatin1String(source.extension)),
            source.format, kSourceSeconds, {}, coding);
        ASSERT_FALSE(video.path.isEmpty());
        std::vector<int> expected;
        for (const Cut& cut : cuts) {
            const std::vector<int> frames = expectedFrames(video, cut);
            expected.insert(expected.end(), frames.begin(), frames.end());
        }
        const DecodedFile output = produceAndDecode(
            video.path, cuts, folder, QStringLiteral("out%1").arg(QLatin1String(source.extension)));
        ASSERT_TRUE(output.error.isEmpty()) << output.error.toStdString();
        EXPECT_EQ(output.decodeErrors, 0);
        EXPECT_EQ(output.misplacedSpsChanges, QStringList());
        EXPECT_EQ(output.numbers, expected);
    }
}

// An open-GOP B-pyramid at 60000/1001 frames a second with a keyframe every 15: a segment
// that starts two or three pictures before a recovery point whose frame number is small
// (1 to 3: the stretch before it ends on nearly the same number, or restarts at 0), so that
// the copied pictures after it would release references the stretch does not leave (a
// strict decoder then loses a picture).
TEST(BuiltinEngineOpenGops, AShortStretchBeforeARecoveryPointKeepsEveryPicture) {
    TempDir folder;
    NumberedCoding coding;
    coding.gop = 15;
    coding.sceneCuts = false;
    coding.frameRate = QStringLiteral("60000/1001");
    const NumberedVideo video = MakeNumberedVideo(folder.file(QStringLiteral("open60.mp4")),
                                                  NumberedFormat::Mp4H264OpenGop, 4, {}, coding);
    ASSERT_FALSE(video.path.isEmpty());
    const double frame = 1 / video.frameRate;
    for (const int keyframe : {60, 120, 180}) {
        for (const int before : {2, 3}) {
            SCOPED_TRACE(std::to_string(before) + " pictures before frame " +
                         std::to_string(keyframe));
            // As a user sets it: to the millisecond, within the first picture.
            const Cut cut{std::round(((keyframe - before) * frame + 0.001) * 1000) / 1000, 0.5};
            const DecodedFile output =
                produceAndDecode(video.path, {cut}, folder, QStringLiteral("out.mp4"));
            ASSERT_TRUE(output.error.isEmpty()) << output.error.toStdString();
            EXPECT_EQ(output.decodeErrors, 0);
            EXPECT_EQ(output.numbers, expectedFrames(video, cut));
        }
    }
}

// Pictures are decoded only for those made anew and the pictures they refer to: a
// segment whose marks lie on keyframes decodes none, and one that starts inside a GOP and
// ends on a keyframe no more than that GOP (the GOP its last frames lie in is kept, not
// decoded, until the end shows whether any of them is made anew) and the keyframe after it,
// which the B-frames shown before that refer to. Closed GOPs, with and
// without B-frames; the pictures are still exactly the marked ones.
TEST(BuiltinEngineDecoding, DecodesOnlyWhatItReencodes) {
    TempDir folder;
    struct Source {
        const char* name;
        NumberedFormat format;
        const char* extension;
    };
    const Source sources[] = {
        {"h264", NumberedFormat::Mp4H264, ".mp4"},
        {"h264-bframes", NumberedFormat::MkvH264Opus, ".mkv"},
        {"hevc", NumberedFormat::MkvHevcOpus, ".mkv"},
    };
    constexpr int kGop = 25;
    for (const Source& source : sources) {
        NumberedCoding coding;
        coding.gop = kGop;
        coding.sceneCuts = false;
        const NumberedVideo video = MakeNumberedVideo(
            folder.file(QLatin1String(source.name) + QLatin1String(source.extension)),
            source.format, 8, {}, coding);
        ASSERT_FALSE(video.path.isEmpty());
        // As a user sets them: on the frame's own time, to the millisecond.
        const auto at = [&](int frame) { return std::ceil(video.timeOf(frame) * 1000) / 1000; };
        struct Case {
            const char* name;
            Cut cut;
            qint64 mostDecoded;
        };
        const Case cases[] = {
            {"on keyframes", {at(2 * kGop), at(5 * kGop) - at(2 * kGop)}, 0},
            {"from inside a GOP to a keyframe",
             {at(kGop + 12), at(5 * kGop) - at(kGop + 12)},
             kGop + 1},
        };
        for (const Case& test : cases) {
            SCOPED_TRACE(std::string(test.name) + " in " + source.name);
            const ProductionRequest request =
                builtinRequest(video.path, {test.cut},
                               folder.file(QStringLiteral("out") + QLatin1String(source.extension)),
                               folder.path());
            RecordingObserver lines;
            const ProductionOutcome outcome = Produce(request, lines);
            ASSERT_EQ(outcome.status, ProductionOutcome::Status::Succeeded)
                << outcome.problem.toStdString();
            ASSERT_EQ(outcome.plan.size(), 1);
            EXPECT_LE(outcome.plan[0].framesDecoded, test.mostDecoded)
                << outcome.plan[0].framesReencoded << " pictures made anew";
            EXPECT_EQ(decodeFile(outcome.output).numbers, expectedFrames(video, test.cut));
        }
    }
}

// Sources whose pictures carry times of their own that no constant frame grid meets: NTSC in
// Matroska's milliseconds (B-frames, picture after the sound, two sound tracks, subtitles),
// a phone's jittering clock with dropped frames in a 90 kHz MP4, turned upright, the other
// NTSC-family rates, a recording with a second of pictures missing, and a rate that really
// changes (25, 50 from 3 s, 25 again from 6 s: the MP4 declares 50 a second, the Matroska
// file 25). The output holds exactly the pictures shown between the marks, each shown for
// as long as in the source (a dropped frame's time and the hole stay empty, nothing is held
// over them), and where asked, the sound after every seam comes from where its picture
// does, within half a sound frame.
struct TimedSource {
    const char* name;
    NumberedFormat format;
    const char* extension;
    const char* rate;
    QString timing = {};
    QList<int> dropped = {};
    int rotation = 0;
    const char* timescale = "";
    double pictureDelay = 0;
    bool secondSoundTrack = false;
    bool subtitles = false;
    bool hole = false; // from 6 to 7 s
    bool soundAtSeams = false;
    // Joined from parts of 25, 50 and 25 frames a second (3, 3 and 4 s) with ffmpeg's
    // concat demuxer, as a camera's clips are: each part's codec says its own rate.
    bool joinedParts = false;
};

// The parts of a joined source (see TimedSource), made with the coding given, and joined
// without re-encoding into `path`; its pictures' times are read from the file.
NumberedVideo joinRateParts(const TempDir& folder, const QString& path, NumberedFormat format,
                            NumberedCoding coding) {
    struct Part {
        const char* rate;
        int firstNumber;
        double seconds;
    };
    const Part parts[] = {{"25", 0, 3}, {"50", 75, 3}, {"25", 225, 4}};
    QByteArray list;
    for (const Part& part : parts) {
        coding.frameRate = QLatin1String(part.rate);
        coding.firstNumber = part.firstNumber;
        ++coding.noiseSeed; // each part's sound its own
        const NumberedVideo made =
            MakeNumberedVideo(folder.file(QStringLiteral("part%1.mkv").arg(part.firstNumber)),
                              format, part.seconds, {}, coding);
        if (made.path.isEmpty())
            return {};
        list += "file '" + QFile::encodeName(made.path) + "'\n";
    }
    // One sound for the whole, as the pictures' parts would leave it gaps at the joins.
    const QString sound = folder.file(QStringLiteral("parts-sound.mka"));
    const QStringList noise{
        "-v",
        "error",
        "-nostdin",
        "-y",
        "-f",
        "lavfi",
        "-i",
        QStringLiteral("anoisesrc=sample_rate=44100:amplitude=0.5:seed=%1").arg(coding.noiseSeed),
        "-t",
        "10",
        "-c:a",
        "aac",
        sound};
    const ToolRun made = RunTool(QStringLiteral("ffmpeg"), noise);
    if (!made.finished || made.exitCode != 0) {
        ADD_FAILURE() << DescribeRun(QStringLiteral("ffmpeg"), noise, made).toStdString();
        return {};
    }
    const QStringList join{
        "-v",     "error", "-nostdin", "-y",  "-f",
        "concat", "-safe", "0",        "-i",  folder.write(QStringLiteral("parts.txt"), list),
        "-i",     sound,   "-map",     "0:v", "-map",
        "1:a",    "-c",    "copy",     path};
    const ToolRun joined = RunTool(QStringLiteral("ffmpeg"), join);
    if (!joined.finished || joined.exitCode != 0) {
        ADD_FAILURE() << DescribeRun(QStringLiteral("ffmpeg"), join, joined).toStdString();
        return {};
    }
    const QStringList probe{"-v",  "error",         "-select_streams",
                            "v:0", "-show_entries", "packet=pts_time:format=start_time",
                            "-of", "csv=p=0",       path};
    const ToolRun listed = RunTool(QStringLiteral("ffprobe"), probe);
    NumberedVideo video;
    QList<double> stamps;
    for (const QByteArray& line : listed.out.split('\n')) {
        bool number = false;
        const double time = line.trimmed().split(',').value(0).toDouble(&number);
        if (number)
            stamps.append(time);
    }
    // The format's start time comes last.
    if (!listed.finished || listed.exitCode != 0 || stamps.size() < 2) {
        ADD_FAILURE() << DescribeRun(QStringLiteral("ffprobe"), probe, listed).toStdString();
        return {};
    }
    const double fileStart = stamps.takeLast();
    std::sort(stamps.begin(), stamps.end());
    video.path = path;
    for (qsizetype n = 0; n < stamps.size(); ++n) {
        video.frames.append(int(n));
        video.times.append(stamps[n] - fileStart);
    }
    video.firstFrameTime = video.times.front();
    return video;
}

// Pictures 25 a second, 50 from 3 s, 25 again from 6 s, in milliseconds.
const char kChangingRate[] = "if(lt(N,75),N*40,if(lt(N,225),3000+(N-75)*20,6000+(N-225)*40))";

// Every 40th frame dropped, as a phone does under load.
QList<int> everyFortieth(int frames) {
    QList<int> dropped;
    for (int n = 39; n < frames; n += 40)
        dropped.append(n);
    return dropped;
}

QList<int> range(int from, int to) {
    QList<int> numbers;
    for (int n = from; n < to; ++n)
        numbers.append(n);
    return numbers;
}

// The picture shown after `number` in the source, and when; nothing after the last.
std::optional<double> timeOfNext(const NumberedVideo& video, int number) {
    const qsizetype at = video.frames.indexOf(number);
    if (at < 0 || at + 1 >= video.frames.size())
        return std::nullopt;
    return video.timeOf(video.frames[at + 1]);
}

TEST(BuiltinEngineSourceTimes, CutsExactlyAndKeepsEachPicturesDuration) {
    TempDir folder;
    const QString subRip = folder.write(QStringLiteral("times.srt"), subRipFile());
    const QString metadata = folder.write(QStringLiteral("times.txt"), kMetadata);
    const TimedSource sources[] = {
        {"ntsc-mkv",
         NumberedFormat::MkvH264Aac,
         ".mkv",
         "30000/1001",
         {},
         {},
         0,
         "",
         0.022,
         true,
         true},
        {"phone-mp4", NumberedFormat::Mp4H264, ".mp4", "30",
         QStringLiteral("N*1000/30+if(eq(mod(N,3),1),1,if(eq(mod(N,3),2),-1,0))"),
         everyFortieth(300), 90, "90000"},
        {"film-ts", NumberedFormat::TsH264, ".ts", "24000/1001"},
        {"ntsc60-mp4", NumberedFormat::Mp4H264, ".mp4", "60000/1001"},
        {"hole-mkv",
         NumberedFormat::MkvH264Aac,
         ".mkv",
         "25",
         {},
         range(150, 175),
         0,
         "",
         0,
         false,
         false,
         true,
         true},
        {"changing-rate-mp4",
         NumberedFormat::Mp4H264,
         ".mp4",
         "25",
         QLatin1String(kChangingRate),
         {},
         0,
         "",
         0,
         false,
         false,
         false,
         true},
        {"changing-rate-mkv",
         NumberedFormat::MkvH264Aac,
         ".mkv",
         "25",
         QLatin1String(kChangingRate),
         {},
         0,
         "",
         0,
         false,
         false,
         false,
         true},
        {"joined-rates-mp4",
         NumberedFormat::MkvH264Aac,
         ".mp4",
         "25",
         {},
         {},
         0,
         "",
         0,
         false,
         false,
         false,
         true,
         true},
        {"joined-rates-mkv",
         NumberedFormat::MkvH264Aac,
         ".mkv",
         "25",
         {},
         {},
         0,
         "",
         0,
         false,
         false,
         false,
         true,
         true},
    };
    const std::vector<std::pair<const char*, std::vector<Cut>>> cases = [] {
        std::vector<Cut> twelve;
        for (int i = 0; i < 12; ++i)
            twelve.push_back({0.31 + i * 0.77, 0.45});
        return std::vector<std::pair<const char*, std::vector<Cut>>>{
            {"one segment", {{1.0, 3.0}}},
            {"three segments", {{3.52, 1.6}, {5.8, 1.7}, {1.37, 2.1}}},
            {"twelve segments", twelve},
            // In the hole fixture: a start mark in the hole, an end mark in it, both.
            {"marks inside a hole", {{6.5, 1.5}, {5.5, 1.0}, {6.2, 0.5}}},
        };
    }();
    for (const TimedSource& source : sources) {
        NumberedCoding coding;
        coding.gop = 15;
        coding.noiseSeed = 7;
        coding.frameRate = QLatin1String(source.rate);
        coding.timing = source.timing;
        coding.rotation = source.rotation;
        coding.videoTimescale = QLatin1String(source.timescale);
        coding.pictureDelay = source.pictureDelay;
        coding.secondSoundTrack = source.secondSoundTrack;
        coding.listTimes = true;
        if (source.subtitles) {
            coding.subtitles = subRip;
            coding.metadata = metadata;
        }
        const QString path =
            folder.file(QLatin1String(source.name) + QLatin1String(source.extension));
        const NumberedVideo video =
            source.joinedParts
                ? joinRateParts(folder, path, source.format, coding)
                : MakeNumberedVideo(path, source.format, kSourceSeconds, source.dropped, coding);
        ASSERT_FALSE(video.path.isEmpty());
        // The source is what the test means it to be.
        ASSERT_EQ(video.times.size(), video.frames.size());
        const DecodedFile sourceDecoded =
            source.soundAtSeams ? decodeFile(video.path) : DecodedFile{};
        ASSERT_TRUE(sourceDecoded.error.isEmpty());
        if (source.rotation) {
            const ProbeResult probe = ProbeFile(video.path);
            ASSERT_TRUE(probe.ok());
            EXPECT_NE(probe.info->rotation, 0); // the tag's sense is the reader's
        }
        for (const auto& [name, cuts] : cases) {
            SCOPED_TRACE(std::string(name) + " of " + source.name);
            std::vector<int> expected;
            std::vector<size_t> seams;
            for (const Cut& cut : cuts) {
                seams.push_back(expected.size());
                const std::vector<int> frames = expectedFrames(video, cut);
                expected.insert(expected.end(), frames.begin(), frames.end());
            }
            ProductionRequest request;
            for (const Cut& cut : cuts)
                request.segments.append(ProductionSegment{video.path,
                                                          FileTime::fromSeconds(cut.start),
                                                          FileTime::fromSeconds(cut.length)});
            request.acceptedOutputPath =
                folder.file(QStringLiteral("plan%1").arg(source.extension));
            request.engine = ProductionEngine::Builtin;
            const ProductionPlan plan = PlanProduction(request, ProductionEngine::Builtin);
            if (!plan.problem.isEmpty() || plan.segments.size() != qsizetype(cuts.size())) {
                ADD_FAILURE() << plan.problem.toStdString();
                continue;
            }
            const DecodedFile output = produceAndDecode(
                video.path, cuts, folder, QStringLiteral("out%1").arg(source.extension));
            if (!output.error.isEmpty()) {
                ADD_FAILURE() << output.error.toStdString();
                continue;
            }
            EXPECT_EQ(output.decodeErrors, 0);
            if (output.numbers != expected) {
                const auto differ = std::mismatch(output.numbers.begin(), output.numbers.end(),
                                                  expected.begin(), expected.end());
                ADD_FAILURE() << expected.size() << " pictures expected, " << output.numbers.size()
                              << " written; first difference at output frame "
                              << differ.first - output.numbers.begin() << ": "
                              << (differ.first != output.numbers.end() ? *differ.first : -2)
                              << " for " << (differ.second != expected.end() ? *differ.second : -2);
                continue;
            }
            // When an output picture is shown on the source's clock: its own time, but where
            // a segment's start mark lies in a hole, past the usual frame of the picture held
            // over it, that picture is shown from the mark (the segment lasts as long as its
            // marks, and its sound starts at the mark).
            const double frame = 1 / video.frameRate;
            const auto shownFrom = [&](size_t i) {
                const double own = video.timeOf(expected[i]);
                const auto seam = std::find(seams.begin(), seams.end(), i);
                if (seam == seams.end())
                    return own;
                const double mark = cuts[size_t(seam - seams.begin())].start;
                const std::optional<double> next = timeOfNext(video, expected[i]);
                const bool inHole =
                    next && *next - own - frame > 4 * frame && mark >= own + frame - 0.0005;
                return inHole ? mark : own;
            };
            // Each picture is shown until the next one takes over, as long as in the source,
            // the last of a segment too; before a hole, until the end mark (a frame at least).
            // A millisecond for the containers' clocks.
            for (size_t i = 1; i < output.frameTimes.size() && i < expected.size(); ++i) {
                if (std::isnan(output.frameTimes[i]) || std::isnan(output.frameTimes[i - 1]))
                    continue;
                const double shown = shownFrom(i - 1);
                const auto seam = std::find(seams.begin(), seams.end(), i);
                std::optional<double> next = video.timeOf(expected[i]);
                if (seam != seams.end()) {
                    const Cut& ended = cuts[size_t(seam - seams.begin()) - 1];
                    next = timeOfNext(video, expected[i - 1]);
                    if (next && *next - shown - frame > 4 * frame) // a hole
                        next = std::max(shown + frame, std::min(*next, ended.start + ended.length));
                }
                if (!next)
                    continue;
                EXPECT_NEAR(output.frameTimes[i] - output.frameTimes[i - 1], *next - shown, 0.0011)
                    << "output frame " << i << " (" << expected[i] << ")";
            }
            // A little after each seam between segments (the first sound frame decodes
            // without the overlap of the one before it). The output's own start is left out:
            // its first sound frame is placed at its first picture, up to half a frame off
            // by design, and measured up to 14 ms off at some marks of the joined sources.
            if (source.soundAtSeams) {
                const double halfSoundFrame =
                    0.5 * sourceDecoded.longestSoundFrame / sourceDecoded.sampleRate;
                for (size_t s = 1; s < seams.size(); ++s) {
                    SCOPED_TRACE("sound after seam " + std::to_string(s));
                    ASSERT_LT(seams[s], output.frameTimes.size());
                    const double seamTime = output.frameTimes[seams[s]];
                    const double settle = std::max(0.03, output.soundOffset - seamTime + 0.03);
                    const double sourceTime = shownFrom(seams[s]) + settle;
                    const std::optional<double> found =
                        locateSound(output, seamTime + settle, sourceDecoded, sourceTime, 0.3);
                    ASSERT_TRUE(found.has_value()) << "no sound after the seam";
                    EXPECT_LE(std::abs(*found - sourceTime), halfSoundFrame + 0.001)
                        << "sound " << (*found - sourceTime) * 1000 << " ms off";
                }
            }
            // A hole of the source inside a segment is named and kept; no other gap is one.
            for (size_t s = 0; s < cuts.size(); ++s) {
                SCOPED_TRACE("segment " + std::to_string(s + 1));
                const double first = video.timeOf(expected[seams[s]]);
                // Pictures 150 to 174 left out: from where 150 was due (a frame after the
                // start mark where the segment starts inside the hole) until 175, or until
                // the end mark where the segment ends inside the hole (its last picture stays
                // on screen to the mark).
                const double holeFrom = std::max(video.timeOf(149), shownFrom(seams[s])) + frame;
                const double endMark = cuts[s].start + cuts[s].length;
                const double holeTo = std::min(video.timeOf(175), endMark);
                const bool spansHole =
                    source.hole && first < holeFrom &&
                    holeTo - holeFrom + 1 / video.frameRate > HoleAfter(1 / video.frameRate);
                for (const SegmentPlan& made : {plan.segments[qsizetype(s)]}) {
                    if (!spansHole) {
                        EXPECT_TRUE(made.holes.isEmpty());
                        continue;
                    }
                    if (made.holes.size() != 1) {
                        ADD_FAILURE() << made.holes.size() << " holes";
                        continue;
                    }
                    EXPECT_NEAR(made.holes[0].from, holeFrom, 0.001);
                    EXPECT_NEAR(made.holes[0].to, holeTo, 0.001);
                    EXPECT_TRUE(made.note.contains(
                        QStringLiteral("Segment %1: the source has no pictures from %2 to %3.")
                            .arg(s + 1)
                            .arg(FormatTimeCode(holeFrom), FormatTimeCode(holeTo))))
                        << made.note.toStdString();
                }
            }
        }
    }
}

// Sound at the seams of files as people have them: each source is cut into three segments
// off its keyframes, and at every seam the sound after it must come from where the picture
// after it comes from in the source, within half a sound frame, without a decode error the
// source does not have. The sources whose video the engine cannot re-encode start each
// segment at the keyframe before its mark: the sound follows the picture written.
struct SeamSource {
    const char* name;
    NumberedFormat format;
    const char* extension;
    const char* soundCodec = ""; // another than the format's own (see NumberedCoding)
    int sampleRate = 0;
    bool exact = true;
    const char* target = ""; // see NumberedCoding
    int channels = 0;
    double pictureDelay = 0; // see NumberedCoding
};

class BuiltinEngineSeams : public ::testing::TestWithParam<SeamSource> {};

TEST_P(BuiltinEngineSeams, SoundStaysWithinHalfASoundFrameOfItsPicture) {
    const SeamSource& param = GetParam();
    TempDir folder;
    NumberedCoding coding;
    coding.gop = 12;
    coding.noiseSeed = 11;
    coding.soundCodec = QLatin1String(param.soundCodec);
    coding.sampleRate = param.sampleRate;
    coding.target = QLatin1String(param.target);
    coding.channels = param.channels;
    coding.pictureDelay = param.pictureDelay;
    if (coding.target.startsWith(QLatin1String("ntsc")))
        coding.frameRate = QStringLiteral("30000/1001");
    const NumberedVideo video =
        MakeNumberedVideo(folder.file(QStringLiteral("source") + QLatin1String(param.extension)),
                          param.format, kSourceSeconds, {}, coding);
    ASSERT_FALSE(video.path.isEmpty());
    const DecodedFile source = decodeFile(video.path);
    ASSERT_TRUE(source.error.isEmpty());
    ASSERT_GT(source.sampleRate, 0);

    const std::vector<Cut> cuts{{3.52, 1.6}, {7.05, 0.9}, {1.37, 2.1}};
    const ProductionRequest request = builtinRequest(
        video.path, cuts, folder.path() + QStringLiteral("/out") + QLatin1String(param.extension),
        folder.path());
    RecordingObserver lines;
    const ProductionOutcome outcome = Produce(request, lines);
    ASSERT_EQ(outcome.status, ProductionOutcome::Status::Succeeded)
        << outcome.problem.toStdString() << lines.lines.join(u'\n').toStdString();
    ASSERT_EQ(outcome.plan.size(), qsizetype(cuts.size()));
    const DecodedFile output = decodeFile(outcome.output);
    ASSERT_TRUE(output.error.isEmpty());
    EXPECT_LE(output.decodeErrors, source.decodeErrors);
    EXPECT_LE(output.soundDecodeErrors, source.soundDecodeErrors);

    const double halfSoundFrame = 0.5 * source.longestSoundFrame / source.sampleRate;
    size_t seam = 0; // the output picture each segment starts with
    for (qsizetype s = 0; s < outcome.plan.size(); ++s) {
        SCOPED_TRACE("segment " + std::to_string(s + 1));
        const SegmentPlan& segment = outcome.plan[s];
        EXPECT_EQ(segment.exact, param.exact);
        ASSERT_LT(seam, output.numbers.size());
        // The picture the segment starts with: its mark's, or the keyframe's before it.
        const int first = output.numbers[seam];
        EXPECT_EQ(first, video.frameAt(segment.firstFrameTime + 0.0005));
        // Without an encoder: the keyframe at or before the mark (one every 12 frames).
        const int marked = video.frameAt(cuts[size_t(s)].start);
        if (param.exact) {
            EXPECT_EQ(first, marked);
        } else {
            EXPECT_TRUE(first <= marked && first > marked - 12) << first << " for " << marked;
        }
        // A little after the seam (the first sound frame decodes without the overlap of
        // the one before it), or where the source's sound begins after its picture, or
        // the output's: its first segment's sound may begin up to half a frame late.
        const double seamTime = output.videoOffset + double(seam) * output.frameSeconds;
        const double settle = std::max({0.03, source.soundOffset - video.timeOf(first) + 0.03,
                                        output.soundOffset - seamTime + 0.03});
        const double outputTime = seamTime + settle;
        const double sourceTime = video.timeOf(first) + settle;
        // Searched over more than a GOP: a segment started at another keyframe than its
        // picture's would show as such.
        const std::optional<double> found =
            locateSound(output, outputTime, source, sourceTime, 0.6);
        ASSERT_TRUE(found.has_value()) << "no sound after the seam";
        const double offset = *found - sourceTime;
        std::printf("[ seam     ] %s segment %lld: sound %+.1f ms\n", param.name,
                    static_cast<long long>(s + 1), offset * 1000);
        EXPECT_LE(std::abs(offset), halfSoundFrame + 0.001)
            << "sound " << offset * 1000 << " ms off";
        seam += size_t(segment.pictures);
    }
    EXPECT_EQ(seam, output.numbers.size());
    // The last segment's sound lasts as long as its pictures.
    const double pictureEnd =
        output.videoOffset + double(output.numbers.size()) * output.frameSeconds;
    const double soundEnd = output.soundOffset + double(output.sound.size()) / output.sampleRate;
    std::printf("[ end      ] %s: sound ends %+.1f ms after the pictures\n", param.name,
                (soundEnd - pictureEnd) * 1000);
    EXPECT_LE(std::abs(soundEnd - pictureEnd), halfSoundFrame + 0.001);
}

const SeamSource kSeamSources[] = {
    {"VobPalDvd", NumberedFormat::Mpeg2, ".vob", "ac3", 48000, true, "pal-dvd"},
    {"VobNtscDvd", NumberedFormat::Mpeg2, ".vob", "ac3", 48000, true, "ntsc-dvd"},
    {"VobPalDvdLatePicture", NumberedFormat::Mpeg2, ".vob", "ac3", 48000, true, "pal-dvd", 0, 0.3},
    {"MkvH264Eac3LatePicture", NumberedFormat::MkvH264Opus, ".mkv", "eac3", 48000, true, "", 0,
     0.3},
    {"TsMpeg2Mp2", NumberedFormat::TsMpeg2, ".ts"},
    {"MkvH264Flac", NumberedFormat::MkvH264Opus, ".mkv", "flac"},
    {"MkvH264Pcm", NumberedFormat::MkvH264Opus, ".mkv", "pcm_s16le"},
    {"WebmVp9Opus", NumberedFormat::WebmVp9Opus, ".webm", "", 0, false},
    {"AviH264Mp3", NumberedFormat::AviH264Mp3, ".avi", "", 0, false},
    // Exact, and the output's first sound frame reads the reservoir too; in stereo.
    {"MkvH264Mp3Stereo", NumberedFormat::MkvH264Opus, ".mkv", "libmp3lame", 0, true, "", 2},
};

INSTANTIATE_TEST_SUITE_P(Sources, BuiltinEngineSeams, ::testing::ValuesIn(kSeamSources),
                         [](const ::testing::TestParamInfo<SeamSource>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
} // namespace korvane::test

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
