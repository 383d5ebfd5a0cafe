// The libmpv player on real files: opening, exact seeks and steps on both formats, the
// picture it hands out, errors, and calls with nothing open. Sound goes to mpv's null
// output, so no device is needed.

#include "player/MpvPlayer.h"
#include "MediaFixtures.h"
#include "base/FileNames.h"
#include "media/MediaProbe.h"
#include "production/Engine.h"
#include "production/Production.h"
#include "project/TimeCode.h"
#include "support/NumberedVideos.h"
#include "support/RunTool.h"

#include <QFileInfo>
#include <QSet>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <clocale>
#include <cstring>
#include <map>
#include <memory>
#include <thread>

#include <unistd.h>

namespace korvane {
namespace {

using test::Fixtures;

// Generous: the first open loads the decoders, and sanitizers slow everything down.
constexpr int kWaitMs = 30'000;
constexpr double kFrame = 1.0 / 25; // the fixtures' frame rate
constexpr double kEpsilon = 1e-6;

std::unique_ptr<MpvPlayer> makePlayer() {
    return std::make_unique<MpvPlayer>(nullptr, MpvPlayerOptions{QStringLiteral("null")});
}

bool openAndWait(MediaPlayer& player, const QString& path) {
    player.setUrl(path);
    return QTest::qWaitFor([&] { return player.openState() == MediaPlayer::MediaOpen; }, kWaitMs);
}

// Waits for the seek or step just asked for; returns the position it reports.
double waitForSeek(MediaPlayer& player, QSignalSpy& finished) {
    EXPECT_TRUE(QTest::qWaitFor([&] { return finished.count() > 0; }, kWaitMs));
    if (finished.isEmpty())
        return -1;
    const double reported = finished.takeFirst().at(0).toDouble();
    EXPECT_DOUBLE_EQ(reported, player.currentPosition());
    return reported;
}

// Also checks that until the seek lands, the position is its (clamped) target.
double seekAndWait(MediaPlayer& player, double target) {
    QSignalSpy finished(&player, &MediaPlayer::seekFinished);
    player.setCurrentPosition(target);
    EXPECT_DOUBLE_EQ(player.currentPosition(), std::clamp(target, 0.0, player.duration()));
    return waitForSeek(player, finished);
}

bool opaque(const QImage& image) {
    for (int y = 0; y < image.height(); ++y) {
        const auto* line = reinterpret_cast<const quint32*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            if ((line[x] >> 24) != 0xff)
                return false;
        }
    }
    return true;
}

int distinctColours(const QImage& image) {
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); y += 4) {
        for (int x = 0; x < image.width(); x += 4)
            colours.insert(image.pixel(x, y));
    }
    return int(colours.size());
}

struct Clip {
    const char* name;
    QString test::MediaFixtures::*path;
};

class MpvPlayerFormats : public ::testing::TestWithParam<Clip> {
protected:
    QString path() const { return Fixtures().*GetParam().path; }
};

TEST_P(MpvPlayerFormats, OpensPausedAtTheStartWithTheFilesLengthAndSize) {
    const ProbeResult probe = ProbeFile(path());
    ASSERT_TRUE(probe.ok()) << probe.error.toStdString();
    auto player = makePlayer();
    QSignalSpy states(player.get(), &MediaPlayer::openStateChanged);
    QSignalSpy errors(player.get(), &MediaPlayer::mediaError);
    // What a handler of the open state sees at the moment the file is reported open.
    double lengthWhenOpen = -1;
    QImage pictureWhenOpen;
    QObject::connect(player.get(), &MediaPlayer::openStateChanged, [&](int state) {
        if (state != MediaPlayer::MediaOpen)
            return;
        lengthWhenOpen = player->duration();
        pictureWhenOpen = player->currentFrame();
    });

    ASSERT_TRUE(openAndWait(*player, path()));

    QList<int> seen;
    for (const QList<QVariant>& signal : states)
        seen.append(signal.at(0).toInt());
    EXPECT_EQ(seen.first(), MediaPlayer::MediaChanging);
    EXPECT_EQ(seen.last(), MediaPlayer::MediaOpen);
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end())) << "states went back";
    EXPECT_TRUE(errors.isEmpty());

    EXPECT_EQ(player->url(), path());
    EXPECT_NEAR(lengthWhenOpen, probe.info->duration, 0.05);
    EXPECT_FALSE(pictureWhenOpen.isNull());
    EXPECT_NEAR(player->duration(), probe.info->duration, 0.05);
    EXPECT_EQ(player->imageWidth(), probe.info->width);
    EXPECT_EQ(player->imageHeight(), probe.info->height);
    EXPECT_EQ(player->playState(), MediaPlayer::Paused);
    // The first picture: an MPEG program stream's video starts a little after its sound.
    EXPECT_GE(player->currentPosition(), 0.0);
    EXPECT_LT(player->currentPosition(), kFrame);
}

TEST_P(MpvPlayerFormats, SeeksAreClampedToTheFile) {
    auto player = makePlayer();
    ASSERT_TRUE(openAndWait(*player, path()));
    const double length = player->duration();
    seekAndWait(*player, 1.0);
    const QImage before = player->currentFrame();

    // Past the last picture: the last picture is shown. mpv's time there settles a moment
    // after the report, but both stay within the last frames of the file.
    QSignalSpy finished(player.get(), &MediaPlayer::seekFinished);
    player->setCurrentPosition(length + 10);
    EXPECT_DOUBLE_EQ(player->currentPosition(), length);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !finished.isEmpty(); }, kWaitMs));
    EXPECT_TRUE(QTest::qWaitFor([&] { return player->currentFrame() != before; }, kWaitMs));
    for (const double end : {finished.first().at(0).toDouble(), player->currentPosition()}) {
        EXPECT_LE(end, length);
        EXPECT_GT(end, length - 3 * kFrame);
    }

    const double start = seekAndWait(*player, -1);
    EXPECT_GE(start, 0.0);
    EXPECT_LT(start, kFrame);
}

