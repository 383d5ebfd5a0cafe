// The built-in engine when things go wrong, and with codecs it cannot re-encode: every
// failure ends in a clear line, leaves no temporary file and keeps the file the user chose
// to replace.

#include "ProduceTestSupport.h"
#include "QtPrinters.h"
#include "production/Engine.h"
#include "production/Production.h"
#include "project/TimeCode.h"
#include "support/NumberedVideos.h"
#include "support/RunTool.h"
#include "support/TempDir.h"

#include <QFile>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <functional>

#include <sys/resource.h>

namespace korvane::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// A source, an output folder holding a file the user wants replaced, a temporary folder.
struct Workspace {
    TempDir root;
    QString temp = root.path() + QStringLiteral("/temp");
    QString out = root.path() + QStringLiteral("/out");
    QString output;
    Workspace() {
        QDir().mkpath(temp);
        QDir().mkpath(out);
        output = root.write(QStringLiteral("out/film.avi"), "precious");
    }
    ProductionRequest request(const QList<ProductionSegment>& segments) const {
        ProductionRequest request;
        request.segments = segments;
        request.acceptedOutputPath = output;
        request.tempFolder = temp;
        request.engine = ProductionEngine::Builtin;
        return request;
    }
    void expectUntouched() const {
        EXPECT_THAT(FolderEntries(temp), IsEmpty());
        EXPECT_THAT(FolderEntries(out), ElementsAre(QStringLiteral("film.avi")));
        EXPECT_EQ(readAll(output), QByteArray("precious"));
    }
};

ProductionSegment segment(const QString& path, double start, double length) {
    return ProductionSegment{path, FileTime::fromSeconds(start), FileTime::fromSeconds(length)};
}

// Makes a small AVI with ffmpeg from the given video options.
QString makeAvi(const TempDir& folder, const QString& name, const QStringList& video,
                const char* container = "avi", const char* sound = "mp2") {
    const QString path = folder.file(name);
    QStringList arguments{"-v", "error", "-nostdin", "-y",
                          "-f", "lavfi", "-i",       "testsrc=size=160x120:rate=25",
                          "-f", "lavfi", "-i",       "sine=frequency=440:sample_rate=44100",
                          "-t", "4"};
    arguments << video << "-c:a" << sound << "-f" << container << path;
    const ToolRun run = RunTool(QStringLiteral("ffmpeg"), arguments);
    EXPECT_TRUE(run.finished && run.exitCode == 0) << run.err.toStdString();
    return path;
}

void expectFailedWith(const ProductionOutcome& outcome, const RecordingObserver& recorder,
                      const std::string& part) {
    ASSERT_EQ(outcome.status, ProductionOutcome::Status::Failed)
        << recorder.lines.join(u'\n').toStdString();
    EXPECT_THAT(outcome.problem.toStdString(), HasSubstr(part));
    ASSERT_GE(recorder.lines.size(), 3);
    EXPECT_THAT(recorder.lines.mid(recorder.lines.size() - 3),
                ElementsAre(outcome.problem, QString(), kErrorLine));
}

TEST(BuiltinEngineFault, SegmentsThatCannotBeJoinedAreRefusedBeforeAnythingIsWritten) {
    const Workspace space;
    const NumberedVideo first =
        MakeNumberedVideo(space.root.file(QStringLiteral("a.avi")), NumberedFormat::Avi, 3);
    const QString small =
        makeAvi(space.root, QStringLiteral("small.avi"), {"-c:v", "mpeg4", "-q:v", "3"});
    RecordingObserver recorder;
    const ProductionOutcome outcome =
        Produce(space.request({segment(first.path, 0.5, 1), segment(small, 0.5, 1)}), recorder);
    expectFailedWith(outcome, recorder, "Segment 2");
    EXPECT_THAT(outcome.problem.toStdString(),
                HasSubstr("its picture is 160x120, the first segment's 320x240"));
    space.expectUntouched();
}

// A .mpg file that holds other video than MPEG-1/2 (an AVI misnamed) would give an MPEG
// program stream output nothing reads back: refused before anything is written.
TEST(BuiltinEngineFault, AMisnamedMpgIsRefusedBeforeAnythingIsWritten) {
    const Workspace space;
    const QString avi =
        makeAvi(space.root, QStringLiteral("film.avi"), {"-c:v", "mpeg4", "-q:v", "3"});
    const QString misnamed = space.root.file(QStringLiteral("film.mpg"));
    ASSERT_TRUE(QFile::rename(avi, misnamed));
    RecordingObserver recorder;
    const ProductionOutcome outcome = Produce(space.request({segment(misnamed, 0.5, 1)}), recorder);
    expectFailedWith(outcome, recorder, "Segment 1");
    EXPECT_THAT(outcome.problem.toStdString(),
                HasSubstr("its video is mpeg4, which an MPEG program stream (.mpg) cannot hold"));
    space.expectUntouched();
}

