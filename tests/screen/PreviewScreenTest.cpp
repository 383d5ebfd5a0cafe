// The program's real windows with the real player, on a real X display: a
// file opened in the preview is drawn, sought exactly and stepped, and a
// picture of the two windows is saved for a person to look at.
#include "app/AboutForm.h"
#include "app/InfoForm.h"
#include "app/LanguageChoice.h"
#include "app/MainForm.h"
#include "media/MediaProbe.h"
#include "player/MpvPlayer.h"
#include "preview/PrevForm.h"
#include "preview/TrackBar.h"
#include "project/ProjectFile.h"
#include "project/TimeCode.h"
#include "support/IsolatedSettings.h"
#include "support/NumberedVideos.h"
#include "support/SampleVideos.h"
#include "support/ScriptedDialogs.h"
#include "support/TempDir.h"
#include "ui_MainForm.h"
#include "ui_PrevForm.h"

#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QScreen>
#include <QSet>
#include <QSignalSpy>
#include <QTest>
#include <QTreeWidget>
#include <QWheelEvent>

#include <functional>

#include <gtest/gtest.h>

using namespace korvane;
using namespace korvane::test;

namespace {

// How many different colours a picture holds: a blank area has one or two.
int distinctColours(const QImage& picture) {
    QSet<QRgb> colours;
    for (int y = 0; y < picture.height(); y += 2)
        for (int x = 0; x < picture.width(); x += 2)
            colours.insert(picture.pixel(x, y));
    return int(colours.size());
}

class PreviewOnScreen {
protected:
    // The two windows on screen with the video as the one playlist row.
    void start(const QString& video) {
        main = std::make_unique<MainForm>(dialogs);
        player = new MpvPlayer(nullptr, MpvPlayerOptions{QStringLiteral("null")});
        prev = std::make_unique<PrevForm>(dialogs, player);
        main->setPreview(prev.get());
        const ProbeResult probed = ProbeFile(video);
        ASSERT_TRUE(probed.ok());
        length = probed.info->duration;
        const QString project = dir.write(
            "screen.kvp", BuildProjectFile({{video, "320 X 240", TimeCode::ofSeconds(length)}}, {},
                                           QString(), QString()));
        main->setStartupProject(project);
        main->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(main.get()));
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return prev->isVisible() && main->playlistRows().size() == 1; }, 10000));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(prev.get()));
    }

    void openFirstRow() {
        main->ui()->lvwFiles->topLevelItem(0)->setSelected(true);
        main->lvwFilesDblClick();
        ASSERT_EQ(player->openState(), MediaPlayer::MediaOpen)
            << dialogs.errors().join(',').toStdString();
    }
    // Waits until a seek or step has landed.
    void settle(QSignalSpy& landed) { ASSERT_TRUE(landed.count() > 0 || landed.wait(10000)); }

    // Opens the playlist's file at one second, waits until its picture is on the screen
    // and returns both windows as they stand there, saved under the name given.
    QImage screenshotAtOneSecond(const QString& name) {
        openFirstRow();
        QSignalSpy landed(player, &MediaPlayer::seekFinished);
        prev->SeekTo(1.0);
        settle(landed);
        const QRect both = main->frameGeometry().united(prev->frameGeometry());
        const QRect video(player->mapToGlobal(QPoint(0, 0)) - both.topLeft(), player->size());
        QImage shot;
        const bool shown = QTest::qWaitFor(
            [&] {
                shot = QGuiApplication::primaryScreen()
                           ->grabWindow(0, both.x(), both.y(), both.width(), both.height())
                           .toImage();
                return distinctColours(shot.copy(video)) > 50;
            },
            10000);
        const QString file =
            QStringLiteral(KORVANE_SCREENSHOT_DIR "/korvane-windows-%1.png").arg(name);
        EXPECT_TRUE(shot.save(file)) << file.toStdString();
        EXPECT_TRUE(shown) << "blank video area in " << file.toStdString();
        return shot;
    }

    ScriptedDialogs dialogs;
    TempDir dir;
    std::unique_ptr<MainForm> main;
    MpvPlayer* player = nullptr;
    std::unique_ptr<PrevForm> prev;
    double length = 0;
};