TEST_P(MpvPlayerFormats, FrameStepsMoveExactlyOnePicture) {
    auto player = makePlayer();
    ASSERT_TRUE(openAndWait(*player, path()));
    const double from = seekAndWait(*player, 1.0);

    QSignalSpy finished(player.get(), &MediaPlayer::seekFinished);
    player->frameStep();
    EXPECT_NEAR(waitForSeek(*player, finished), from + kFrame, 0.001);

    // Asked for in a row, before the first has landed: each counts, one report at the end.
    player->frameStep();
    player->frameStep();
    player->frameBackStep();
    player->frameStep();
    EXPECT_NEAR(waitForSeek(*player, finished), from + 3 * kFrame, 0.001);

    player->frameBackStep();
    EXPECT_NEAR(waitForSeek(*player, finished), from + 2 * kFrame, 0.001);

    // A seek asked for after mpv has finished the one before, but before its report has
    // been handled: that report must not be taken for the new seek's.
    player->setCurrentPosition(2.0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300)); // no events handled
    player->frameStep();
    const double reported = waitForSeek(*player, finished);
    EXPECT_GT(reported, 2.0);
    EXPECT_LT(reported, 2.0 + 2 * kFrame);
    EXPECT_NEAR(seekAndWait(*player, 2.0) + kFrame, reported, 0.001);
    EXPECT_EQ(finished.count(), 1) << "more than one report for the two";

    const double first = seekAndWait(*player, 0);
    finished.clear(); // that seek's report
    player->frameBackStep();
    EXPECT_NEAR(waitForSeek(*player, finished), first, kEpsilon);
}

TEST_P(MpvPlayerFormats, HandsOutTheOpaquePictureShown) {
    auto player = makePlayer();
    ASSERT_TRUE(openAndWait(*player, path()));

    const QImage atStart = player->currentFrame();
    ASSERT_FALSE(atStart.isNull());
    // Not shown on screen: the file's own size (square pixels in both fixtures).
    EXPECT_EQ(atStart.size(), QSize(player->imageWidth(), player->imageHeight()));
    EXPECT_TRUE(opaque(atStart));
    EXPECT_GT(distinctColours(atStart), 20) << "a flat picture, not the test pattern";

    // The test pattern's frame counter changes: the picture follows the seek.
    seekAndWait(*player, 2.0);
    const QImage later = player->currentFrame();
    ASSERT_EQ(later.size(), atStart.size());
    EXPECT_NE(later, atStart);
}

// Clips whose pictures carry their frame number: which picture is shown is read from the
// picture itself and compared with the frame on screen at the time asked for (the last
// one at or before it, to the millisecond).
struct NumberedClip {
    const char* name;
    test::NumberedFormat format;
    QList<int> dropped;
    test::NumberedCoding coding = {};
};

class MpvPlayerNumbered : public ::testing::TestWithParam<NumberedClip> {
protected:
    void SetUp() override {
        static std::map<std::string, test::NumberedVideo> made;
        auto found = made.find(GetParam().name);
        if (found == made.end()) {
            const QString path =
                Fixtures().dir +
                QStringLiteral("/numbered-%1.%2").arg(GetParam().name, extension());
            found = made.emplace(GetParam().name,
                                 test::MakeNumberedVideo(path, GetParam().format, 6,
                                                         GetParam().dropped, GetParam().coding))
                        .first;
        }
        video = found->second;
        ASSERT_FALSE(video.path.isEmpty());
        player = makePlayer();
        player->show(); // the picture handed out is then the one painted
        ASSERT_TRUE(openAndWait(*player, video.path));
    }

    // The container's usual extension, which the engine's output keeps.
    static QString extension() {
        switch (GetParam().format) {
        case test::NumberedFormat::Mpeg1:
        case test::NumberedFormat::Mpeg2:
            return QStringLiteral("mpg");
        case test::NumberedFormat::Mp4H264:
        case test::NumberedFormat::Mp4H264OpenGop:
        case test::NumberedFormat::Mp4HevcOpenGop:
            return QStringLiteral("mp4");
        case test::NumberedFormat::MkvH264Opus:
        case test::NumberedFormat::MkvH264Aac:
        case test::NumberedFormat::MkvHevcOpus:
        case test::NumberedFormat::MkvH264InterlacedBff:
            return QStringLiteral("mkv");
        case test::NumberedFormat::TsH264:
        case test::NumberedFormat::TsHevcOpenGop:
        case test::NumberedFormat::TsH264InterlacedTff:
        case test::NumberedFormat::TsMpeg2:
            return QStringLiteral("ts");
        case test::NumberedFormat::WebmVp9Opus:
            return QStringLiteral("webm");
        case test::NumberedFormat::Avi:
        case test::NumberedFormat::AviBFrames:
        case test::NumberedFormat::AviH264Mp3:
            break;
        }
        return QStringLiteral("avi");
    }

    // The number the picture shown carries.
    int shown() const { return test::PictureNumber(player->currentFrame()); }
    // The number the picture painted right now carries, without waiting for a picture
    // mpv has announced.
    int painted() { return test::PictureNumber(player->grab().toImage()); }
    // The frame a time code of a position names.
    int named(double position) const { return video.frameAt(std::round(position * 1000) / 1000); }

