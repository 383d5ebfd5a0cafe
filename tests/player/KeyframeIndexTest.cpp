#include "media/KeyframeIndex.h"
#include "MediaFixtures.h"
#include "base/FileNames.h"
#include "support/RunTool.h"
#include "support/SampleVideos.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace korvane {
namespace {

using test::DescribeRun;
using test::RunTool;
using test::ToolRun;

constexpr double kMillisecond = 1e-3;

// A 3 s test picture at 25 fps with MP2 sound, the video encoded as the arguments say.
QString makeVideo(const test::TempDir& dir, const QString& name, const QStringList& codec) {
    const QString path = dir.file(name);
    test::MakeTestVideo(path, 3,
                        QStringList(codec) << "-c:a"
                                           << "mp2");
    return path;
}

QJsonObject ffprobeJson(const QStringList& arguments) {
    const ToolRun run = RunTool(QStringLiteral("ffprobe"), arguments);
    EXPECT_TRUE(run.finished && run.exitCode == 0)
        << DescribeRun(QStringLiteral("ffprobe"), arguments, run).toStdString();
    return QJsonDocument::fromJson(run.out).object();
}

struct ProbedKeyframes {
    QList<double> times;   // display times on the file's clock, 0 at its start
    double videoStart = 0; // where the video stream starts on that clock
    bool allI = true;      // every keyframe decoded as an I picture
};

// ffprobe's keyframes, found by decoding every frame: their pts less the file's start
// time, or, where the container gives no pts (MPEG-4 in AVI), the video's start plus their
// place in display order times the frame duration.
ProbedKeyframes ffprobeKeyframes(const QString& file, double frameDuration) {
    const QJsonObject starts =
        ffprobeJson({"-v", "error", "-select_streams", "v:0", "-show_entries",
                     "stream=start_time:format=start_time", "-of", "json", file});
    // "N/A" reads as 0.
    const double start = starts["format"]["start_time"].toString().toDouble();
    ProbedKeyframes probed;
    probed.videoStart = starts["streams"][0]["start_time"].toString().toDouble() - start;
    const QJsonArray frames =
        ffprobeJson({"-v", "error", "-select_streams", "v:0", "-show_entries",
                     "frame=key_frame,pts_time,pict_type", "-of", "json", file})["frames"]
            .toArray();
    EXPECT_FALSE(frames.isEmpty()) << file.toStdString();
    for (qsizetype i = 0; i < frames.size(); ++i) {
        const QJsonObject frame = frames[i].toObject();
        if (frame["key_frame"].toInt() != 1)
            continue;
        probed.times.append(frame.contains("pts_time")
                                ? frame["pts_time"].toString().toDouble() - start
                                : probed.videoStart + double(i) * frameDuration);
        probed.allI = probed.allI && frame["pict_type"].toString() == QLatin1String("I");
    }
    return probed;
}

// The decode times of the keyframe packets, less the stream's start.
QList<double> ffprobeKeyPacketDts(const QString& file) {
    QList<double> times;
    for (const test::ProbedPacket& packet : test::FfprobePackets(file)) {
        if (packet.stream == 0 && packet.key && packet.dts)
            times.append(*packet.dts);
    }
    return times;
}

void expectTimes(const QList<double>& actual, const QList<double>& expected) {
    ASSERT_EQ(actual.size(), expected.size()) << "keyframes found, and expected";
    for (qsizetype i = 0; i < actual.size(); ++i)
        EXPECT_NEAR(actual[i], expected[i], kMillisecond) << "keyframe " << i;
}

QList<double> everyNth(double step, double until) {
    QList<double> times;
    for (int i = 0; i * step < until - 1e-9; ++i)
        times.append(i * step);
    return times;
}

QList<double> shifted(QList<double> times, double by) {
    for (double& time : times)
        time += by;
    return times;
}

struct Case {
    const char* name;
    const char* file;
    QStringList codec;
    // The list itself where the GOP is fixed, from the video's start; empty where only
    // ffprobe's list is compared.
    QList<double> expected;
    // Whether the container's own index is read rather than every packet.
    bool fromIndex;
    // Whether the picture type is told (MPEG-4 part 2 and MPEG-1/2 only).
    bool typed = true;
    // Seconds the picture starts after the sound, when the file is made so.
    double pictureDelay = 0;
};

TEST(KeyframeIndex, MatchesTheKeyframesADecoderFinds) {
    const test::TempDir dir;
    const Case cases[] = {
        {"AVI MPEG-4, GOP 10", "g10.avi", {"-c:v", "mpeg4", "-g", "10"}, everyNth(0.4, 3), true},
        // Open GOPs: each keyframe after the first is stored before the two B-frames that
        // are shown before it, so its time comes after its decode time.
        {"AVI MPEG-4, GOP 10, 2 B-frames",
         "bf2.avi",
         {"-c:v", "mpeg4", "-g", "10", "-bf", "2"},
         {},
         true},
        // Closed GOPs: every keyframe is shown at its decode time.
        {"AVI MPEG-4, closed GOP 10, 2 B-frames",
         "cgop.avi",
         {"-c:v", "mpeg4", "-g", "10", "-bf", "2", "-flags", "+cgop", "-sc_threshold",
          "1000000000"},
         everyNth(0.4, 3),
         true},
        {"MPEG-1 program stream, GOP 15",
         "g15.mpg",
         {"-c:v", "mpeg1video", "-g", "15", "-f", "mpeg"},
         everyNth(0.6, 3),
         false},
        {"MPEG-1 program stream, GOP 15, 2 B-frames",
         "bf2.mpg",
         {"-c:v", "mpeg1video", "-g", "15", "-bf", "2", "-f", "mpeg"},
         {},
         false},
        // H.264 with B-pyramids, its keyframes shown after their decode time.
        {"MP4 H.264, GOP 12, B-pyramid",
         "h264.mp4",
         {"-c:v", "libx264", "-g", "12", "-bf", "3", "-b-pyramid", "normal"},
         {},
         true,
         false},
        // A fragmented MP4's tables list only the fragments read so far.
        {"fragmented MP4 H.264, GOP 12, 2 B-frames",
         "frag.mp4",
         {"-c:v", "libx264", "-g", "12", "-bf", "2", "-movflags", "frag_keyframe+empty_moov"},
         {},
         false,
         false},
        {"Matroska H.264, GOP 12, 2 B-frames",
         "h264.mkv",
         {"-c:v", "libx264", "-g", "12", "-bf", "2"},
         {},
         false,
         false},
        {"MPEG-TS H.264, GOP 12, 2 B-frames",
         "h264.ts",
         {"-c:v", "libx264", "-g", "12", "-bf", "2", "-f", "mpegts"},
         {},
         false,
         false},
        // Pictures that start after the sound: the keyframes lie that much after 0.
        {"Matroska H.264, picture 0.3 s after the sound",
         "delayed.mkv",
         {"-c:v", "libx264", "-g", "12", "-bf", "2", "-vf", "setpts=PTS+0.3/TB"},
         {},
         false,
         false,
         0.3},
        {"MPEG-TS H.264, picture 0.3 s after the sound",
         "delayed.ts",
         {"-c:v", "libx264", "-g", "12", "-bf", "2", "-vf", "setpts=PTS+0.3/TB", "-f", "mpegts"},
         {},
         false,
         false,
         0.3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = makeVideo(dir, QString::fromLatin1(c.file), c.codec);
        const KeyframeIndex index = ReadKeyframes(file);
        ASSERT_TRUE(index.ok()) << index.error.toStdString();
        EXPECT_NEAR(index.frameDuration, 0.04, 1e-9);
        const ProbedKeyframes probed = ffprobeKeyframes(file, index.frameDuration);
        expectTimes(index.times(), probed.times);
        // (An MPEG program stream's picture starts a little after its sound.)
        if (!c.expected.isEmpty())
            expectTimes(index.times(), shifted(c.expected, probed.videoStart));
        if (c.pictureDelay > 0) {
            ASSERT_FALSE(index.keyframes.isEmpty());
            EXPECT_NEAR(index.keyframes[0].time, c.pictureDelay, 0.05);
        }
        EXPECT_EQ(index.fromContainerIndex, c.fromIndex);
        ASSERT_TRUE(probed.allI);
        if (!c.typed)
            continue;
        for (const Keyframe& keyframe : index.keyframes)
            EXPECT_EQ(keyframe.pictureType.toStdString(), "I") << keyframe.time;
    }
    // The open-GOP AVI is the case where the decode times are wrong: the keyframes at
    // 0.4 and 0.76 s in decode order are shown at 0.48 and 0.84 s.
    const QString bf2 = dir.file("bf2.avi");
    const QList<double> dts = ffprobeKeyPacketDts(bf2);
    ASSERT_GE(dts.size(), 3);
    EXPECT_NEAR(dts[1], 0.40, kMillisecond);
    EXPECT_NEAR(dts[2], 0.76, kMillisecond);
    const QList<double> times = ReadKeyframes(bf2).times();
    ASSERT_GE(times.size(), 3);
    EXPECT_NEAR(times[1], 0.48, kMillisecond);
    EXPECT_NEAR(times[2], 0.84, kMillisecond);
}

// Where the container's index is read, it gives exactly what reading every packet gives:
// the keyframes' presentation times, decode times and picture types.
TEST(KeyframeIndex, TheIndexAgreesWithReadingEveryPacket) {
    const test::TempDir dir;
    const QStringList openGop{
        "-c:v", "libx264",      "-bf",
        "3",    "-x264-params", "keyint=12:min-keyint=12:open-gop=1:b-pyramid=normal"};
    const struct {
        const char* name;
        const char* file;
        QStringList codec;
        bool fromIndex;
    } cases[] = {
        {"MP4 H.264, closed GOP 12, no B-frames",
         "closed.mp4",
         {"-c:v", "libx264", "-bf", "0", "-x264-params", "keyint=12:min-keyint=12:scenecut=0"},
         true},
        {"MP4 H.264, open GOP 12, B-pyramid", "open.mp4", openGop, true},
        // An MP4 whose sound starts before its picture: an empty edit moves every time.
        {"MP4 H.264, open GOP, B-pyramid, picture delayed", "delayed.mp4",
         QStringList(openGop) << "-vf"
                              << "setpts=PTS+0.3/TB",
         true},
        {"MOV H.264, open GOP 12, B-pyramid", "open.mov",
         QStringList(openGop) << "-f"
                              << "mov",
         true},
        // HEVC's open keyframes: libavformat's seek steps back from them.
        {"MP4 HEVC, open GOP 12, B-frames",
         "hevc.mp4",
         {"-c:v", "libx265", "-x265-params",
          "keyint=12:min-keyint=12:open-gop=1:bframes=3:log-level=error"},
         true},
        {"MPEG-4 part 2 in MP4, GOP 10, 2 B-frames",
         "mpeg4.mp4",
         {"-c:v", "mpeg4", "-g", "10", "-bf", "2"},
         true},
        {"AVI MPEG-4, GOP 10, 2 B-frames",
         "bf2.avi",
         {"-c:v", "mpeg4", "-g", "10", "-bf", "2"},
         true},
        // Matroska stores no decode times and its cues may be sparser than the keyframes:
        // read through.
        {"Matroska H.264, open GOP 12, B-pyramid", "open.mkv", openGop, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = makeVideo(dir, QString::fromLatin1(c.file), c.codec);
        const KeyframeIndex best = ReadKeyframesUncached(file, false);
        const KeyframeIndex scanned = ReadKeyframesUncached(file, true);
        ASSERT_TRUE(best.ok()) << best.error.toStdString();
        ASSERT_TRUE(scanned.ok()) << scanned.error.toStdString();
        EXPECT_EQ(best.fromContainerIndex, c.fromIndex);
        EXPECT_FALSE(scanned.fromContainerIndex);
        EXPECT_EQ(best.frameDuration, scanned.frameDuration);
        ASSERT_GE(scanned.keyframes.size(), 3);
        ASSERT_EQ(best.keyframes.size(), scanned.keyframes.size());
        for (qsizetype i = 0; i < best.keyframes.size(); ++i) {
            EXPECT_EQ(best.keyframes[i].time, scanned.keyframes[i].time) << "keyframe " << i;
            EXPECT_EQ(best.keyframes[i].decodeTime, scanned.keyframes[i].decodeTime)
                << "keyframe " << i;
            EXPECT_EQ(best.keyframes[i].pictureType, scanned.keyframes[i].pictureType)
                << "keyframe " << i;
        }
        // The first keyframe is the picture's start on the file's clock (0.3 s for the
        // delayed one); the later ones of an open GOP are decoded before they are shown.
        const ProbedKeyframes probed = ffprobeKeyframes(file, best.frameDuration);
        EXPECT_NEAR(best.keyframes[0].time, probed.videoStart, kMillisecond);
        const Keyframe& second = best.keyframes[1];
        EXPECT_LE(second.decodeTime, second.time);
        // And both agree with a decoder's keyframes.
        expectTimes(best.times(), probed.times);
    }
}

TEST(KeyframeIndex, FilesWithoutVideoKeyframesGiveAClearError) {
    const test::MediaFixtures& fixtures = test::Fixtures();
    const struct {
        QString file;
        std::string error;
    } cases[] = {
        {fixtures.text, "Invalid data found when processing input"},
        {fixtures.missing, "No such file or directory"},
        {fixtures.folder, "Is a directory"},
        {fixtures.empty, "empty file"},
        {fixtures.audioOnly, "no video stream"},
        {QStringLiteral("/dev/zero"), "not a regular file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file.toStdString());
        const KeyframeIndex index = ReadKeyframes(c.file);
        EXPECT_FALSE(index.ok());
        EXPECT_EQ(index.error.toStdString(), c.error);
        EXPECT_TRUE(index.keyframes.isEmpty());
    }
}

// A name that is not UTF-8 is opened by its own bytes.
TEST(KeyframeIndex, ReadsAFileWhoseNameIsNotUtf8) {
    const test::TempDir dir;
    const QString made = makeVideo(dir, QStringLiteral("made.avi"), {"-c:v", "mpeg4", "-g", "10"});
    const QString odd = DecodeFileName(EncodeFileName(dir.path()) + "/caf\xe9.avi");
    ASSERT_EQ(::rename(EncodeFileName(made).constData(), EncodeFileName(odd).constData()), 0);
    const KeyframeIndex index = ReadKeyframes(odd);
    EXPECT_TRUE(index.ok()) << index.error.toStdString();
    expectTimes(index.times(), everyNth(0.4, 3));
    // QTemporaryDir cannot remove a name it cannot spell.
    EXPECT_EQ(::unlink(EncodeFileName(odd).constData()), 0);
}

TEST(KeyframeIndex, AnUnchangedFileIsReadOnceAndAChangedOneAgain) {
    const test::TempDir dir;
    const QString file = makeVideo(dir, QStringLiteral("clip.avi"), {"-c:v", "mpeg4", "-g", "10"});
    const qint64 before = KeyframeFilesRead();
    const KeyframeIndex first = ReadKeyframes(file);
    ASSERT_TRUE(first.ok()) << first.error.toStdString();
    EXPECT_EQ(KeyframeFilesRead(), before + 1);

    // Several threads at once, all answered from the cache.
    std::vector<std::thread> threads;
    std::vector<QList<double>> seen(4);
    for (size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&, i] { seen[i] = ReadKeyframes(file).times(); });
    for (std::thread& thread : threads)
        thread.join();
    for (const QList<double>& times : seen)
        EXPECT_EQ(times, first.times());
    EXPECT_EQ(KeyframeFilesRead(), before + 1);

    // Rewritten in place with another GOP: read again, and the new list is returned.
    makeVideo(dir, QStringLiteral("clip.avi"), {"-c:v", "mpeg4", "-g", "25"});
    const KeyframeIndex rewritten = ReadKeyframes(file);
    EXPECT_EQ(KeyframeFilesRead(), before + 2);
    expectTimes(rewritten.times(), everyNth(1.0, 3));

    // Only the modification time changed (same size): still read again.
    const timespec times[2] = {{0, UTIME_OMIT}, {1'000'000'000, 123}};
    ASSERT_EQ(::utimensat(AT_FDCWD, EncodeFileName(file).constData(), times, 0), 0);
    ReadKeyframes(file);
    EXPECT_EQ(KeyframeFilesRead(), before + 3);
    ReadKeyframes(file);
    EXPECT_EQ(KeyframeFilesRead(), before + 3);
}

} // namespace
} // namespace korvane