// A later segment unlike the first in what one output can hold only once (its sound or
// subtitle tracks, its turn) is refused, naming the segment and the difference, before
// anything is written.
TEST(BuiltinEngineFault, ASegmentUnlikeTheFirstInTracksOrTurnIsRefused) {
    struct Case {
        const char* name;
        NumberedFormat format;
        const char* extension;
        NumberedCoding first;
        NumberedCoding other;
        const char* difference;
    };
    NumberedCoding twoTracks;
    twoTracks.secondSoundTrack = true;
    NumberedCoding turned;
    turned.rotation = 90;
    const TempDir texts;
    NumberedCoding subtitled;
    subtitled.subtitles =
        texts.write(QStringLiteral("a.srt"), "1\n00:00:00,500 --> 00:00:01,500\nHello\n\n");
    const Case cases[] = {
        {"another number of sound tracks",
         NumberedFormat::MkvH264Opus,
         "mkv",
         twoTracks,
         {},
         "it has 1 sound track, the first segment 2 sound tracks"},
        {"turned another way",
         NumberedFormat::Mp4H264,
         "mp4",
         {},
         turned,
         "its picture is turned 270 degrees to be shown, the first segment's 0"},
        {"without the first segment's subtitle track",
         NumberedFormat::MkvH264Opus,
         "mkv",
         subtitled,
         {},
         "it has no subtitle tracks, the first segment 1 subtitle track"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Workspace space;
        const auto make = [&](const char* name, const NumberedCoding& coding) {
            return MakeNumberedVideo(space.root.file(QStringLiteral("%1.%2").arg(
                                         QLatin1String(name), QLatin1String(c.extension))),
                                     c.format, 2, {}, coding);
        };
        const NumberedVideo first = make("first", c.first);
        const NumberedVideo other = make("other", c.other);
        RecordingObserver recorder;
        const ProductionOutcome outcome = Produce(
            space.request({segment(first.path, 0.5, 1), segment(other.path, 0.5, 1)}), recorder);
        expectFailedWith(outcome, recorder, "Segment 2");
        EXPECT_THAT(outcome.problem.toStdString(), HasSubstr(c.difference));
        space.expectUntouched();
    }
}

TEST(BuiltinEngineFault, CancelStopsAndLeavesNothingBehind) {
    const Workspace space;
    const NumberedVideo video =
        MakeNumberedVideo(space.root.file(QStringLiteral("a.avi")), NumberedFormat::AviBFrames, 6);
    std::stop_source stop;
    RecordingObserver recorder;
    recorder.onProgress = [&](double fraction) {
        if (fraction > 0.3)
            stop.request_stop();
    };
    const ProductionOutcome outcome =
        Produce(space.request({segment(video.path, 0.3, 2.5), segment(video.path, 3.1, 2.5)}),
                recorder, stop.get_token());
    ASSERT_EQ(outcome.status, ProductionOutcome::Status::Cancelled)
        << recorder.lines.join(u'\n').toStdString();
    EXPECT_THAT(recorder.lines.mid(recorder.lines.size() - 2),
                ElementsAre(QString(), kCancelledLine));
    space.expectUntouched();
}

TEST(BuiltinEngineFault, AFullDiskIsAFailure) {
    const Workspace space;
    const NumberedVideo video =
        MakeNumberedVideo(space.root.file(QStringLiteral("a.avi")), NumberedFormat::Avi, 6);
    // No file of this process may grow past 64 KiB meanwhile, as on a full disk; writes
    // fail with EFBIG instead of a signal.
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    rlimit limited = saved;
    limited.rlim_cur = 64 * 1024;
    setrlimit(RLIMIT_FSIZE, &limited);
    RecordingObserver recorder;
    const ProductionOutcome outcome = Produce(space.request({segment(video.path, 0, 5)}), recorder);
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);
    expectFailedWith(outcome, recorder, "File too large");
    space.expectUntouched();
}