class PreviewScreenTest : public PreviewOnScreen, public testing::TestWithParam<const char*> {
protected:
    static void SetUpTestSuite() {
        videos = new TempDir;
        ASSERT_TRUE(MakeSampleVideo(videos->file("sample.avi"), 4, "320x240"));
        ASSERT_TRUE(MakeSampleVideo(videos->file("sample.mpg"), 4, "320x240"));
    }
    static void TearDownTestSuite() { delete videos; }
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(start(videos->file(QString::fromUtf8(GetParam()))));
    }

    static TempDir* videos;
};

TempDir* PreviewScreenTest::videos = nullptr;

TEST_P(PreviewScreenTest, OpensPausedAtZeroSeeksExactlyAndSteps) {
    openFirstRow();
    EXPECT_EQ(player->playState(), MediaPlayer::Paused);
    EXPECT_NEAR(player->currentPosition(), 0, 0.05);
    EXPECT_EQ(prev->ui()->tbar->maximum(), int(length));

    QSignalSpy landed(player, &MediaPlayer::seekFinished);
    prev->SeekTo(2.0);
    settle(landed);
    // The picture on screen at 2 s: the last one at or before it.
    const double at = player->currentPosition();
    EXPECT_LE(at, 2.0 + 0.001);
    EXPECT_GT(at, 2.0 - 0.04);

    landed.clear();
    player->frameStep();
    settle(landed);
    EXPECT_NEAR(player->currentPosition() - at, 0.04, 0.005);

    landed.clear();
    prev->btnLastClick();
    EXPECT_EQ(prev->ui()->lblPosition->text(), FormatTimeCode(length));
    EXPECT_EQ(prev->ui()->tbar->value(), int(length));
}

TEST_P(PreviewScreenTest, TheWindowsShowThePicture) {
    screenshotAtOneSecond(QString::fromUtf8(GetParam()));
    // The capture takes the same picture at the size of the area on screen.
    const QImage frame = player->currentFrame();
    EXPECT_FALSE(frame.isNull());
    EXPECT_GT(distinctColours(frame), 50);
}

// Both windows in each language, for the README: built in the chosen language, as after
// --lang or a stored choice, with a picture shown.
class LanguageScreenTest : public PreviewOnScreen, public testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        ASSERT_TRUE(language.apply(*LanguageFromKey(QString::fromUtf8(GetParam()))));
        ASSERT_TRUE(MakeSampleVideo(videos.file("sample.avi"), 4, "320x240"));
        ASSERT_NO_FATAL_FAILURE(start(videos.file("sample.avi")));
    }

    InterfaceLanguage language{QStringLiteral(KORVANE_TRANSLATIONS_DIR)};
    TempDir videos;
};

TEST_P(LanguageScreenTest, BothWindows) {
    screenshotAtOneSecond(QString::fromUtf8(GetParam()));
    const bool english = language.current() == Language::English;
    EXPECT_EQ(prev->windowTitle(),
              english ? QStringLiteral("Video Editing") : QStringLiteral("视频编辑"));
    EXPECT_EQ(main->ui()->mnuFile->title(),
              english ? QStringLiteral("&File") : QStringLiteral("文件(&F)"));
}

INSTANTIATE_TEST_SUITE_P(Languages, LanguageScreenTest, testing::Values("zh", "en"),
                         [](const auto& info) { return std::string(info.param); });

// Sources whose pictures carry their frame number: after every way a person moves the
// preview, the picture on screen is the frame of the time the position label shows, the
// time that marks and frame capture take.
struct NumberedSource {
    const char* name;
    NumberedFormat format;
};