    test::NumberedVideo video;
    std::unique_ptr<MpvPlayer> player;
};

TEST_P(MpvPlayerNumbered, PausedSeekShowsThePictureOnScreenAtTheTarget) {
    EXPECT_EQ(shown(), video.frames.first());
    const double frame = 1 / test::NumberedVideo::kFrameRate;
    // Around frame 104: the gap clip has no frames 105-107.
    const double at = video.timeOf(104);
    const double targets[] = {
        at,                  // on a picture
        at - 1e-7,           // the same picture, its time not quite exact
        at + 0.001,          // just after
        at + frame / 2,      // between two
        at + frame - 0.0006, // just before the next, whose time code is a millisecond on
        at + frame - 0.0004, // the next one's time code
        video.timeOf(12) + frame * 0.75,
        2.5,
        0,
        video.timeOf(103) + 0.03, // from after it back to before it
        player->duration(),
    };
    for (const double target : targets) {
        SCOPED_TRACE(target);
        const double position = seekAndWait(*player, target);
        EXPECT_EQ(player->playState(), MediaPlayer::Paused);
        EXPECT_EQ(shown(), video.frameAt(target));
        // The position is the picture's own time, and its time code names that picture.
        if (target < player->duration()) {
            EXPECT_NEAR(position, video.timeOf(shown()), 0.001);
            EXPECT_EQ(named(position), shown());
        }
    }
}

TEST_P(MpvPlayerNumbered, FrameStepsGoToTheNeighbouringPicture) {
    seekAndWait(*player, video.timeOf(100));
    ASSERT_EQ(shown(), 100);
    QSignalSpy finished(player.get(), &MediaPlayer::seekFinished);
    const int after = video.frames.value(video.frames.indexOf(104) + 1);
    const struct {
        void (MediaPlayer::*step)();
        int count;
        int picture;
    } steps[] = {
        {&MediaPlayer::frameStep, 1, 101},
        {&MediaPlayer::frameStep, 3, 104}, // asked for in a row, before the first landed
        {&MediaPlayer::frameStep, 1, after},
        {&MediaPlayer::frameBackStep, 1, 104},
        {&MediaPlayer::frameBackStep, 2, 102},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.picture);
        for (int i = 0; i < step.count; ++i)
            (player.get()->*step.step)();
        const double position = waitForSeek(*player, finished);
        EXPECT_EQ(shown(), step.picture);
        EXPECT_EQ(named(position), step.picture);
    }
}

TEST_P(MpvPlayerNumbered, WhilePlayingAndOncePausedThePositionNamesThePicturePainted) {
    seekAndWait(*player, 1.0);
    player->play();
    // mpv names the next picture a moment before it is drawn: a few samples may fall in
    // between, but not the many that a position running a picture ahead would give.
    int samples = 0, ahead = 0;
    while (player->currentPosition() < 3.0 && samples < 10'000) {
        const double position = player->currentPosition();
        const int picture = painted();
        ++samples;
        if (named(position) > picture)
            ++ahead;
        QCoreApplication::processEvents();
    }
    EXPECT_GT(samples, 20);
    EXPECT_LT(ahead * 4, samples) << ahead << " of " << samples << " samples ahead";

    for (const double from : {3.0, 3.5, 4.0}) {
        SCOPED_TRACE(from);
        EXPECT_TRUE(QTest::qWaitFor([&] { return player->currentPosition() > from; }, kWaitMs));
        player->pause();
        const double position = player->currentPosition();
        EXPECT_TRUE(QTest::qWaitFor([&] { return painted() == named(position); }, kWaitMs))
            << "painted " << painted() << ", position " << position;
        EXPECT_EQ(shown(), named(player->currentPosition()));
        player->play();
    }
}

const NumberedClip kPreviewedClips[] = {
    {"avi", test::NumberedFormat::Avi, {}},
    {"avi_bframes", test::NumberedFormat::AviBFrames, {}},
    {"mpg", test::NumberedFormat::Mpeg1, {}},
    {"avi_gap", test::NumberedFormat::Avi, {105, 106, 107}},
    {"mp4_h264", test::NumberedFormat::Mp4H264, {}},
    {"mp4_open_gop", test::NumberedFormat::Mp4H264OpenGop, {}},
    {"ts_h264", test::NumberedFormat::TsH264, {}},
    // Opus's codec delay starts the sound before the picture.
    {"mkv_h264", test::NumberedFormat::MkvH264Opus, {}},
};

INSTANTIATE_TEST_SUITE_P(Clips, MpvPlayerNumbered, ::testing::ValuesIn(kPreviewedClips),
                         [](const auto& info) { return std::string(info.param.name); });

// What the built-in engine writes plays in mpv: stepped through frame by frame, the
// pictures shown are exactly the frames the segments marked, in order.
class MpvPlayerEngineOutput : public MpvPlayerNumbered {};

// The request's output from the built-in engine, its lines unshown.
ProductionOutcome produceWithBuiltinEngine(ProductionRequest request) {
    request.engine = ProductionEngine::Builtin;
    class Quiet final : public ProductionObserver {
        void clearLines() override {}
        void addLine(const QString&) override {}
        void progress(double) override {}
    } quiet;
    return Produce(request, quiet);
}