TEST(BuiltinEngineFault, ASourceCutShortWhileItIsReadIsAFailure) {
    const Workspace space;
    const NumberedVideo video =
        MakeNumberedVideo(space.root.file(QStringLiteral("a.avi")), NumberedFormat::Avi, 8);
    const qint64 size = QFileInfo(video.path).size();
    bool truncated = false;
    RecordingObserver recorder;
    recorder.onProgress = [&](double fraction) {
        if (!truncated && fraction > 0.05) {
            truncated = QFile::resize(video.path, size / 3);
            ASSERT_TRUE(truncated);
        }
    };
    const ProductionOutcome outcome =
        Produce(space.request({segment(video.path, 0.2, 7)}), recorder);
    ASSERT_TRUE(truncated);
    expectFailedWith(outcome, recorder, "may have been changed while it was read");
    space.expectUntouched();
}

// A picture to be made anew that its decoder finds damaged fails the production, which
// names it: the picture before it does not take its place unseen.
TEST(BuiltinEngineFault, ADamagedPictureToBeReencodedIsAFailureNamingIt) {
    const Workspace space;
    const QString path = makeAvi(
        space.root, QStringLiteral("a.mp4"),
        {"-c:v", "libx264", "-preset", "veryfast", "-g", "25", "-bf", "0", "-pix_fmt", "yuv420p"},
        "mp4", "aac");
    // The sixth picture's slices, from a third of its packet on, made noise.
    const QStringList probe{"-v",  "error",         "-select_streams",
                            "v:0", "-show_entries", "packet=pos,size",
                            "-of", "csv=p=0",       path};
    const ToolRun packets = RunTool(QStringLiteral("ffprobe"), probe);
    ASSERT_TRUE(packets.finished && packets.exitCode == 0) << packets.err.toStdString();
    const QList<QByteArray> sixth = packets.out.split('\n').value(5).trimmed().split(',');
    ASSERT_EQ(sixth.size(), 2) << packets.out.toStdString();
    const qint64 size = sixth[0].toLongLong(), at = sixth[1].toLongLong();
    ASSERT_GT(size, 30);
    QByteArray bytes = readAll(path);
    ASSERT_LE(at + size, bytes.size());
    for (qint64 i = at + size / 3; i < at + size; ++i)
        bytes[i] = char((i * 151 + 7) & 0xff);
    space.root.write(QStringLiteral("a.mp4"), bytes);

    RecordingObserver recorder;
    const ProductionOutcome outcome = Produce(space.request({segment(path, 0.1, 0.6)}), recorder);
    expectFailedWith(outcome, recorder, "the frame at 00:00:00.200, to be re-encoded, is damaged");
    space.expectUntouched();
}