class PreviewNumberedScreenTest : public PreviewOnScreen,
                                  public testing::TestWithParam<NumberedSource> {
protected:
    void SetUp() override {
        const QString file = dir.file(
            QStringLiteral("numbered-%1.%2")
                .arg(GetParam().name, GetParam().format == NumberedFormat::Mpeg1 ? "mpg" : "avi"));
        video = MakeNumberedVideo(file, GetParam().format);
        ASSERT_FALSE(video.path.isEmpty());
        ASSERT_NO_FATAL_FAILURE(start(video.path));
        ASSERT_NO_FATAL_FAILURE(openFirstRow());
    }

    QString label() const { return prev->ui()->lblPosition->text(); }
    int shown() const { return PictureNumber(player->currentFrame()); }

    // Runs what a person does and waits for the seek it asks for to land; then the picture
    // must be the frame of the label's time.
    void expectLabelNamesPicture(const char* what, const std::function<void()>& act) {
        SCOPED_TRACE(what);
        QSignalSpy landed(player, &MediaPlayer::seekFinished);
        act();
        ASSERT_TRUE(landed.count() > 0 || landed.wait(10000)) << "no seek";
        // A seek asked for while another was under way is reported with it.
        ASSERT_TRUE(QTest::qWaitFor([&] { return landed.count() > 0; }, 10000));
        const QString text = label();
        EXPECT_EQ(shown(), video.frameAt(ParseTimeCode(text))) << "label " << text.toStdString();
    }

    void ctrlKey(Qt::Key key) { QTest::keyClick(prev->ui()->tbar, key, Qt::ControlModifier); }
    void wheel(int delta) {
        const QPoint at = player->rect().center();
        QWheelEvent turn(at, player->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton,
                         Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(player, &turn);
    }
    void click(QAbstractButton* button) { QTest::mouseClick(button, Qt::LeftButton); }

    NumberedVideo video;
};

TEST_P(PreviewNumberedScreenTest, ThePictureIsTheFrameOfTheLabelsTime) {
    Ui::frmPrev& ui = *prev->ui();
    EXPECT_EQ(label(), QStringLiteral("00:00:00.000"));
    EXPECT_EQ(shown(), video.frames.first());

    // Buttons, from the start and from between frames.
    for (int i = 0; i < 3; ++i)
        expectLabelNamesPicture("forward a little", [&] { click(ui.btnNext); });
    expectLabelNamesPicture("forward a second", [&] { click(ui.btnNextBig); });
    expectLabelNamesPicture("back a little", [&] { click(ui.btnPrev); });
    expectLabelNamesPicture("forward a second", [&] { click(ui.btnNextBig); });
    expectLabelNamesPicture("back a second", [&] { click(ui.btnPrevBig); });

    // Ctrl + arrows, the wheel both ways.
    expectLabelNamesPicture("Ctrl+Right", [&] { ctrlKey(Qt::Key_Right); });
    expectLabelNamesPicture("Ctrl+Down", [&] { ctrlKey(Qt::Key_Down); });
    expectLabelNamesPicture("Ctrl+Left", [&] { ctrlKey(Qt::Key_Left); });
    expectLabelNamesPicture("Ctrl+Up", [&] { ctrlKey(Qt::Key_Up); });
    expectLabelNamesPicture("wheel toward the user", [&] { wheel(-120); });
    expectLabelNamesPicture("wheel toward the user", [&] { wheel(-120); });
    expectLabelNamesPicture("wheel away", [&] { wheel(120); });

    // The track bar: pressed, dragged and let go at whole seconds.
    TrackBar& bar = *ui.tbar;
    const int right = bar.width() - bar.x();
    expectLabelNamesPicture("track bar", [&] {
        QTest::mousePress(&bar, Qt::LeftButton, Qt::NoModifier, QPoint(right / 3, 5));
        QTest::mouseMove(&bar, QPoint(right * 2 / 3, 5));
        QTest::mouseRelease(&bar, Qt::LeftButton, Qt::NoModifier, QPoint(right * 2 / 3, 5));
    });

    // A typed mark and Enter: the nearest whole second.
    expectLabelNamesPicture("mark and Enter", [&] {
        ui.edtStart->setFocus();
        QTest::keyClick(ui.edtStart, Qt::Key_Home);
        QTest::keyClicks(ui.edtStart, QStringLiteral("000002600"));
        QTest::keyClick(ui.edtStart, Qt::Key_Return);
    });
    EXPECT_EQ(label(), QStringLiteral("00:00:03.000"));
    expectLabelNamesPicture("forward a little", [&] { click(ui.btnNext); });

    // Played, then paused: the label names the picture it stopped on, and so does a mark
    // set from it.
    for (const double until : {3.6, 4.3}) {
        SCOPED_TRACE(until);
        click(ui.btnPlay);
        ASSERT_TRUE(QTest::qWaitFor([&] { return ParseTimeCode(label()) > until; }, 10000));
        // Paused between two refreshes of the label, when the picture has moved on from it.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return player->currentPosition() > ParseTimeCode(label()) + 0.06; }, 10000));
        click(ui.btnPause);
        const QString text = label();
        EXPECT_TRUE(
            QTest::qWaitFor([&] { return shown() == video.frameAt(ParseTimeCode(text)); }, 5000))
            << "label " << text.toStdString() << ", picture " << shown();
        QTest::keyClick(ui.tbar, Qt::Key_BracketLeft, Qt::ControlModifier);
        EXPECT_EQ(ui.edtStart->displayText(), text);
        EXPECT_EQ(video.frameAt(ParseTimeCode(ui.edtStart->displayText())), shown());
        expectLabelNamesPicture("back a little", [&] { click(ui.btnPrev); });
    }

    expectLabelNamesPicture("last", [&] { click(ui.btnLast); });
    EXPECT_EQ(shown(), video.frames.last());
    expectLabelNamesPicture("first", [&] { click(ui.btnFirst); });
    EXPECT_TRUE(dialogs.errors().isEmpty()) << dialogs.errors().join(',').toStdString();
}

// A keyframe every 25 frames: the keyframe steps land on keyframes' pictures, and the
// picture type names them as such, also where the picture starts after the sound.
class KeyframeScreenTest : public PreviewOnScreen, public testing::TestWithParam<NumberedSource> {
protected:
    void SetUp() override {
        NumberedCoding coding;
        coding.gop = 25;
        coding.sceneCuts = false;
        const QString file = dir.file(
            QStringLiteral("keyframes-%1.%2")
                .arg(GetParam().name, GetParam().format == NumberedFormat::Mpeg1 ? "mpg" : "avi"));
        video = MakeNumberedVideo(file, GetParam().format, 6, {}, coding);
        ASSERT_FALSE(video.path.isEmpty());
        ASSERT_NO_FATAL_FAILURE(start(video.path));
        ASSERT_NO_FATAL_FAILURE(openFirstRow());
        ASSERT_TRUE(QTest::qWaitFor([&] { return !prev->keyframeTimes().isEmpty(); }, 20000));
    }
    int shown() const { return PictureNumber(player->currentFrame()); }
    QString label() const { return prev->ui()->lblPosition->text(); }
    QString type() const { return prev->ui()->lblPictureType->text(); }
    void step(Qt::Key key) {
        QSignalSpy landed(player, &MediaPlayer::seekFinished);
        QTest::keyClick(prev->ui()->tbar, key, Qt::ControlModifier);
        ASSERT_TRUE(landed.count() > 0 || landed.wait(10000)) << "no seek";
    }

    NumberedVideo video;
};

TEST_P(KeyframeScreenTest, KeyframeStepsLandOnKeyframes) {
    const QList<double> keyframes = prev->keyframeTimes();
    ASSERT_GE(keyframes.size(), 3);
    // On the player's clock: the first keyframe is the first picture shown.
    EXPECT_NEAR(keyframes[0], video.timeOf(0), 0.002);
    // The AVI's keyframes are every 25th frame; the MPEG-1 encoder counts its 25 frames
    // in coding order, so there the B-frames shown before a keyframe move it on.
    QList<int> keyframeNumbers;
    for (const double time : keyframes)
        keyframeNumbers.append(video.frameAt(time));
    if (GetParam().format == NumberedFormat::Avi) {
        EXPECT_EQ(keyframeNumbers.mid(0, 3), (QList<int>{0, 25, 50}));
    }
    const auto after = std::upper_bound(keyframeNumbers.begin(), keyframeNumbers.end(), 26);
    ASSERT_NE(after, keyframeNumbers.end());
    const int next = *after;
    const int previous = *std::prev(after);

    QSignalSpy landed(player, &MediaPlayer::seekFinished);
    prev->SeekTo(video.timeOf(26)); // 00:00:01.040 in the AVI
    settle(landed);
    ASSERT_EQ(shown(), 26);

    step(Qt::Key_PageDown);
    EXPECT_EQ(shown(), next);
    EXPECT_EQ(label(), FormatTimeCode(video.timeOf(next)));
    // The decoder says I, the index says keyframe.
    EXPECT_EQ(type(), QStringLiteral("I，关键帧"));

    step(Qt::Key_Period);
    EXPECT_EQ(shown(), next + 1);
    EXPECT_FALSE(type().isEmpty());
    EXPECT_FALSE(type().contains(QStringLiteral("关键帧"))) << type().toStdString();

    step(Qt::Key_Comma);
    EXPECT_EQ(shown(), next);
    EXPECT_EQ(type(), QStringLiteral("I，关键帧"));

    step(Qt::Key_PageUp);
    EXPECT_EQ(shown(), previous);
    EXPECT_EQ(type(), QStringLiteral("I，关键帧"));
    EXPECT_TRUE(dialogs.errors().isEmpty()) << dialogs.errors().join(',').toStdString();
}

// The main window on the screen it is given, at the scale the environment sets (this
// program also runs at QT_SCALE_FACTOR=1.5 on a screen 1000 pixels high): whole on screen
// with its message pane; the design's sizes are the smallest, and a larger window gives
// its room to the lists and their path columns, with no gap above the message pane.
class LayoutScreenTest : public PreviewOnScreen, public testing::Test {
protected:
    void SetUp() override {
        const QString video = dir.file(QStringLiteral("layout.avi"));
        ASSERT_TRUE(MakeSampleVideo(video, 2, "320x240"));
        ASSERT_NO_FATAL_FAILURE(start(video));
    }
    // The Length column's right edge lies inside the segment list.
    static bool lastColumnInView(QTreeWidget* list) {
        QHeaderView* header = list->header();
        const int last = header->count() - 1;
        return header->sectionSize(last) >= 40 &&
               header->sectionViewportPosition(last) + header->sectionSize(last) <=
                   list->viewport()->width();
    }
};

TEST_F(LayoutScreenTest, TheMainWindowUsesTheRoomItIsGiven) {
    Ui::frmMain& ui = *main->ui();
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    const QRect pane(ui.memInfo->mapToGlobal(QPoint(0, 0)), ui.memInfo->size());
    EXPECT_TRUE(QTest::qWaitFor([&] { return screen.contains(main->frameGeometry()); }, 5000))
        << main->frameGeometry().y() << "+" << main->frameGeometry().height() << " on "
        << screen.height();
    EXPECT_TRUE(screen.contains(QRect(ui.memInfo->mapToGlobal(QPoint(0, 0)), pane.size())));
    for (QLabel* label : {ui.Label1, ui.lblSegments})
        EXPECT_FALSE(label->text().endsWith(u'.')) << label->text().toStdString();
    EXPECT_TRUE(lastColumnInView(ui.lvwSeg));

    const int path = ui.lvwFiles->header()->sectionSize(0);
    const int segmentPath = ui.lvwSeg->header()->sectionSize(0);
    const int files = ui.lvwFiles->height(), segments = ui.lvwSeg->height();
    const int gap = ui.memInfo->y() - ui.pnllvw->geometry().bottom();
    const QSize larger(std::min(main->width() + 300, screen.width()),
                       std::min(main->height() + 120, screen.height()));
    main->resize(larger);
    ASSERT_TRUE(QTest::qWaitFor([&] { return main->size() == larger; }, 5000));
    QCoreApplication::processEvents();
    EXPECT_GE(ui.lvwFiles->header()->sectionSize(0), path + 250);
    EXPECT_GE(ui.lvwSeg->header()->sectionSize(0), segmentPath + 250);
    EXPECT_GE(ui.lvwFiles->height(), files + 50);
    EXPECT_GE(ui.lvwSeg->height(), segments + 50);
    EXPECT_TRUE(lastColumnInView(ui.lvwSeg));
    EXPECT_EQ(ui.memInfo->y() - ui.pnllvw->geometry().bottom(), gap);
    // The lists and the totals stay in their order, none over another.
    EXPECT_LT(ui.lvwFiles->geometry().bottom(), ui.btnAddFiles->y());
    EXPECT_LT(ui.btnAddFiles->geometry().bottom(), ui.lvwSeg->y());
    EXPECT_LT(ui.lvwSeg->geometry().bottom(), ui.lblSegCount->y());
    EXPECT_LE(ui.lblSegCount->geometry().bottom(), ui.pnllvw->height());
}

// Frame steps on the files phones and cameras make: every picture once, forward and back,
// by keys and buttons, with the label on the picture's own time.
struct SteppedSource {
    const char* name;
    NumberedFormat format;
    const char* extension;
    QString frameRate;
    QString timing; // milliseconds of frame N
    QList<int> dropped;
    int from, to; // the frames stepped through
};

class FrameStepScreenTest : public PreviewOnScreen, public testing::TestWithParam<SteppedSource> {
protected:
    void SetUp() override {
        NumberedCoding coding;
        coding.frameRate = GetParam().frameRate;
        coding.timing = GetParam().timing;
        const QString file =
            dir.file(QStringLiteral("stepped-%1.%2").arg(GetParam().name, GetParam().extension));
        video = MakeNumberedVideo(file, GetParam().format, 5, GetParam().dropped, coding);
        ASSERT_FALSE(video.path.isEmpty());
        ASSERT_NO_FATAL_FAILURE(start(video.path));
        ASSERT_NO_FATAL_FAILURE(openFirstRow());
        // The pictures' times as ffprobe reads them, on the file's clock.
        const QStringList probe{"-v",
                                "error",
                                "-show_entries",
                                "format=start_time",
                                "-select_streams",
                                "v:0",
                                "-show_entries",
                                "packet=pts_time",
                                "-of",
                                "csv=p=0",
                                video.path};
        const ToolRun listed = RunTool(QStringLiteral("ffprobe"), probe);
        ASSERT_TRUE(listed.finished && listed.exitCode == 0);
        QList<double> times;
        const QList<QByteArray> lines = listed.out.trimmed().split('\n');
        for (const QByteArray& line : lines.mid(0, lines.size() - 1))
            times.append(line.trimmed().toDouble());
        std::sort(times.begin(), times.end());
        for (double& time : times)
            time -= lines.last().trimmed().toDouble();
        ASSERT_EQ(times.size(), video.frames.size());
        video.times = times;
        ASSERT_TRUE(QTest::qWaitFor([&] { return !prev->pictureTimes().isEmpty(); }, 20000));
    }
    int shown() const { return PictureNumber(player->currentFrame()); }
    QString label() const { return prev->ui()->lblPosition->text(); }
    // One step as a person takes it; waits for the picture it asks for.
    void step(bool forward, bool byKey) {
        QSignalSpy landed(player, &MediaPlayer::seekFinished);
        if (byKey)
            QTest::keyClick(prev->ui()->tbar, forward ? Qt::Key_Period : Qt::Key_Comma,
                            Qt::ControlModifier);
        else
            QTest::mouseClick(forward ? prev->ui()->btnNextFrame : prev->ui()->btnPrevFrame,
                              Qt::LeftButton);
        ASSERT_TRUE(landed.count() > 0 || landed.wait(10000)) << "no seek";
    }

    NumberedVideo video;
};

TEST_P(FrameStepScreenTest, StepsShowEveryPictureOnceForwardAndBack) {
    const QList<int>& frames = video.frames;
    int at = int(frames.indexOf(GetParam().from));
    ASSERT_GE(at, 0);
    if (at > 0) {
        QSignalSpy landed(player, &MediaPlayer::seekFinished);
        prev->SeekTo(video.timeOf(frames[at]));
        settle(landed);
    }
    ASSERT_EQ(shown(), frames[at]);
    const int last = int(frames.indexOf(GetParam().to));
    ASSERT_GT(last, at);
    QList<int> forward{shown()}, expectedForward{frames[at]};
    QStringList wrongLabels;
    const auto labelNames = [&](int frame) {
        return std::abs(ParseTimeCode(label()) - video.timeOf(frame)) < 0.0006;
    };
    for (int i = at + 1; i <= last; ++i) {
        ASSERT_NO_FATAL_FAILURE(step(true, i % 3 != 0));
        forward.append(shown());
        expectedForward.append(frames[i]);
        if (!labelNames(frames[i]))
            wrongLabels.append(QStringLiteral("%1: %2").arg(frames[i]).arg(label()));
    }
    EXPECT_EQ(forward, expectedForward);
    QList<int> back, expectedBack;
    for (int i = last - 1; i >= at; --i) {
        ASSERT_NO_FATAL_FAILURE(step(false, i % 4 != 0));
        back.append(shown());
        expectedBack.append(frames[i]);
        if (!labelNames(frames[i]))
            wrongLabels.append(QStringLiteral("%1: %2").arg(frames[i]).arg(label()));
    }
    EXPECT_EQ(back, expectedBack);
    EXPECT_TRUE(wrongLabels.isEmpty()) << wrongLabels.join(u',').toStdString();
    EXPECT_TRUE(dialogs.errors().isEmpty()) << dialogs.errors().join(',').toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Sources, FrameStepScreenTest,
    testing::Values(
        // NTSC's rate with B-frames in Matroska, whose times are whole milliseconds.
        SteppedSource{"mkv_ntsc",
                      NumberedFormat::MkvH264Opus,
                      "mkv",
                      QStringLiteral("30000/1001"),
                      {},
                      {},
                      0,
                      40},
        // A phone's variable rate: 25 a second, then 50, then 25 again, every time a few
        // milliseconds off, and frames dropped.
        SteppedSource{"mp4_variable",
                      NumberedFormat::Mp4H264OpenGop,
                      "mp4",
                      QStringLiteral("25"),
                      QStringLiteral("if(lt(N,50),40*N,if(lt(N,80),2000+20*(N-50),2600+40*(N-80)))"
                                     "+mod(N*7,11)"),
                      {47, 63, 64, 90},
                      40,
                      95}),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(Sources, KeyframeScreenTest,
                         testing::Values(NumberedSource{"avi", NumberedFormat::Avi},
                                         NumberedSource{"mpg", NumberedFormat::Mpeg1}),
                         [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(Sources, PreviewNumberedScreenTest,
                         testing::Values(NumberedSource{"avi", NumberedFormat::Avi},
                                         NumberedSource{"avi_bframes", NumberedFormat::AviBFrames},
                                         NumberedSource{"mpg", NumberedFormat::Mpeg1}),
                         [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(Formats, PreviewScreenTest, testing::Values("sample.avi", "sample.mpg"),
                         [](const auto& info) { return std::string(info.param).substr(7); });

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Korvane"));
    QApplication::setOrganizationName(QStringLiteral("Korvane")); // as the program names itself
    QApplication::setQuitOnLastWindowClosed(false);
    SetCurrentSeparators({u':', u'.'});
    const test::IsolatedSettings settings;
    if (!settings.ok())
        return 1;
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
