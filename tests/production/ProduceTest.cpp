// Production end to end: small videos made by ffmpeg, cut and joined by the
// real encoder (or by a stand-in that fails on purpose), outputs read back
// with libavformat.
#include "ProduceFixtures.h"
#include "ProduceTestSupport.h"
#include "QtPrinters.h"
#include "media/MediaProbe.h"
#include "production/Production.h"
#include "project/TimeCode.h"
#include "support/NumberedVideos.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <numeric>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <tuple>

#include <sys/stat.h>
#include <unistd.h>

namespace korvane {
namespace {

using test::FolderEntries;
using test::Media;
using test::RecordingObserver;
using testing::Contains;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;
using Status = ProductionOutcome::Status;

// A cut begins at the keyframe at or before its start mark and lasts to its
// end mark; the test videos have a keyframe about every 0.48 s.
constexpr double kCutSlack = 0.15;

using test::KeyframeLeadIn;
using test::LeadInLines;

ProductionSegment Segment(const QString& path, const char* start, const char* duration) {
    return {path, TimeCode::read(QString::fromUtf8(start)).time(),
            TimeCode::read(QString::fromUtf8(duration)).time()};
}

// A temporary folder for the segment files and an output folder, both empty.
class Workspace {
public:
    explicit Workspace(const QString& tempName = QStringLiteral("temp"),
                       const QString& outName = QStringLiteral("out"))
        : temp(root.file(tempName)), out(root.file(outName)) {
        QDir().mkpath(temp);
        QDir().mkpath(out);
    }

    ProductionRequest request(const QList<ProductionSegment>& segments, const QString& outputName,
                              const QString& encoder = Media().mencoder) const {
        ProductionRequest request;
        request.encoder = encoder;
        request.segments = segments;
        request.acceptedOutputPath = out + u'/' + outputName;
        request.tempFolder = temp;
        return request;
    }