// Written again in place while it is read, with the same bytes even: what the engine read
// may be of either version, so nothing replaces the output.
TEST(BuiltinEngineFault, ASourceRewrittenWhileItIsReadIsAFailure) {
    const Workspace space;
    const NumberedVideo video =
        MakeNumberedVideo(space.root.file(QStringLiteral("a.avi")), NumberedFormat::Avi, 8);
    bool rewritten = false;
    RecordingObserver recorder;
    recorder.onProgress = [&](double fraction) {
        if (rewritten || fraction <= 0.05)
            return;
        QFile file(video.path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        const QByteArray bytes = file.readAll();
        ASSERT_TRUE(file.seek(0));
        ASSERT_EQ(file.write(bytes), bytes.size());
        rewritten = true;
    };
    const ProductionOutcome outcome =
        Produce(space.request({segment(video.path, 0.2, 7)}), recorder);
    ASSERT_TRUE(rewritten);
    expectFailedWith(outcome, recorder,
                     "The source " + video.path.toStdString() +
                         " changed while it was read; the output was not written.");
    space.expectUntouched();
}

// Codecs the engine does not re-encode: intra-only ones are copied at any frame, exactly;
// others start at the keyframe at or before the mark, keep every marked frame and say so.
TEST(BuiltinEngineFallback, IntraOnlyIsExactAndOthersStartAtAKeyframe) {
    const Workspace space;
    const QString mjpeg =
        makeAvi(space.root, QStringLiteral("mjpeg.avi"), {"-c:v", "mjpeg", "-q:v", "3"});
    const QString h264 =
        makeAvi(space.root, QStringLiteral("h264.avi"),
                {"-c:v", "libx264", "-bf", "0", "-g", "25", "-pix_fmt", "yuv420p"});
    struct Row {
        QString path;
        bool exact;
        double firstFrame; // expected time of the first frame written
        int frames;
    };
    const Row rows[] = {
        {mjpeg, true, 1.28, 25},
        // The keyframe before 1.28 s is at 1.00 s: 7 frames of lead-in.
        {h264, false, 1.0, 32},
        // HEVC in 4:4:4, a range extensions profile: the engine matches Main and Main 10
        // only.
        {makeAvi(space.root, QStringLiteral("hevc444.mkv"),
                 {"-c:v", "libx265", "-pix_fmt", "yuv444p", "-x265-params",
                  "keyint=25:min-keyint=25:scenecut=0:bframes=0:log-level=error"},
                 "matroska", "aac"),
         false, 1.0, 32},
        // Interlaced H.264 with open GOPs: the stretch cannot yet be placed before a
        // recovery point that is not an IDR picture; told by the stream itself, whether the
        // container says top field first or (as Matroska files often do) progressive.
        {makeAvi(space.root, QStringLiteral("interlaced-open-gop.mkv"),
                 {"-c:v", "libx264", "-flags", "+ildct+ilme", "-field_order", "tt", "-bf", "3",
                  "-pix_fmt", "yuv420p", "-x264-params",
                  "keyint=25:min-keyint=25:scenecut=0:open-gop=1:tff=1"},
                 "matroska", "aac"),
         false, 1.0, 32},
        {makeAvi(space.root, QStringLiteral("interlaced-open-gop-said-progressive.mkv"),
                 {"-c:v", "libx264", "-flags", "+ildct+ilme", "-bf", "3", "-pix_fmt", "yuv420p",
                  "-x264-params", "keyint=25:min-keyint=25:scenecut=0:open-gop=1:tff=1"},
                 "matroska", "aac"),
         false, 1.0, 32},
        {makeAvi(space.root, QStringLiteral("vp9.webm"),
                 {"-c:v", "libvpx-vp9", "-g", "25", "-keyint_min", "25", "-deadline", "realtime",
                  "-cpu-used", "8"},
                 "webm", "libopus"),
         false, 1.0, 32},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path.toStdString());
        const ProductionPlan plan =
            PlanProduction(space.request({segment(row.path, 1.28, 1)}), ProductionEngine::Builtin);
        ASSERT_TRUE(plan.problem.isEmpty()) << plan.problem.toStdString();
        ASSERT_EQ(plan.segments.size(), 1);
        const SegmentPlan& planned = plan.segments.first();
        // Matroska and WebM files made here start their picture a little after the file.
        const ToolRun start =
            RunTool(QStringLiteral("ffprobe"),
                    {"-v", "error", "-show_entries", "format=start_time", "-select_streams", "v:0",
                     "-show_entries", "stream=start_time", "-of", "default=nw=1:nk=1", row.path});
        const QList<QByteArray> starts = start.out.trimmed().split('\n');
        ASSERT_EQ(starts.size(), 2) << start.out.toStdString();
        const double offset = starts[0].toDouble() - starts[1].toDouble();
        // Whole frames from the keyframe to the frame on screen at the mark.
        const auto leadIn = [&](double shift) {
            return std::floor((1.28 - row.firstFrame - shift) / 0.04 + 1e-6) * 0.04;
        };
        EXPECT_EQ(planned.exact, row.exact);
        EXPECT_NEAR(planned.firstFrameTime, row.firstFrame + offset, 0.001);
        EXPECT_EQ(planned.framesCopied + planned.framesReencoded, row.frames);
        EXPECT_EQ(planned.framesReencoded, 0);
        if (!row.exact) {
            EXPECT_THAT(planned.note.toStdString(),
                        HasSubstr(QStringLiteral("Segment 1: starts %1 s early, at a keyframe")
                                      .arg(leadIn(offset), 0, 'f', 2)
                                      .toStdString()));
        }

        RecordingObserver recorder;
        const ProductionOutcome outcome =
            Produce(space.request({segment(row.path, 1.28, 1)}), recorder);
        ASSERT_EQ(outcome.status, ProductionOutcome::Status::Succeeded)
            << recorder.lines.join(u'\n').toStdString();
        if (!row.exact) {
            EXPECT_TRUE(recorder.lines.contains(planned.note));
        }
        const ToolRun probe =
            RunTool(QStringLiteral("ffprobe"),
                    {"-v", "error", "-select_streams", "v", "-count_packets", "-show_entries",
                     "stream=nb_read_packets", "-of", "default=nw=1:nk=1", outcome.output});
        EXPECT_EQ(probe.out.trimmed().toInt(), row.frames);
        QFile::remove(outcome.output);
    }
}

} // namespace
} // namespace korvane::test