TEST_P(MpvPlayerEngineOutput, BuiltinEngineOutputPlaysFrameByFrame) {
    struct Cut {
        double start, length;
    };
    const Cut cuts[] = {{1.37, 0.83}, {4.1, 0.61}, {0.3, 0.53}};
    ProductionRequest request;
    QList<int> expected;
    int frameTimes = 0;
    for (const Cut& cut : cuts) {
        request.segments.append(ProductionSegment{video.path, FileTime::fromSeconds(cut.start),
                                                  FileTime::fromSeconds(cut.length)});
        // From the frame on screen at the start to the one a millisecond before the end; a
        // frame the source left out holds the one before it, which mpv steps over.
        const int first = video.frameAt(cut.start);
        const int last = video.frameAt(cut.start + cut.length - 0.001);
        frameTimes += last - first + 1;
        for (const int n : video.frames) {
            if (n >= first && n <= last)
                expected.append(n);
        }
    }
    request.acceptedOutputPath =
        Fixtures().dir + QStringLiteral("/joined-%1.%2").arg(GetParam().name, extension());
    const ProductionOutcome outcome = produceWithBuiltinEngine(request);
    ASSERT_EQ(int(outcome.status), int(ProductionOutcome::Status::Succeeded))
        << outcome.problem.toStdString() << outcome.errorMessage.toStdString();

    QSignalSpy errors(player.get(), &MediaPlayer::mediaError);
    ASSERT_TRUE(openAndWait(*player, outcome.output));
    EXPECT_NEAR(player->duration(), frameTimes * kFrame, kFrame + 0.001);
    QList<int> shownFrames{shown()};
    QSignalSpy finished(player.get(), &MediaPlayer::seekFinished);
    while (shownFrames.size() < frameTimes + 2) {
        const double before = player->currentPosition();
        player->frameStep();
        // Not waitForSeek: a step at the end may be followed at once by the position
        // moving on to where the sound ends, which is no wrong report.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !finished.isEmpty(); }, kWaitMs));
        if (finished.takeFirst().at(0).toDouble() <= before)
            break; // the end
        shownFrames.append(shown());
    }
    // A held picture may come as one frame shown longer or as repeated frames.
    shownFrames.erase(std::unique(shownFrames.begin(), shownFrames.end()), shownFrames.end());
    EXPECT_EQ(shownFrames, expected);
    EXPECT_TRUE(errors.isEmpty());
}

// Marks set where the player shows a picture cut exactly from that picture: the player's
// clock is the one the engine cuts on, whatever the sound does before the first picture
// (Opus's codec delay in Matroska, AAC's priming in MP4, an MPEG stream's own start).
TEST_P(MpvPlayerEngineOutput, MarksTakenInThePlayerCutFromThePicturesShown) {
    seekAndWait(*player, 1.5);
    const int firstShown = shown();
    const double start = std::round(player->currentPosition() * 1000) / 1000;
    QSignalSpy finished(player.get(), &MediaPlayer::seekFinished);
    for (int i = 0; i < 11; ++i) {
        player->frameStep();
        waitForSeek(*player, finished);
    }
    const int endShown = shown();
    const double end = std::round(player->currentPosition() * 1000) / 1000;
    ASSERT_GT(endShown, firstShown);
    QList<int> expected;
    for (const int n : video.frames) {
        if (n >= firstShown && n < endShown)
            expected.append(n);
    }

    ProductionRequest request;
    request.segments.append(ProductionSegment{video.path, FileTime::fromSeconds(start),
                                              FileTime::fromSeconds(end - start)});
    request.acceptedOutputPath =
        Fixtures().dir + QStringLiteral("/marked-%1.%2").arg(GetParam().name, extension());
    const ProductionOutcome outcome = produceWithBuiltinEngine(request);
    ASSERT_EQ(int(outcome.status), int(ProductionOutcome::Status::Succeeded))
        << outcome.problem.toStdString() << outcome.errorMessage.toStdString();
    EXPECT_EQ(test::DecodedNumbers(outcome.output), expected)
        << "marked from " << start << " to " << end;
}

// The previewed clips and the engine's HEVC and interlaced outputs, which play frame by
// frame too.
std::vector<NumberedClip> cutClips() {
    std::vector<NumberedClip> clips(std::begin(kPreviewedClips), std::end(kPreviewedClips));
    clips.push_back({"mkv_hevc", test::NumberedFormat::MkvHevcOpus, {}});
    clips.push_back({"mp4_hevc_open_gop", test::NumberedFormat::Mp4HevcOpenGop, {}});
    clips.push_back({"ts_h264_interlaced", test::NumberedFormat::TsH264InterlacedTff, {}});
    return clips;
}

INSTANTIATE_TEST_SUITE_P(Clips, MpvPlayerEngineOutput, ::testing::ValuesIn(cutClips()),
                         [](const auto& info) { return std::string(info.param.name); });

// The preview and the built-in engine go by one clock, the file's own: the picture the
// player shows at a time is the one a segment marked from that time starts with, and a
// keyframe time that korvane-cli lists, typed as a start mark, shows that keyframe and
// starts the segment on it.
class MpvPlayerKeyframeClock : public MpvPlayerNumbered {};

// The time codes `korvane-cli keyframes` prints, as a person would type them.
QList<double> listedKeyframes(const QString& path) {
    const QString cli = QStringLiteral(KORVANE_CLI);
    const test::ToolRun run = test::RunTool(cli, {"keyframes", "--", path});
    EXPECT_TRUE(run.finished && run.exitCode == 0)
        << test::DescribeRun(cli, {"keyframes", "--", path}, run).toStdString();
    QList<double> times;
    for (const QByteArray& line : run.out.split('\n')) {
        if (!line.isEmpty())
            times.append(ParseTimeCode(QString::fromLatin1(line)));
    }
    return times;
}