    test::TempDir root;
    QString temp;
    QString out;
};

std::string Describe(const ProductionOutcome& outcome, const RecordingObserver& observer) {
    return "lines: " + observer.lines.join(QStringLiteral(" | ")).toStdString() +
           "; error: " + outcome.errorMessage.toStdString();
}

bool HasAudio(const PacketScan& scan) {
    return std::any_of(scan.streams.begin(), scan.streams.end(), [](const StreamScan& stream) {
        return stream.type == StreamType::Audio && stream.packets > 0;
    });
}

// The output is a readable video of the expected container and codec with
// sound, no empty (duplicated) video frames, and about the expected length.
void ExpectVideo(const QString& path, const QString& format, const QString& videoCodec,
                 double seconds) {
    SCOPED_TRACE(path.toStdString());
    const ProbeResult probe = ProbeFile(path);
    ASSERT_TRUE(probe.ok()) << probe.error.toStdString();
    EXPECT_EQ(probe.info->format, format);
    EXPECT_EQ(probe.info->width, 160);
    EXPECT_EQ(probe.info->height, 120);
    EXPECT_EQ(probe.info->streams.value(probe.info->videoStream).codec, videoCodec);

    const PacketScan scan = ScanPackets(path);
    ASSERT_TRUE(scan.ok()) << scan.error.toStdString();
    EXPECT_GT(scan.videoPackets, 0);
    EXPECT_EQ(scan.zeroSizeVideoPackets, 0);
    EXPECT_NEAR(scan.videoDuration, seconds, kCutSlack);
    EXPECT_TRUE(HasAudio(scan));
}

double PartsDuration(const ProductionOutcome& outcome) {
    return std::accumulate(
        outcome.segments.begin(), outcome.segments.end(), 0.0,
        [](double sum, const SegmentCheck& check) { return sum + check.duration; });
}

TEST(Produce, OneSegmentGivesAVerifiedAvi) {
    const Workspace space;
    RecordingObserver observer;
    const ProductionOutcome outcome =
        Produce(space.request({Segment(Media().avi, "00:00:01.000", "00:00:02.000")}, "film.avi"),
                observer);
    ASSERT_EQ(outcome.status, Status::Succeeded) << Describe(outcome, observer);

    EXPECT_EQ(outcome.output, space.out + QStringLiteral("/film.avi"));
    const double leadIn = KeyframeLeadIn(Media().avi, 1.0);
    ExpectVideo(outcome.output, QStringLiteral("avi"), QStringLiteral("mpeg4"), 2.0 + leadIn);
    ASSERT_EQ(outcome.segments.size(), 1);
    const SegmentCheck& check = outcome.segments.first();
    EXPECT_TRUE(check.ok) << check.problem.toStdString();
    EXPECT_EQ(check.number, 1);
    EXPECT_EQ(check.source, Media().avi);
    EXPECT_NEAR(check.duration, 2.0 + leadIn, kCutSlack);
    EXPECT_NEAR(double(check.videoFrames), 50 + leadIn * 25, 1); // 25 fps
    EXPECT_EQ(check.emptyVideoFrames, 0);
    EXPECT_TRUE(check.hasAudio);
    EXPECT_NEAR(outcome.outputDuration, check.duration, 0.1);

    EXPECT_THAT(FolderEntries(space.temp), IsEmpty());
    EXPECT_THAT(FolderEntries(space.out), ElementsAre(QStringLiteral("film.avi")));
}

TEST(Produce, ThreeSegmentsJoinInOrderWithMessagesAndProgress) {
    const Workspace space;
    RecordingObserver observer;
    const ProductionOutcome outcome =
        Produce(space.request({Segment(Media().avi, "00:00:00.600", "00:00:02.000"),
                               Segment(Media().avi, "00:00:02.500", "00:00:01.500"),
                               Segment(Media().avi, "00:00:04.000", "00:00:01.500")},
                              "film.avi"),
                observer);
    ASSERT_EQ(outcome.status, Status::Succeeded) << Describe(outcome, observer);

    const double leadIns[] = {KeyframeLeadIn(Media().avi, 0.6), KeyframeLeadIn(Media().avi, 2.5),
                              KeyframeLeadIn(Media().avi, 4.0)};
    EXPECT_EQ(observer.clears, 1);
    const QStringList lines =
        QStringList{QStringLiteral("Preparing 3 Segments, Please Wait...")} +
        LeadInLines(1, leadIns[0]) + LeadInLines(2, leadIns[1]) + LeadInLines(3, leadIns[2]) +
        QStringList{QStringLiteral("Writing Output File, Please Wait..."), QString(), kSuccessLine};
    EXPECT_EQ(observer.lines, lines);

    ASSERT_FALSE(observer.fractions.empty());
    EXPECT_EQ(observer.fractions.front(), 0.0);
    EXPECT_EQ(observer.fractions.back(), 1.0);
    EXPECT_TRUE(std::is_sorted(observer.fractions.begin(), observer.fractions.end()));
    // Each run reports more than its end: the encoder's status lines are read.
    EXPECT_GT(observer.fractions.size(), 6u);

    ASSERT_EQ(outcome.segments.size(), 3);
    for (const SegmentCheck& check : outcome.segments) {
        EXPECT_TRUE(check.ok) << check.number << ": " << check.problem.toStdString();
        EXPECT_EQ(check.emptyVideoFrames, 0) << check.number;
        EXPECT_TRUE(check.hasAudio) << check.number;
    }
    EXPECT_NEAR(outcome.segments[0].duration, 2.0 + leadIns[0], kCutSlack);
    EXPECT_NEAR(outcome.segments[1].duration, 1.5 + leadIns[1], kCutSlack);
    EXPECT_NEAR(outcome.segments[2].duration, 1.5 + leadIns[2], kCutSlack);
    EXPECT_NEAR(outcome.outputDuration, PartsDuration(outcome), 0.1);
    ExpectVideo(outcome.output, QStringLiteral("avi"), QStringLiteral("mpeg4"),
                5.0 + leadIns[0] + leadIns[1] + leadIns[2]);

    // Sound runs the whole length of the picture, through every seam.
    const PacketScan scan = ScanPackets(outcome.output);
    for (const StreamScan& stream : scan.streams) {
        if (stream.type == StreamType::Audio) {
            EXPECT_NEAR(stream.duration, scan.videoDuration, 0.2);
        }
    }

    EXPECT_THAT(FolderEntries(space.temp), IsEmpty());
    EXPECT_THAT(FolderEntries(space.out), ElementsAre(QStringLiteral("film.avi")));
}

// The same cut as the second segment above, without "-mc 0": the encoder pads
// it with empty frames, which the check above would have seen.
TEST(Produce, TheEncoderPadsCutsWithEmptyFramesUnlessToldNotTo) {
    const Workspace space;
    const QString cut = space.out + QStringLiteral("/padded.avi");
    const test::ToolRun run = test::RunTool(
        Media().mencoder,
        {QStringLiteral("-noconfig"), QStringLiteral("all"), Media().avi, QStringLiteral("-ss"),
         QStringLiteral("00:00:02.500"), QStringLiteral("-endpos"), QStringLiteral("1.5"),
         QStringLiteral("-o"), cut, QStringLiteral("-ovc"), QStringLiteral("copy"),
         QStringLiteral("-oac"), QStringLiteral("copy")});
    ASSERT_TRUE(run.finished && run.exitCode == 0);
    const PacketScan scan = ScanPackets(cut);
    ASSERT_TRUE(scan.ok()) << scan.error.toStdString();
    EXPECT_GT(scan.zeroSizeVideoPackets, 0);
}

TEST(Produce, Mpeg1SegmentsGiveAnMpegProgramStreamNamedMpg) {
    const Workspace space;
    RecordingObserver observer;
    const ProductionOutcome outcome =
        Produce(space.request({Segment(Media().mpg, "00:00:02.000", "00:00:01.500")}, "film.avi"),
                observer);
    ASSERT_EQ(outcome.status, Status::Succeeded) << Describe(outcome, observer);

    EXPECT_EQ(outcome.output, space.out + QStringLiteral("/film.mpg"));
    EXPECT_THAT(FolderEntries(space.out), ElementsAre(QStringLiteral("film.mpg")));
    // An MPEG program stream opens with a pack header.
    EXPECT_EQ(test::readAll(outcome.output).left(4), QByteArray("\x00\x00\x01\xba", 4));
    ExpectVideo(outcome.output, QStringLiteral("mpeg"), QStringLiteral("mpeg1video"),
                outcome.outputDuration);
    // MEncoder may begin a program stream's cut a keyframe before the one aimed at.
    ASSERT_EQ(outcome.plan.size(), 1);
    const double asked = 1.5 + outcome.plan[0].leadIn;
    EXPECT_GE(outcome.outputDuration, asked - 0.2);
    EXPECT_LE(outcome.outputDuration, asked + 0.48 + 0.2);
    EXPECT_THAT(FolderEntries(space.temp), IsEmpty());
}

// A numbered MPEG-1 program stream of 16 s with MP2 sound and a keyframe every 12 pictures.
constexpr int kMpeg1Gop = 12;
test::NumberedVideo Gop12Mpeg1(const Workspace& space) {
    test::NumberedCoding coding;
    coding.gop = kMpeg1Gop;
    coding.sceneCuts = false;
    return test::MakeNumberedVideo(space.root.file(QStringLiteral("gop12.mpg")),
                                   test::NumberedFormat::Mpeg1, 16, {}, coding);
}

// Each MPEG-1 cut of MEncoder's begins with pictures from before its keyframe, and with
// B-pictures shown before it that refer to the GOP before. Joined after another cut they were
// decoded against that cut's pictures and came out damaged (blocks of the picture before over
// the next); each part now starts at its keyframe. The join holds, at every seam, the
// pictures from a keyframe on, each with its own number, and every marked one.
TEST(Produce, Mpeg1JoinHoldsEveryMarkedFrameOfEachCutCleanly) {
    const Workspace space;
    const test::NumberedVideo video = Gop12Mpeg1(space);
    ASSERT_FALSE(video.path.isEmpty());
    const QString output = space.root.write(QStringLiteral("out/film.mpg"), "precious");
    RecordingObserver observer;
    const ProductionOutcome outcome =
        Produce(space.request({Segment(video.path, "00:00:03.000", "00:00:02.000"),
                               Segment(video.path, "00:00:10.000", "00:00:02.000"),
                               Segment(video.path, "00:00:06.500", "00:00:01.500")},
                              "film.mpg"),
                observer);
    ASSERT_EQ(outcome.status, Status::Succeeded) << Describe(outcome, observer);
    EXPECT_EQ(outcome.output, output);
    const QList<int> shown = test::DecodedNumbers(outcome.output);
    QStringList numbers;
    for (const int n : shown)
        numbers.append(QString::number(n));
    SCOPED_TRACE(numbers.join(u' ').toStdString());
    // Each cut: from a keyframe at or before its start mark (MEncoder may take one earlier),
    // every picture in order up to its end mark; after that, a few for its last B-frames.
    const double marks[][2] = {{3.0, 5.0}, {10.0, 12.0}, {6.5, 8.0}};
    qsizetype at = 0;
    for (const auto& [start, end] : marks) {
        SCOPED_TRACE(testing::Message() << "the cut from " << start << " s");
        const int first = video.frameAt(start);
        const int last = video.frameAt(end - 0.001);
        while (at < shown.size() &&
               !(shown[at] % kMpeg1Gop == 0 && shown[at] <= first &&
                 shown[at] > first - 2 * kMpeg1Gop && (at == 0 || shown[at] != shown[at - 1] + 1)))
            ++at;
        ASSERT_LT(at, shown.size()) << "no keyframe begins it";
        for (int n = shown[at]; n <= last; ++n, ++at) {
            ASSERT_LT(at, shown.size());
            ASSERT_EQ(shown[at], n) << "at picture " << at << " of the output";
        }
    }
    EXPECT_THAT(FolderEntries(space.out), ElementsAre(QStringLiteral("film.mpg")));
    EXPECT_THAT(FolderEntries(space.temp), IsEmpty());
}

// The encoder's own MPEG demuxer writes no frames for a cut in the second
// half of this variable-rate program stream; the cut is made again with
// libavformat's, which hangs at the end of the file until it is stopped.
TEST(Produce, Mpeg1CutsLateInTheFileAndToItsEnd) {
    const Workspace space;
    RecordingObserver observer;
    const ProductionOutcome outcome =
        Produce(space.request({Segment(Media().mpg, "00:00:06.000", "00:00:01.000"),
                               Segment(Media().mpg, "00:00:09.000", "00:00:01.000")},
                              "late.mpg"),
                observer);
    ASSERT_EQ(outcome.status, Status::Succeeded) << Describe(outcome, observer);
    ASSERT_EQ(outcome.segments.size(), 2);
    ASSERT_EQ(outcome.plan.size(), 2);
    // Each cut holds its lead-in and the marked second, perhaps from a keyframe
    // earlier (MEncoder seeks by bytes), with a few frames after it for the
    // B-frames before the end mark.
    for (const SegmentCheck& check : outcome.segments) {
        const double asked = 1.0 + outcome.plan[check.number - 1].leadIn;
        EXPECT_GE(check.duration, asked - 0.2) << check.number;
        EXPECT_LE(check.duration, asked + 0.48 + 0.2) << check.number;
        EXPECT_TRUE(check.ok) << check.problem.toStdString();
    }
    EXPECT_THAT(FolderEntries(space.temp), IsEmpty());
}

// Cuts of an MPEG-1 file with MP2 sound and a keyframe every 12 frames, one of them late in
// the file, each hold every marked frame, in order. (Joined from AVI parts, MEncoder lost a
// picture in ten of the first and showed the rest out of order.) Their join: see
// Mpeg1JoinHoldsEveryMarkedFrameOfEachCutCleanly.
TEST(Produce, Mpeg1CutsWithAShortGopHoldEveryMarkedFrame) {
    const Workspace space;
    const test::NumberedVideo video = Gop12Mpeg1(space);
    ASSERT_FALSE(video.path.isEmpty());
    // The frames shown from each start mark to its end mark.
    const auto marked = [&](double start, double end) {
        QList<int> frames;
        for (const int n : video.frames)
            if (video.timeOf(n) >= video.timeOf(video.frameAt(start)) - 1e-6 &&
                video.timeOf(n) < end - 0.0005)
                frames.append(n);
        return frames;
    };
    for (const auto& [start, end, startText, durationText] :
         {std::tuple{3.0, 7.0, "00:00:03.000", "00:00:04.000"},
          std::tuple{10.0, 13.0, "00:00:10.000", "00:00:03.000"}}) {
        SCOPED_TRACE(testing::Message() << "from " << start << " s");
        RecordingObserver observer;
        const ProductionOutcome outcome = Produce(
            space.request({Segment(video.path, startText, durationText)}, "gop12.mpg"), observer);
        ASSERT_EQ(outcome.status, Status::Succeeded) << Describe(outcome, observer);
        const QList<int> shown = test::DecodedNumbers(outcome.output);
        const QList<int> frames = marked(start, end);
        ASSERT_FALSE(frames.isEmpty());
        const auto first = std::find(shown.begin(), shown.end(), frames.first());
        ASSERT_NE(first, shown.end()) << testing::PrintToString(shown);
        ASSERT_GE(shown.end() - first, frames.size()) << testing::PrintToString(shown);
        EXPECT_EQ(QList<int>(first, first + frames.size()), frames)
            << testing::PrintToString(shown);
    }
}

// MEncoder reads the sources once per cut: one rewritten between two cuts gives an output
// of two versions, which never replaces the file there.
TEST(Produce, ASourceChangedBetweenCutsFailsAndKeepsTheOutput) {
    const Workspace space;
    const QString source = space.root.file(QStringLiteral("clip.avi"));
    ASSERT_TRUE(QFile::copy(Media().avi, source));
    const QString output = space.out + QStringLiteral("/film.avi");
    {
        QFile existing(output);
        ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
        existing.write("precious");
    }
    bool rewritten = false;
    RecordingObserver observer;
    observer.onProgress = [&](double fraction) {
        // After the first of two cuts and the join: a third of the way.
        if (rewritten || fraction < 0.3)
            return;
        QFile file(source);
        ASSERT_TRUE(file.open(QIODevice::Append));
        ASSERT_EQ(file.write(QByteArray(1000, '\0')), 1000);
        rewritten = true;
    };
    const ProductionOutcome outcome =
        Produce(space.request({Segment(source, "00:00:00.000", "00:00:01.000"),
                               Segment(source, "00:00:02.000", "00:00:01.000")},
                              "film.avi"),
                observer);
    ASSERT_TRUE(rewritten);
    ASSERT_EQ(outcome.status, Status::Failed) << Describe(outcome, observer);
    EXPECT_EQ(outcome.problem, QStringLiteral("The source %1 changed while it was read; the "
                                              "output was not written.")
                                   .arg(source));
    EXPECT_EQ(test::readAll(output), QByteArray("precious"));
    EXPECT_THAT(FolderEntries(space.out), ElementsAre(QStringLiteral("film.avi")));
    EXPECT_THAT(FolderEntries(space.temp), IsEmpty());
}

// What MEncoder cannot cut is refused before it runs, whatever the file's name, with the
// engine that can: a transport stream, and an MPEG-2 program stream as a DVD holds it.
TEST(Produce, MEncoderRefusesContainersItCannotCut) {
    struct Case {
        const char* name;
        QStringList format;
        const char* problem;
    };
    const Case cases[] = {
        {"broadcast.mpg",
         {"-c:v", "mpeg2video", "-c:a", "mp2", "-f", "mpegts"},
         "MEncoder cannot cut an MPEG transport stream; choose the built-in engine to cut it."},
        {"dvd.mpg",
         {"-c:v", "mpeg2video", "-c:a", "mp2", "-f", "vob"},
         "MEncoder cannot cut an MPEG-2 program stream (a DVD's VOB) exactly; choose the "
         "built-in engine to cut it."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Workspace space;
        const QString source = space.root.file(QString::fromUtf8(c.name));
        QStringList arguments{"-v",       "error",
                              "-nostdin", "-y",
                              "-f",       "lavfi",
                              "-t",       "3",
                              "-i",       "testsrc=size=160x120:rate=25",
                              "-f",       "lavfi",
                              "-t",       "3",
                              "-i",       "sine=frequency=440:sample_rate=44100"};
        arguments << c.format << source;
        const test::ToolRun made = test::RunTool(QStringLiteral("ffmpeg"), arguments);
        ASSERT_TRUE(made.finished && made.exitCode == 0) << made.err.toStdString();
        // An encoder that would fail if it were run: the refusal comes first.
        ProductionRequest request =
            space.request({Segment(source, "00:00:01.000", "00:00:01.000")}, "cut.mpg",
                          Media().fakeEncoder(QStringLiteral("cut-exit3")));
        const QString expected =
            QStringLiteral("Segment 1 of 1, %1: %2").arg(source, QString::fromUtf8(c.problem));
        EXPECT_EQ(PlanProduction(request, ProductionEngine::MEncoder).problem, expected);
        RecordingObserver observer;
        const ProductionOutcome outcome = Produce(request, observer);
        ASSERT_EQ(outcome.status, Status::Failed) << Describe(outcome, observer);
        EXPECT_EQ(outcome.problem, expected);
        EXPECT_THAT(FolderEntries(space.out), IsEmpty());
        EXPECT_THAT(FolderEntries(space.temp), IsEmpty());
        // The built-in engine takes the same file.
        request.engine = ProductionEngine::Builtin;
        EXPECT_EQ(PlanProduction(request, ProductionEngine::Builtin).problem, QString());
    }
}

// Names a shell or an option parser would act on reach the encoder as they
// are; the one starting with '-' is given relative to the current folder.
TEST(Produce, AwkwardNamesInEveryPlace) {
    const Workspace space(QStringLiteral("temp folder with spaces"),
                          QStringLiteral("out $HOME `x` \"q\""));
    const QStringList names = {
        QStringLiteral("with space.avi"),      QStringLiteral("quote\"d.avi"),
        QStringLiteral("$HOME and $(id).avi"), QStringLiteral("back`tick`.avi"),
        QStringLiteral("ünïcødé 映像.avi"),    QStringLiteral("-dash.avi"),
    };
    QList<ProductionSegment> segments;
    for (const QString& name : names) {
        const QString copy = space.root.file(name);
        ASSERT_TRUE(QFile::copy(Media().avi, copy)) << name.toStdString();
        segments.append(
            Segment(name.startsWith(u'-') ? name : copy, "00:00:01.000", "00:00:01.000"));
    }

    RecordingObserver observer;
    ProductionOutcome outcome;
    {
        const test::CurrentDirectory cwd(space.root.path());
        outcome = Produce(space.request(segments, QStringLiteral("-film \"$1\" ü.avi")), observer);
    }
    ASSERT_EQ(outcome.status, Status::Succeeded) << Describe(outcome, observer);
    EXPECT_EQ(outcome.output, space.out + QStringLiteral("/-film \"$1\" ü.avi"));
    ExpectVideo(outcome.output, QStringLiteral("avi"), QStringLiteral("mpeg4"),
                PartsDuration(outcome));
    EXPECT_NEAR(PartsDuration(outcome), 6.0, 6 * kCutSlack);
    ASSERT_EQ(outcome.segments.size(), names.size());
    EXPECT_EQ(outcome.segments.last().source, QStringLiteral("-dash.avi"));
    EXPECT_THAT(FolderEntries(space.temp), IsEmpty());
    EXPECT_THAT(FolderEntries(space.out), ElementsAre(QStringLiteral("-film \"$1\" ü.avi")));
}

// A cut to the end of such a source holds more sound than picture, which its
// header tells truthfully; that is no sign of a cut left incomplete.
TEST(Produce, SoundOutlastingThePictureIsNotTakenForAnIncompleteCut) {
    const Workspace space;
    RecordingObserver observer;
    const ProductionOutcome outcome = Produce(
        space.request({Segment(Media().longSound, "00:00:01.000", "00:00:10.000")}, "film.avi"),
        observer);
    ASSERT_EQ(outcome.status, Status::Succeeded) << Describe(outcome, observer);
    ASSERT_EQ(outcome.segments.size(), 1);
    EXPECT_NEAR(outcome.segments.first().duration, 2.0, kCutSlack);
    const PacketScan cut = ScanPackets(outcome.output);
    ASSERT_TRUE(cut.ok()) << cut.error.toStdString();
    EXPECT_TRUE(HasAudio(cut));
}

mode_t Mode(const QString& path) {
    struct stat status {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return 0;
    return status.st_mode & 07777;
}

// The joined file is made private (0600) beside the output; the file that
// replaces the user's keeps its mode, a new one gets the user's default.
TEST(Produce, OutputGetsTheModeOfTheFileItReplacesOrTheUsersDefault) {
    const Workspace space;
    const QString existing = space.root.write(QStringLiteral("out/old.avi"), "old");
    ASSERT_EQ(::chmod(QFile::encodeName(existing).constData(), 0640), 0);
    const mode_t mask = ::umask(0);
    ::umask(mask);

    for (const QString& name : {QStringLiteral("old.avi"), QStringLiteral("new.avi")}) {
        SCOPED_TRACE(name.toStdString());
        RecordingObserver observer;
        const ProductionOutcome outcome = Produce(
            space.request({Segment(Media().avi, "00:00:01.000", "00:00:00.500")}, name), observer);
        ASSERT_EQ(outcome.status, Status::Succeeded) << Describe(outcome, observer);
        EXPECT_TRUE(ProbeFile(outcome.output).ok());
        EXPECT_EQ(Mode(outcome.output),
                  name == QStringLiteral("old.avi") ? mode_t(0640) : (0666 & ~mask));
    }
}

enum class Source { Avi, Noise };

struct FaultCase {
    const char* name;
    QList<std::tuple<Source, const char*, const char*>> segments;
    const char* encoder; // a stand-in's mode; "" the real encoder; "missing" none there
    Status status;
    const char* message; // part of the problem (Failed) or of the error (Error)
};

void PrintTo(const FaultCase& c, std::ostream* out) {
    *out << c.name;
}

class ProduceFault : public testing::TestWithParam<FaultCase> {};

// Every failure ends in its own clear line, removes every temporary file and
// leaves the file the user chose to replace as it was.
TEST_P(ProduceFault, EndsCleanlyAndKeepsTheExistingOutput) {
    const FaultCase& c = GetParam();
    const Workspace space;
    const QString output = space.root.write(QStringLiteral("out/film.avi"), "precious");

    QList<ProductionSegment> segments;
    for (const auto& [source, start, duration] : c.segments)
        segments.append(
            Segment(source == Source::Avi ? Media().avi : Media().noise, start, duration));
    QString encoder = Media().mencoder;
    if (QLatin1String(c.encoder) == QLatin1String("missing"))
        encoder = space.root.file(QStringLiteral("no such folder/mencoder"));
    else if (*c.encoder != '\0')
        encoder = Media().fakeEncoder(QString::fromUtf8(c.encoder));

    RecordingObserver observer;
    const ProductionOutcome outcome =
        Produce(space.request(segments, QStringLiteral("film.avi"), encoder), observer);

    ASSERT_EQ(outcome.status, c.status) << Describe(outcome, observer);
    EXPECT_THAT(observer.lines, Not(Contains(kSuccessLine)));
    if (c.status == Status::Failed) {
        EXPECT_THAT(outcome.problem.toStdString(), HasSubstr(c.message));
        ASSERT_GE(observer.lines.size(), 3);
        EXPECT_THAT(observer.lines.mid(observer.lines.size() - 3),
                    ElementsAre(outcome.problem, QString(), kErrorLine));
    } else {
        EXPECT_THAT(outcome.errorMessage.toStdString(), HasSubstr(c.message));
        // The pane ends with the outcome, as after a failure.
        ASSERT_GE(observer.lines.size(), 3);
        EXPECT_THAT(observer.lines.mid(observer.lines.size() - 3),
                    ElementsAre(outcome.errorMessage, QString(), kErrorLine));
    }

    EXPECT_THAT(FolderEntries(space.temp), IsEmpty());
    EXPECT_THAT(FolderEntries(space.out), ElementsAre(QStringLiteral("film.avi")));
    EXPECT_EQ(test::readAll(output), QByteArray("precious"));
}

const auto kGood = std::make_tuple(Source::Avi, "00:00:01.000", "00:00:01.000");

INSTANTIATE_TEST_SUITE_P(
    Cases, ProduceFault,
    testing::Values(
        FaultCase{"not_a_video",
                  {{Source::Noise, "00:00:00.000", "00:00:01.000"}},
                  "",
                  Status::Failed,
                  "Segment 1 of 1"},
        FaultCase{"start_past_the_end",
                  {{Source::Avi, "00:00:30.000", "00:00:01.000"}},
                  "",
                  Status::Failed,
                  "before the segment's start at 30.00 s"},
        FaultCase{"second_segment_past_the_end",
                  {kGood, {Source::Avi, "00:01:00.000", "00:00:01.000"}},
                  "",
                  Status::Failed,
                  "Segment 2 of 2"},
        FaultCase{"encoder_missing", {kGood}, "missing", Status::Error, "代码：2."},
        FaultCase{
            "encoder_killed_in_a_cut", {kGood}, "cut-kill", Status::Failed, "killed by signal 9"},
        FaultCase{
            "encoder_fails_a_cut", {kGood, kGood}, "cut-exit3", Status::Failed, "exit code 3"},
        FaultCase{"encoder_killed_in_the_join",
                  {kGood, kGood},
                  "join-kill",
                  Status::Failed,
                  "Joining failed: the encoder was killed by signal 9"},
        FaultCase{"join_fails",
                  {kGood},
                  "join-exit3",
                  Status::Failed,
                  "Joining failed: the encoder failed with exit code 3"},
        FaultCase{"join_writes_no_video",
                  {kGood, kGood},
                  "join-garbage",
                  Status::Failed,
                  "Joining failed"},
        FaultCase{"disk_full_in_a_cut",
                  {{Source::Avi, "00:00:00.000", "00:00:05.500"}},
                  "cut-fsize",
                  Status::Failed,
                  "the cut is incomplete"},
        FaultCase{"disk_full_in_the_join",
                  {{Source::Avi, "00:00:00.000", "00:00:02.500"},
                   {Source::Avi, "00:00:03.000", "00:00:02.500"}},
                  "join-fsize",
                  Status::Failed,
                  "Joining failed: the output holds"}),
    [](const testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

// An encoder that has hung is stopped once it has shown no sign of work for the
// idle limit, and the pane says so; one copying its cut slowly onto a disk,
// silent far longer than the limit, is left to finish.
TEST(Produce, OnlyAnIdleEncoderIsStopped) {
    const QString idleLine = QStringLiteral("The encoder showed no activity for");
    for (const char* mode : {"cut-throttle", "cut-sleep"}) {
        SCOPED_TRACE(mode);
        const bool hangs = QLatin1String(mode) == QLatin1String("cut-sleep");
        const Workspace space;
        ProductionRequest request =
            space.request({Segment(Media().avi, "00:00:01.000", "00:00:01.000")}, "film.avi",
                          Media().fakeEncoder(QString::fromUtf8(mode)));
        // Long enough for the real encoder's join to start on a busy machine; the
        // stand-in's silent copy takes twice as long.
        request.encoderIdleLimit = std::chrono::milliseconds(2000);
        RecordingObserver observer;
        const ProductionOutcome outcome = Produce(request, observer);

        const bool saidIdle =
            std::any_of(observer.lines.begin(), observer.lines.end(),
                        [&](const QString& line) { return line.startsWith(idleLine); });
        EXPECT_EQ(saidIdle, hangs) << Describe(outcome, observer);
        // The hung stand-in wrote no video, which the checks then find.
        EXPECT_EQ(outcome.status, hangs ? Status::Failed : Status::Succeeded)
            << Describe(outcome, observer);
        EXPECT_THAT(FolderEntries(space.temp), IsEmpty());
    }
}

TEST(Produce, AnUnusableOutputFolderIsFoundBeforeAnyCut) {
    const Workspace space;
    const QString file = space.root.write(QStringLiteral("file.txt"), "x");
    const QString missing = space.root.file(QStringLiteral("missing"));
    const std::pair<QString, QString> cases[] = {
        {file, QStringLiteral("The output file's folder %1 is not a folder.").arg(file)},
        {missing, QStringLiteral("The output file's folder %1 does not exist.").arg(missing)},
    };
    for (const auto& [folder, problem] : cases) {
        SCOPED_TRACE(folder.toStdString());
        ProductionRequest request =
            space.request({Segment(Media().avi, "00:00:01.000", "00:00:01.000")}, QString());
        request.acceptedOutputPath = folder + QStringLiteral("/film.avi");
        RecordingObserver observer;
        const ProductionOutcome outcome = Produce(request, observer);
        ASSERT_EQ(outcome.status, Status::Failed) << Describe(outcome, observer);
        EXPECT_EQ(outcome.problem, problem);
        EXPECT_THAT(observer.lines,
                    ElementsAre(QStringLiteral("Preparing 1 Segments, Please Wait..."), problem,
                                QString(), kErrorLine));
        EXPECT_TRUE(outcome.segments.isEmpty());
        EXPECT_THAT(FolderEntries(space.temp), IsEmpty());
    }
}

struct CancelCase {
    const char* name;
    const char* encoder; // the stand-in that waits to be stopped; "" stop before the start
};

void PrintTo(const CancelCase& c, std::ostream* out) {
    *out << c.name;
}

class ProduceCancel : public testing::TestWithParam<CancelCase> {};

TEST_P(ProduceCancel, StopsTheEncoderAndLeavesNothingBehind) {
    const CancelCase& c = GetParam();
    const Workspace space;
    const QString output = space.root.write(QStringLiteral("out/film.avi"), "precious");
    const bool early = *c.encoder == '\0';
    const QString encoder =
        early ? Media().mencoder : Media().fakeEncoder(QString::fromUtf8(c.encoder));
    const QString pidFile =
        QFileInfo(encoder).absolutePath() + u'/' + QString::fromUtf8(c.encoder) + ".pid";
    QFile::remove(pidFile);

    std::stop_source stop;
    if (early)
        stop.request_stop();
    // Stops from another thread, as the window's Cancel button does, once the
    // stand-in is running.
    std::jthread canceller([&](std::stop_token done) {
        while (!early && !done.stop_requested()) {
            if (QFileInfo(pidFile).size() > 0) {
                stop.request_stop();
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });

    RecordingObserver observer;
    const ProductionOutcome outcome =
        Produce(space.request({Segment(Media().avi, "00:00:01.000", "00:00:01.000"),
                               Segment(Media().avi, "00:00:03.000", "00:00:01.000")},
                              QStringLiteral("film.avi"), encoder),
                observer, stop.get_token());
    canceller.request_stop();
    canceller.join();

    ASSERT_EQ(outcome.status, Status::Cancelled) << Describe(outcome, observer);
    ASSERT_GE(observer.lines.size(), 3);
    EXPECT_THAT(observer.lines.mid(observer.lines.size() - 2),
                ElementsAre(QString(), kCancelledLine));
    EXPECT_THAT(observer.lines, Not(Contains(kErrorLine)));
    EXPECT_THAT(observer.lines, Not(Contains(kSuccessLine)));
    EXPECT_THAT(FolderEntries(space.temp), IsEmpty());
    EXPECT_THAT(FolderEntries(space.out), ElementsAre(QStringLiteral("film.avi")));
    EXPECT_EQ(test::readAll(output), QByteArray("precious"));
    if (!early) {
        const pid_t pid = test::readAll(pidFile).toInt();
        ASSERT_GT(pid, 0);
        EXPECT_EQ(::kill(pid, 0), -1) << "the encoder still runs";
        EXPECT_EQ(errno, ESRCH);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ProduceCancel,
                         testing::Values(CancelCase{"before_the_start", ""},
                                         CancelCase{"in_a_cut", "cut-sleep"},
                                         CancelCase{"in_the_join", "join-sleep"}),
                         [](const testing::TestParamInfo<CancelCase>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
} // namespace korvane