TEST_P(MpvPlayerKeyframeClock, APictureShownAtATimeIsTheOneACutFromThereStartsWith) {
    const QList<double> keyframes = listedKeyframes(video.path);
    ASSERT_GE(keyframes.size(), 3);
    const double frame = 1 / video.frameRate;
    const struct {
        const char* what;
        double time;
        bool keyframe;
    } marks[] = {
        {"the second keyframe", keyframes[1], true},
        {"the third keyframe", keyframes[2], true},
        {"the last keyframe", keyframes.last(), true},
        {"inside a GOP", ParseTimeCode(FormatTimeCode(keyframes[1] + 2.5 * frame)), false},
        {"just before a keyframe", ParseTimeCode(FormatTimeCode(keyframes[2] - 0.5 * frame)),
         false},
    };
    for (const auto& mark : marks) {
        SCOPED_TRACE(testing::Message() << mark.what << " at " << mark.time);
        seekAndWait(*player, mark.time);
        const int onScreen = shown();
        EXPECT_EQ(onScreen, video.frameAt(mark.time));
        // A listed time is a picture's own, to the millisecond of its time code.
        if (mark.keyframe) {
            EXPECT_NEAR(mark.time, video.timeOf(onScreen), 0.0005 + 1e-6);
        }

        ProductionRequest request;
        request.segments.append(ProductionSegment{video.path, FileTime::fromSeconds(mark.time),
                                                  FileTime::fromSeconds(6 * frame)});
        request.acceptedOutputPath =
            Fixtures().dir + QStringLiteral("/from-%1.%2").arg(GetParam().name, extension());
        const ProductionPlan plan = PlanProduction(request, ProductionEngine::Builtin);
        ASSERT_TRUE(plan.problem.isEmpty()) << plan.problem.toStdString();
        ASSERT_EQ(plan.segments.size(), 1);
        EXPECT_NEAR(plan.segments.first().firstFrameTime, video.timeOf(onScreen), 0.001);
        const ProductionOutcome outcome = produceWithBuiltinEngine(request);
        ASSERT_EQ(int(outcome.status), int(ProductionOutcome::Status::Succeeded))
            << outcome.problem.toStdString() << outcome.errorMessage.toStdString();
        const QList<int> written = test::DecodedNumbers(outcome.output);
        ASSERT_FALSE(written.isEmpty());
        EXPECT_EQ(written.first(), onScreen) << testing::PrintToString(written);
    }
}

// Every kind of source the engine cuts, and the kinds that only it reads.
std::vector<NumberedClip> clockClips() {
    std::vector<NumberedClip> clips = cutClips();
    clips.push_back({"mpg2", test::NumberedFormat::Mpeg2, {}});
    clips.push_back({"ts_hevc_open_gop", test::NumberedFormat::TsHevcOpenGop, {}});
    clips.push_back({"mkv_h264_interlaced", test::NumberedFormat::MkvH264InterlacedBff, {}});
    // NTSC's rate where the times are fine enough to hold it.
    test::NumberedCoding ntsc;
    ntsc.frameRate = QStringLiteral("30000/1001");
    clips.push_back({"ts_ntsc", test::NumberedFormat::TsH264, {}, ntsc});
    clips.push_back({"mp4_ntsc", test::NumberedFormat::Mp4H264, {}, ntsc});
    // And where they are not: Matroska's milliseconds, each picture's time read back.
    test::NumberedCoding ntscListed = ntsc;
    ntscListed.listTimes = true;
    clips.push_back({"mkv_ntsc", test::NumberedFormat::MkvH264Opus, {}, ntscListed});
    // A phone's clock: about 30 a second, a millisecond either way, a frame dropped now and
    // then, in a 90 kHz MP4 and in Matroska.
    test::NumberedCoding phone;
    phone.frameRate = QStringLiteral("30");
    phone.timing = QStringLiteral("N*1000/30+if(eq(mod(N,3),1),1,if(eq(mod(N,3),2),-1,0))");
    phone.videoTimescale = QStringLiteral("90000");
    clips.push_back({"mp4_phone", test::NumberedFormat::Mp4H264, {39, 79, 119}, phone});
    clips.push_back({"mkv_phone", test::NumberedFormat::MkvH264Opus, {39, 79, 119}, phone});
    return clips;
}

INSTANTIATE_TEST_SUITE_P(Clips, MpvPlayerKeyframeClock, ::testing::ValuesIn(clockClips()),
                         [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(Formats, MpvPlayerFormats,
                         ::testing::Values(Clip{"avi", &test::MediaFixtures::avi},
                                           Clip{"mpg", &test::MediaFixtures::mpg}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MpvPlayer, PictureHasTheSizeOfItsAreaOnScreen) {
    auto player = makePlayer();
    player->resize(400, 400);
    player->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(player.get()));
    ASSERT_TRUE(openAndWait(*player, Fixtures().avi));

    // 320x240 fitted into 400x400, aspect kept.
    const QImage shown = player->currentFrame();
    EXPECT_EQ(shown.size(), QSize(400, 300));
    EXPECT_TRUE(opaque(shown));
}

// Phone videos: the pictures are stored turned and a display matrix says how to set them
// upright. A red block sits in the stored picture's top-left corner and a green one in its
// top-right; the player must show both where ffmpeg (which turns pictures upright by
// default) puts them, at the upright size, and step on without ending the process.
struct RotatedClip {
    const char* name;
    int rotate;     // the tag ffmpeg writes ("rotate=90")
    QSize size;     // as stored
    QString aspect; // a display aspect that makes the pixels non-square, or empty
    QString pixelFormat;
};

class MpvPlayerRotated : public ::testing::TestWithParam<RotatedClip> {};

enum class Tint { Red, Green, Grey, Other };

Tint tintAt(const QImage& picture, double fx, double fy) {
    const QColor colour = picture.pixelColor(int(fx * picture.width()), int(fy * picture.height()));
    const int r = colour.red(), g = colour.green(), b = colour.blue();
    if (r > 160 && g < 90 && b < 90)
        return Tint::Red;
    if (g > 90 && r < 60 && b < 60)
        return Tint::Green;
    if (std::abs(r - g) < 30 && std::abs(g - b) < 30)
        return Tint::Grey;
    return Tint::Other;
}

// The tints near the four corners: top-left, top-right, bottom-left, bottom-right.
std::vector<Tint> cornerTints(const QImage& picture) {
    return {tintAt(picture, 0.06, 0.06), tintAt(picture, 0.94, 0.06), tintAt(picture, 0.06, 0.94),
            tintAt(picture, 0.94, 0.94)};
}

TEST_P(MpvPlayerRotated, ShowsThePictureUprightAndStepsThrough) {
    const RotatedClip& clip = GetParam();
    const QString stored = Fixtures().dir + QStringLiteral("/stored-%1.mp4").arg(clip.name);
    const QString path = Fixtures().dir + QStringLiteral("/rotated-%1.mp4").arg(clip.name);
    const int w = clip.size.width(), h = clip.size.height();
    const QString picture = QStringLiteral("scale=%1:%2,drawbox=x=0:y=0:w=%3:h=%4:c=red:t=fill,"
                                           "drawbox=x=%5:y=0:w=%3:h=%4:c=green:t=fill")
                                .arg(w)
                                .arg(h)
                                .arg(w / 4)
                                .arg(h / 4)
                                .arg(w - w / 4);
    QStringList encode{"-v",  "error", "-nostdin", "-y",
                       "-f",  "lavfi", "-i",       "color=c=gray:s=640x360:r=25:d=2",
                       "-vf", picture, "-c:v",     "libx264",
                       "-g",  "10",    "-pix_fmt", clip.pixelFormat,
                       stored};
    const test::ToolRun encoded = test::RunTool(QStringLiteral("ffmpeg"), encode);
    ASSERT_TRUE(encoded.finished && encoded.exitCode == 0)
        << test::DescribeRun(QStringLiteral("ffmpeg"), encode, encoded).toStdString();
    // The encoder drops a rotation asked for; a stream copy keeps it.
    QStringList turn{"-v",
                     "error",
                     "-nostdin",
                     "-y",
                     "-i",
                     stored,
                     "-c",
                     "copy",
                     "-metadata:s:v:0",
                     QStringLiteral("rotate=%1").arg(clip.rotate)};
    if (!clip.aspect.isEmpty())
        turn << "-aspect" << clip.aspect;
    turn << path;
    const test::ToolRun turned = test::RunTool(QStringLiteral("ffmpeg"), turn);
    ASSERT_TRUE(turned.finished && turned.exitCode == 0)
        << test::DescribeRun(QStringLiteral("ffmpeg"), turn, turned).toStdString();

    // ffmpeg's upright picture, at its pixel aspect.
    const QString reference = Fixtures().dir + QStringLiteral("/upright-%1.png").arg(clip.name);
    const QStringList decode{"-v",     "error",     "-nostdin", "-y",  "-i",
                             path,     "-frames:v", "1",        "-vf", "scale=iw*sar:ih,setsar=1",
                             reference};
    const test::ToolRun decoded = test::RunTool(QStringLiteral("ffmpeg"), decode);
    ASSERT_TRUE(decoded.finished && decoded.exitCode == 0)
        << test::DescribeRun(QStringLiteral("ffmpeg"), decode, decoded).toStdString();
    const QImage upright(reference);
    ASSERT_FALSE(upright.isNull());
    const std::vector<Tint> expected = cornerTints(upright);
    ASSERT_EQ(std::count(expected.begin(), expected.end(), Tint::Red), 1);
    ASSERT_EQ(std::count(expected.begin(), expected.end(), Tint::Green), 1);

    const ProbeResult probe = ProbeFile(path);
    ASSERT_TRUE(probe.ok()) << probe.error.toStdString();
    auto player = makePlayer();
    ASSERT_TRUE(openAndWait(*player, path));
    EXPECT_EQ(player->imageWidth(), probe.info->width);
    EXPECT_EQ(player->imageHeight(), probe.info->height);

    QSignalSpy finished(player.get(), &MediaPlayer::seekFinished);
    for (int step = 0; step < 3; ++step) {
        SCOPED_TRACE(step);
        const QImage shown = player->currentFrame();
        ASSERT_FALSE(shown.isNull());
        EXPECT_NEAR(double(shown.width()) / shown.height(),
                    double(upright.width()) / upright.height(), 0.02)
            << shown.width() << "x" << shown.height() << " shown, " << upright.width() << "x"
            << upright.height() << " upright";
        EXPECT_EQ(cornerTints(shown), expected);
        player->frameStep();
        waitForSeek(*player, finished);
    }
    // Shown in a window of another shape, the picture is fitted upright.
    player->resize(300, 300);
    player->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(player.get()));
    player->frameBackStep();
    waitForSeek(*player, finished);
    EXPECT_EQ(cornerTints(player->currentFrame()), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Turns, MpvPlayerRotated,
    ::testing::Values(
        RotatedClip{"r90", 90, {320, 180}, {}, QStringLiteral("yuv420p")},
        RotatedClip{"r180", 180, {320, 180}, {}, QStringLiteral("yuv420p")},
        RotatedClip{"r270", 270, {320, 180}, {}, QStringLiteral("yuv420p")},
        // Odd sizes, and pixels that are not square.
        RotatedClip{"r90_odd", 90, {321, 179}, {}, QStringLiteral("yuv444p")},
        RotatedClip{
            "r270_odd_aspect", 270, {321, 179}, QStringLiteral("3:2"), QStringLiteral("yuv444p")},
        RotatedClip{
            "r90_aspect", 90, {320, 180}, QStringLiteral("4:3"), QStringLiteral("yuv420p")}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MpvPlayer, OpensAFileWhoseNameIsNotUtf8) {
    // Names from old disks: bytes that are not UTF-8 reach mpv unchanged.
    const QString folder = QFileInfo(Fixtures().avi).absolutePath();
    const QByteArray bytes = EncodeFileName(folder) + "/\xff\xfe-latin1.avi";
    ::unlink(bytes.constData());
    ASSERT_EQ(::link(EncodeFileName(Fixtures().avi).constData(), bytes.constData()), 0);
    auto player = makePlayer();
    EXPECT_TRUE(openAndWait(*player, DecodeFileName(bytes)));
    EXPECT_GT(player->duration(), 2.5);
    ::unlink(bytes.constData());
}

TEST(MpvPlayer, PlaysOnAndStopsPausedOnTheLastPicture) {
    auto player = makePlayer();
    ASSERT_TRUE(openAndWait(*player, Fixtures().avi));
    const double length = player->duration();
    const double from = seekAndWait(*player, length - 0.5);
    QSignalSpy playStates(player.get(), &MediaPlayer::playStateChanged);

    player->play();
    EXPECT_EQ(player->playState(), MediaPlayer::Playing);
    ASSERT_FALSE(playStates.isEmpty());
    EXPECT_EQ(playStates.takeFirst().at(0).toInt(), MediaPlayer::Playing);
    EXPECT_TRUE(QTest::qWaitFor([&] { return player->currentPosition() > from; }, kWaitMs));

    // The end pauses the player by itself; the file stays open.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !playStates.isEmpty(); }, kWaitMs));
    EXPECT_EQ(playStates.takeFirst().at(0).toInt(), MediaPlayer::Paused);
    EXPECT_EQ(player->openState(), MediaPlayer::MediaOpen);
    EXPECT_GT(player->currentPosition(), length - 2 * kFrame);
    EXPECT_FALSE(player->currentFrame().isNull());

    // And it plays again from anywhere else.
    seekAndWait(*player, 1.0);
    player->play();
    EXPECT_TRUE(QTest::qWaitFor([&] { return player->currentPosition() > 1.2; }, kWaitMs));
    player->pause();
    EXPECT_EQ(player->playState(), MediaPlayer::Paused);
}

TEST(MpvPlayer, PlayAskedForWhileOpeningStartsOnceOpen) {
    auto player = makePlayer();
    player->setUrl(Fixtures().mpg);
    player->play();
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return player->openState() == MediaPlayer::MediaOpen; }, kWaitMs));
    EXPECT_EQ(player->playState(), MediaPlayer::Playing);
    EXPECT_TRUE(QTest::qWaitFor([&] { return player->currentPosition() > 0.3; }, kWaitMs));

    // The next file opens paused again.
    ASSERT_TRUE(openAndWait(*player, Fixtures().avi));
    EXPECT_EQ(player->playState(), MediaPlayer::Paused);
}

TEST(MpvPlayer, AFileReplacingAnOpenOneIsNotTakenForItsEnd) {
    auto player = makePlayer();
    ASSERT_TRUE(openAndWait(*player, Fixtures().avi));
    seekAndWait(*player, 1.5);
    QSignalSpy states(player.get(), &MediaPlayer::openStateChanged);
    QSignalSpy errors(player.get(), &MediaPlayer::mediaError);

    ASSERT_TRUE(openAndWait(*player, Fixtures().mpg));
    // Give the first file's end a chance to arrive late: a seek is answered after it.
    seekAndWait(*player, 0.2);

    for (const QList<QVariant>& signal : states)
        EXPECT_NE(signal.at(0).toInt(), MediaPlayer::OpenUndefined);
    EXPECT_TRUE(errors.isEmpty());
    EXPECT_EQ(player->openState(), MediaPlayer::MediaOpen);
    EXPECT_EQ(player->url(), Fixtures().mpg);
    EXPECT_EQ(player->imageWidth(), 352);
    EXPECT_EQ(player->currentFrame().width(), 352);
}

TEST(MpvPlayer, ANonVideoFileEndsInAMediaErrorAndThePlayerRecovers) {
    for (const QString& file : {Fixtures().text, Fixtures().empty}) {
        SCOPED_TRACE(file.toStdString());
        auto player = makePlayer();
        QSignalSpy errors(player.get(), &MediaPlayer::mediaError);

        player->setUrl(file);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !errors.isEmpty(); }, kWaitMs));
        EXPECT_TRUE(errors.first().at(0).toString().startsWith(file));
        EXPECT_EQ(player->openState(), MediaPlayer::OpenUndefined);
        EXPECT_EQ(player->playState(), MediaPlayer::Stopped);
        EXPECT_EQ(player->duration(), 0.0);
        EXPECT_TRUE(player->currentFrame().isNull());

        ASSERT_TRUE(openAndWait(*player, Fixtures().avi));
        EXPECT_EQ(errors.count(), 1);
    }
}

TEST(MpvPlayer, APathThatCannotBeOpenedIsRefusedAtOnce) {
    auto player = makePlayer();
    ASSERT_TRUE(openAndWait(*player, Fixtures().avi));
    QSignalSpy states(player.get(), &MediaPlayer::openStateChanged);
    QSignalSpy errors(player.get(), &MediaPlayer::mediaError);

    const struct {
        QString path;
        const char* reason;
    } cases[] = {
        {Fixtures().missing, "No such file or directory"},
        {Fixtures().folder, "Is a directory"},
        {QString(), "No file given"},
    };
    for (const auto& refused : cases) {
        SCOPED_TRACE(refused.reason);
        try {
            player->setUrl(refused.path);
            ADD_FAILURE() << "no error raised";
        } catch (const PlayerError& error) {
            EXPECT_NE(std::strstr(error.what(), refused.reason), nullptr) << error.what();
        }
    }

    // The open file is untouched, and nothing more arrives for the refused ones.
    EXPECT_EQ(player->openState(), MediaPlayer::MediaOpen);
    EXPECT_EQ(player->url(), Fixtures().avi);
    seekAndWait(*player, 1.0);
    EXPECT_TRUE(states.isEmpty());
    EXPECT_TRUE(errors.isEmpty());
}

TEST(MpvPlayer, CloseReleasesTheFile) {
    auto player = makePlayer();
    ASSERT_TRUE(openAndWait(*player, Fixtures().avi));
    seekAndWait(*player, 1.0);
    QSignalSpy states(player.get(), &MediaPlayer::openStateChanged);

    player->close();
    ASSERT_EQ(states.count(), 1);
    EXPECT_EQ(states.first().at(0).toInt(), MediaPlayer::OpenUndefined);
    EXPECT_EQ(player->playState(), MediaPlayer::Stopped);
    EXPECT_TRUE(player->url().isEmpty());
    EXPECT_EQ(player->duration(), 0.0);
    EXPECT_EQ(player->currentPosition(), 0.0);
    EXPECT_EQ(player->imageWidth(), 0);
    EXPECT_EQ(player->imageHeight(), 0);
    EXPECT_TRUE(player->currentFrame().isNull());

    // Late events of the closed file change nothing; the same file opens again.
    ASSERT_TRUE(openAndWait(*player, Fixtures().avi));
    EXPECT_LT(player->currentPosition(), kFrame);
    EXPECT_FALSE(player->currentFrame().isNull());
}

TEST(MpvPlayer, EveryCallIsSafeWithNothingOpen) {
    auto player = makePlayer();
    EXPECT_EQ(player->openState(), MediaPlayer::OpenUndefined);
    EXPECT_EQ(player->playState(), MediaPlayer::PlayUndefined);

    player->play();
    player->pause();
    player->setCurrentPosition(5);
    player->frameStep();
    player->frameBackStep();
    player->close();

    EXPECT_EQ(player->openState(), MediaPlayer::OpenUndefined);
    EXPECT_EQ(player->playState(), MediaPlayer::PlayUndefined);
    EXPECT_TRUE(player->url().isEmpty());
    EXPECT_EQ(player->duration(), 0.0);
    EXPECT_EQ(player->currentPosition(), 0.0);
    EXPECT_EQ(player->imageWidth(), 0);
    EXPECT_EQ(player->imageHeight(), 0);
    EXPECT_TRUE(player->currentFrame().isNull());
}

TEST(MpvPlayer, VolumeAndMuteRoundTrip) {
    auto player = makePlayer();
    EXPECT_EQ(player->volume(), MediaPlayer::kDefaultVolume);
    EXPECT_FALSE(player->mute());

    const struct {
        int set;
        int read;
    } volumes[] = {{40, 40}, {0, 0}, {100, 100}, {150, 100}, {-5, 0}};
    for (const auto& volume : volumes) {
        player->setVolume(volume.set);
        EXPECT_EQ(player->volume(), volume.read) << "set " << volume.set;
    }

    // Muting leaves the volume alone, and both survive opening a file.
    player->setVolume(30);
    player->setMute(true);
    ASSERT_TRUE(openAndWait(*player, Fixtures().avi));
    EXPECT_TRUE(player->mute());
    EXPECT_EQ(player->volume(), 30);
    player->setMute(false);
    EXPECT_FALSE(player->mute());
}

TEST(MpvPlayer, StartsWhateverTheNumericLocale) {
    // QApplication takes LC_NUMERIC from the environment; libmpv accepts only "C".
    std::setlocale(LC_NUMERIC, "C.UTF-8");
    auto player = makePlayer();
    EXPECT_STREQ(std::setlocale(LC_NUMERIC, nullptr), "C");
    EXPECT_TRUE(openAndWait(*player, Fixtures().avi));
}

TEST(MpvPlayer, CanBeDestroyedAtAnyPoint) {
    // While opening, while playing, and with a seek under way: the renderer thread and
    // mpv's callbacks must be gone before the object.
    {
        auto player = makePlayer();
        player->show();
        player->setUrl(Fixtures().avi);
    }
    {
        auto player = makePlayer();
        player->show();
        ASSERT_TRUE(openAndWait(*player, Fixtures().mpg));
        player->play();
        EXPECT_TRUE(QTest::qWaitFor([&] { return player->currentPosition() > 0.2; }, kWaitMs));
        player->setCurrentPosition(2.0);
    }
    // Events queued for a player already gone are dropped.
    QCoreApplication::processEvents();
}

} // namespace
} // namespace korvane
