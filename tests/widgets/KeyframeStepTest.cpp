// The preview's keyframes: the marks on the track bar, the frame and keyframe steps, the
// picture type, aligning the marks, and the line that tells where a cut lands.
#include "MainWindowFixture.h"

#include "app/SegmentPlanTips.h"
#include "preview/TrackBar.h"
#include "production/PlanText.h"
#include "production/Production.h"
#include "project/TimeCode.h"
#include "support/NumberedVideos.h"
#include "support/RunTool.h"
#include "support/SampleVideos.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <QSemaphore>
#include <QSignalSpy>
#include <QStyleOptionSlider>

#include <memory>

using namespace korvane;
using namespace korvane::test;

namespace {

// Keyframes handed out per path, as a reader on the worker thread sees them.
struct ScriptedKeyframes {
    QHash<QString, QList<double>> times;
    // When set, each read waits for a release (the test plays a slow file).
    std::shared_ptr<QSemaphore> gate;

    PrevForm::KeyframeReader reader() const {
        return [times = times, gate = gate](const QString& path) {
            if (gate)
                gate->acquire();
            PreviewKeyframes keyframes;
            keyframes.times = times.value(path);
            keyframes.frameDuration = 0.04;
            return keyframes;
        };
    }
};

class KeyframeStepTest : public MainWindowTest {
protected:
    void SetUp() override {
        player->setMedia({60, 320, 240});
        script.times.insert("/v/a.avi", {0, 10, 20.5, 50});
        // One keyframe every 0.1 s: 600 of them.
        QList<double> dense;
        for (int i = 0; i < 600; ++i)
            dense.append(i * 0.1);
        script.times.insert("/v/dense.avi", dense);
        script.times.insert("/v/late.avi", {0.52, 30.52});
        prev->setKeyframeReader(script.reader());
        // Files that do not tell their pictures' times: frame steps are the player's own.
        prev->setPictureTimeReader([](const QString&) { return QList<double>(); });
        show();
        addFiles({"/v/a.avi", "/v/dense.avi", "/v/late.avi"});
    }
    // Double-click on playlist row i, then wait for its keyframes.
    void open(int row) {
        QSignalSpy read(prev.get(), &PrevForm::keyframesRead);
        select(ui().lvwFiles, {row});
        main->lvwFilesDblClick();
        ASSERT_TRUE(read.count() > 0 || read.wait(5000));
    }
    Ui::frmPrev& p() { return *prev->ui(); }
    QString label() { return p().lblPosition->text(); }
    void ctrl(Qt::Key key) { press(p().tbar, key, Qt::ControlModifier); }
    void click(QAbstractButton* button) { QTest::mouseClick(button, Qt::LeftButton); }

    // The x of each tick drawn on the bar: columns of the tick colour just above the
    // selection band.
    QList<int> tickColumns() {
        TrackBar& bar = *p().tbar;
        const QImage picture = bar.grab().toImage();
        QStyleOptionSlider option;
        option.initFrom(&bar);
        option.orientation = Qt::Horizontal;
        option.minimum = bar.minimum();
        option.maximum = bar.maximum();
        const QRect groove =
            bar.style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderGroove, &bar);
        const int y = groove.center().y() - 4;
        QList<int> columns;
        for (int x = 0; x < picture.width(); ++x) {
            if (picture.pixelColor(x, y) == TrackBar::kKeyframeTickColour)
                columns.append(x);
        }
        return columns;
    }
    // Where the thumb's centre stands with the bar at a whole second.
    int thumbCentreAt(int second) {
        TrackBar& bar = *p().tbar;
        QStyleOptionSlider option;
        option.initFrom(&bar);
        option.orientation = Qt::Horizontal;
        option.minimum = bar.minimum();
        option.maximum = bar.maximum();
        option.sliderPosition = option.sliderValue = second;
        const QRect handle =
            bar.style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, &bar);
        return handle.x() + handle.width() / 2;
    }

    ScriptedKeyframes script;
};

TEST_F(KeyframeStepTest, TicksStandWhereTheBarShowsTheirTimes) {
    open(0);
    ASSERT_EQ(p().tbar->maximum(), 60);
    const QList<int> ticks = tickColumns();
    ASSERT_EQ(ticks.size(), 4) << ticks.size();
    EXPECT_NEAR(ticks[0], thumbCentreAt(0), 1);
    EXPECT_NEAR(ticks[1], thumbCentreAt(10), 1);
    // Half way between the thumb's places at 20 and 21 s.
    EXPECT_NEAR(ticks[2], (thumbCentreAt(20) + thumbCentreAt(21)) / 2.0, 1);
    EXPECT_NEAR(ticks[3], thumbCentreAt(50), 1);
    EXPECT_TRUE(p().tbar->toolTip().isEmpty());

    // Marks over the same stretch: the ticks are drawn over the selection range.
    p().edtStart->setText(QStringLiteral("00:00:05.000"));
    p().edtEnd->setText(QStringLiteral("00:00:30.000"));
    EXPECT_EQ(tickColumns(), ticks);

    // Ten keyframes a second on a bar of a few hundred pixels: none drawn, and the
    // bar says why.
    open(1);
    EXPECT_EQ(prev->keyframeTimes().size(), 600);
    EXPECT_TRUE(tickColumns().isEmpty());
    EXPECT_EQ(p().tbar->toolTip(), QStringLiteral("关键帧太密，无法逐个显示"));

    // Another file with few: drawn again, and no such tooltip.
    open(2);
    EXPECT_EQ(tickColumns().size(), 2);
    EXPECT_TRUE(p().tbar->toolTip().isEmpty());
}

// The index of a long file takes a while: the file is shown and can be stepped meanwhile,
// and the keyframe controls come alive once it is there.
TEST_F(KeyframeStepTest, TheWindowDoesNotWaitForTheKeyframes) {
    script.gate = std::make_shared<QSemaphore>();
    prev->setKeyframeReader(script.reader());
    QSignalSpy read(prev.get(), &PrevForm::keyframesRead);
    select(ui().lvwFiles, {0});
    main->lvwFilesDblClick();
    EXPECT_TRUE(prev->hasOpenFile());
    EXPECT_EQ(label(), QStringLiteral("00:00:00.000"));
    EXPECT_FALSE(p().btnNextKey->isEnabled());
    EXPECT_FALSE(p().btnAlign->isEnabled());
    ctrl(Qt::Key_PageDown); // nothing to step to yet
    EXPECT_EQ(label(), QStringLiteral("00:00:00.000"));
    ctrl(Qt::Key_Period);
    EXPECT_EQ(label(), QStringLiteral("00:00:00.040"));
    EXPECT_EQ(read.count(), 0);

    script.gate->release();
    ASSERT_TRUE(read.wait(5000));
    EXPECT_TRUE(p().btnNextKey->isEnabled());
    EXPECT_TRUE(p().btnAlign->isEnabled());
    ctrl(Qt::Key_PageDown);
    EXPECT_EQ(label(), QStringLiteral("00:00:10.000"));
}

// Keyframes that arrive for a file no longer shown are dropped.
TEST_F(KeyframeStepTest, KeyframesOfAFileNoLongerShownAreDropped) {
    script.gate = std::make_shared<QSemaphore>();
    prev->setKeyframeReader(script.reader());
    select(ui().lvwFiles, {1});
    main->lvwFilesDblClick();
    QSignalSpy read(prev.get(), &PrevForm::keyframesRead);
    select(ui().lvwFiles, {0});
    main->lvwFilesDblClick();
    script.gate->release(2);
    ASSERT_TRUE(read.wait(5000));
    QTest::qWait(50);
    QCoreApplication::processEvents();
    EXPECT_EQ(prev->keyframeTimes(), (QList<double>{0, 10, 20.5, 50}));
    EXPECT_EQ(tickColumns().size(), 4);
}

TEST_F(KeyframeStepTest, FrameAndKeyframeStepsGoThroughTheLabelAndTheBar) {
    player->setPictureTypes({{0, "I"},
                             {0.04, "P"},
                             {10, "I"},
                             {10.04, "B"},
                             {20.5, "I"},
                             {20.54, "P"},
                             {50, "I"},
                             {50.04, "P"}});
    open(0);
    EXPECT_EQ(p().lblPictureType->text(), QStringLiteral("I，关键帧"));

    struct Step {
        const char* what;
        std::function<void()> act;
        const char* label;
        int bar;
        const char* type;
    };
    const Step steps[] = {
        // At the start: nothing before the first frame or the first keyframe.
        {"Ctrl+, at 0", [&] { ctrl(Qt::Key_Comma); }, "00:00:00.000", 0, "I，关键帧"},
        {"Ctrl+PageUp at 0", [&] { ctrl(Qt::Key_PageUp); }, "00:00:00.000", 0, "I，关键帧"},
        {"Ctrl+.", [&] { ctrl(Qt::Key_Period); }, "00:00:00.040", 0, "P"},
        {"next frame button", [&] { click(p().btnNextFrame); }, "00:00:00.080", 0, "P"},
        {"previous frame button", [&] { click(p().btnPrevFrame); }, "00:00:00.040", 0, "P"},
        {"Ctrl+PageDown", [&] { ctrl(Qt::Key_PageDown); }, "00:00:10.000", 10, "I，关键帧"},
        {"next keyframe button", [&] { click(p().btnNextKey); }, "00:00:20.500", 20, "I，关键帧"},
        {"Ctrl+.", [&] { ctrl(Qt::Key_Period); }, "00:00:20.540", 20, "P"},
        // From just after a keyframe, back to it; from on it, to the one before.
        {"Ctrl+PageUp", [&] { ctrl(Qt::Key_PageUp); }, "00:00:20.500", 20, "I，关键帧"},
        {"previous keyframe button", [&] { click(p().btnPrevKey); }, "00:00:10.000", 10,
         "I，关键帧"},
        // The Ctrl + arrow steps are kept.
        {"Ctrl+Right", [&] { ctrl(Qt::Key_Right); }, "00:00:10.100", 10, "B"},
        {"Ctrl+Down", [&] { ctrl(Qt::Key_Down); }, "00:00:11.100", 11, "B"},
        {"Ctrl+PageDown", [&] { ctrl(Qt::Key_PageDown); }, "00:00:20.500", 20, "I，关键帧"},
        {"Ctrl+PageDown", [&] { ctrl(Qt::Key_PageDown); }, "00:00:50.000", 50, "I，关键帧"},
        // Past the last keyframe there is none to go to.
        {"Ctrl+PageDown at the last keyframe", [&] { ctrl(Qt::Key_PageDown); }, "00:00:50.000", 50,
         "I，关键帧"},
        // At the end: no frame after the last.
        {"last", [&] { click(p().btnLast); }, "00:01:00.000", 60, "P"},
        {"Ctrl+. at the end", [&] { ctrl(Qt::Key_Period); }, "00:01:00.000", 60, "P"},
        {"Ctrl+, at the end", [&] { ctrl(Qt::Key_Comma); }, "00:00:59.960", 59, "P"},
        {"Ctrl+PageUp near the end", [&] { ctrl(Qt::Key_PageUp); }, "00:00:50.000", 50,
         "I，关键帧"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        player->clearCalls();
        step.act();
        EXPECT_EQ(label(), QString::fromUtf8(step.label));
        EXPECT_EQ(p().tbar->value(), step.bar);
        EXPECT_NEAR(player->currentPosition(), ParseTimeCode(QString::fromUtf8(step.label)), 1e-9);
        EXPECT_EQ(p().lblPictureType->text(), QString::fromUtf8(step.type));
        // Every step that moves is a seek, or for a frame the player's own step.
        for (const QString& call : player->calls())
            EXPECT_TRUE(call.startsWith(QLatin1String("seek ")) || call == QLatin1String("step") ||
                        call == QLatin1String("backstep"))
                << call.toStdString();
    }
    // The keyboard focus stays on the bar, as after the other steps.
    EXPECT_EQ(QApplication::focusWidget(), p().tbar);
}

// With the file's picture times, a frame step goes to the next or the previous picture's own
// time however irregular they are: from the start (the first picture later than 0), from
// between two pictures, and at both ends, where there is nothing to go to.
TEST_F(KeyframeStepTest, FrameStepsGoByThePicturesOwnTimes) {
    const QList<double> pictures{0.021, 0.054, 0.071, 0.133, 0.15, 0.2, 59.98};
    prev->setPictureTimeReader([=](const QString&) { return pictures; });
    QSignalSpy read(prev.get(), &PrevForm::pictureTimesRead);
    open(0);
    ASSERT_TRUE(read.count() > 0 || read.wait(5000));
    EXPECT_EQ(prev->pictureTimes(), pictures);
    const struct {
        const char* what;
        std::function<void()> act;
        const char* label;
    } steps[] = {
        {"Ctrl+, at the first picture", [&] { ctrl(Qt::Key_Comma); }, "00:00:00.000"},
        {"Ctrl+. from 0", [&] { ctrl(Qt::Key_Period); }, "00:00:00.054"},
        {"Ctrl+.", [&] { ctrl(Qt::Key_Period); }, "00:00:00.071"},
        {"next frame button", [&] { click(p().btnNextFrame); }, "00:00:00.133"},
        {"Ctrl+,", [&] { ctrl(Qt::Key_Comma); }, "00:00:00.071"},
        {"previous frame button", [&] { click(p().btnPrevFrame); }, "00:00:00.054"},
        {"Ctrl+,", [&] { ctrl(Qt::Key_Comma); }, "00:00:00.021"},
        {"Ctrl+, at the first picture", [&] { ctrl(Qt::Key_Comma); }, "00:00:00.021"},
        {"between two", [&] { prev->SeekTo(0.1); }, "00:00:00.100"},
        {"Ctrl+, from between", [&] { ctrl(Qt::Key_Comma); }, "00:00:00.054"},
        {"between two", [&] { prev->SeekTo(0.1); }, "00:00:00.100"},
        {"Ctrl+. from between", [&] { ctrl(Qt::Key_Period); }, "00:00:00.133"},
        {"last", [&] { click(p().btnLast); }, "00:01:00.000"},
        {"Ctrl+. at the end", [&] { ctrl(Qt::Key_Period); }, "00:01:00.000"},
        {"Ctrl+, at the end", [&] { ctrl(Qt::Key_Comma); }, "00:00:00.200"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        step.act();
        EXPECT_EQ(label(), QString::fromUtf8(step.label));
        EXPECT_NEAR(player->currentPosition(), ParseTimeCode(QString::fromUtf8(step.label)), 1e-9);
    }
}

TEST_F(KeyframeStepTest, StepKeysDoNothingWithoutAFileOrWithoutCtrl) {
    press(p().tbar, Qt::Key_PageDown, Qt::ControlModifier);
    EXPECT_TRUE(player->calls().filter(QStringLiteral("seek")).isEmpty());
    open(0);
    press(p().tbar, Qt::Key_PageDown);
    press(p().tbar, Qt::Key_Period);
    EXPECT_EQ(label(), QStringLiteral("00:00:00.000"));
    // Ctrl + page keys on the volume step the player and leave the volume alone.
    const int volume = p().tbrVol->value();
    p().tbrVol->setFocus();
    press(p().tbrVol, Qt::Key_PageDown, Qt::ControlModifier);
    EXPECT_EQ(label(), QStringLiteral("00:00:10.000"));
    EXPECT_EQ(p().tbrVol->value(), volume);
}

TEST_F(KeyframeStepTest, AlignMovesTheMarksOutToKeyframes) {
    const struct {
        const char* start;
        const char* end;
        const char* alignedStart;
        const char* alignedEnd;
        int file;
    } cases[] = {
        {"00:00:12.300", "00:00:15.000", "00:00:10.000", "00:00:20.500", 0},
        // Marks on keyframes stay.
        {"00:00:10.000", "00:00:20.500", "00:00:10.000", "00:00:20.500", 0},
        // An end past the last keyframe goes to the end of the file.
        {"00:00:20.499", "00:00:50.001", "00:00:10.000", "00:01:00.000", 0},
        // A start before the first keyframe goes to it.
        {"00:00:00.100", "00:00:01.000", "00:00:00.520", "00:00:30.520", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.start);
        open(c.file);
        p().edtStart->setText(QString::fromUtf8(c.start));
        p().edtEnd->setText(QString::fromUtf8(c.end));
        click(p().btnAlign);
        EXPECT_EQ(p().edtStart->displayText(), QString::fromUtf8(c.alignedStart));
        EXPECT_EQ(p().edtEnd->displayText(), QString::fromUtf8(c.alignedEnd));
        // The bar's selection follows, as for any change of the marks.
        EXPECT_EQ(p().tbar->selectionStart(),
                  RoundHalfToEven(ParseTimeCode(QString::fromUtf8(c.alignedStart))));
        EXPECT_EQ(p().tbar->selectionEnd(),
                  RoundHalfToEven(ParseTimeCode(QString::fromUtf8(c.alignedEnd))));
    }
}

// A real file, its real keyframes (every 0.4 s) and plans: the line under the marks, for
// the engine chosen in the main window, and the same line in the segment's tooltip.
class PlanLineTest : public MainWindowTest {
protected:
    void SetUp() override {
        video = dir.file(QStringLiteral("clip.avi"));
        ASSERT_TRUE(MakeSampleVideo(video, 4));
        player->setMedia({4, 160, 120});
        show();
        main->appendPlaylistRow({video, QStringLiteral("160 X 120"), "00:00:04.000"_tc});
        main->UpdateListState();
        ui().mnuEngineMEncoder->trigger();
        QSignalSpy read(prev.get(), &PrevForm::keyframesRead);
        select(ui().lvwFiles, {0});
        main->lvwFilesDblClick();
        ASSERT_TRUE(read.count() > 0 || read.wait(10000));
    }
    void TearDown() override { ui().mnuEngineMEncoder->trigger(); }
    Ui::frmPrev& p() { return *prev->ui(); }
    // Types a mark as a person does: into the field, digit by digit.
    void type(QLineEdit* mark, const QString& digits) {
        mark->setFocus();
        QTest::keyClick(mark, Qt::Key_Home);
        QTest::keyClicks(mark, digits);
    }
    QString expectedLine(ProductionEngine engine, const char* start, const char* duration) {
        ProductionRequest request;
        request.segments = {{video, TimeCode::read(QString::fromUtf8(start)).time(),
                             TimeCode::read(QString::fromUtf8(duration)).time()}};
        request.acceptedOutputPath = dir.file(QStringLiteral("out.avi"));
        const ProductionPlan plan = PlanProduction(request, engine);
        EXPECT_TRUE(plan.problem.isEmpty()) << plan.problem.toStdString();
        return plan.segments.isEmpty() ? QString() : PlanLine(engine, plan.segments.first());
    }
    // Waits until the line under the marks says what is expected.
    bool showsPlan(const QString& line) {
        return QTest::qWaitFor([&] { return p().lblPlan->text() == line; }, 10000);
    }

    QString video;
};

TEST_F(PlanLineTest, TheLineFollowsTheMarksAndTheEngine) {
    EXPECT_TRUE(prev->keyframeTimes().size() >= 10);
    EXPECT_TRUE(p().lblPlan->text().isEmpty());
    type(p().edtStart, QStringLiteral("000000500"));
    type(p().edtEnd, QStringLiteral("000001500"));
    const QString mencoder =
        expectedLine(ProductionEngine::MEncoder, "00:00:00.500", "00:00:01.000");
    EXPECT_TRUE(showsPlan(mencoder)) << p().lblPlan->text().toStdString();
    EXPECT_TRUE(mencoder.startsWith(
        QStringLiteral("MEncoder：从 00:00:00.400 开始（关键帧，比标记早 0.10 秒）；")))
        << mencoder.toStdString();

    // The built-in engine, chosen in the main window's menu.
    ui().mnuEngineBuiltin->trigger();
    const QString builtin = expectedLine(ProductionEngine::Builtin, "00:00:00.500", "00:00:01.000");
    EXPECT_TRUE(showsPlan(builtin)) << p().lblPlan->text().toStdString();
    EXPECT_TRUE(builtin.startsWith(QStringLiteral("内置引擎：精确；"))) << builtin.toStdString();
    EXPECT_TRUE(builtin.contains(QStringLiteral("；重编码 ")));

    // Aligned to keyframes, the cut is copied whole by either engine.
    QTest::mouseClick(p().btnAlign, Qt::LeftButton);
    EXPECT_EQ(p().edtStart->displayText(), QStringLiteral("00:00:00.400"));
    EXPECT_EQ(p().edtEnd->displayText(), QStringLiteral("00:00:01.600"));
    EXPECT_TRUE(showsPlan(QStringLiteral("内置引擎：精确；复制 30 帧")))
        << p().lblPlan->text().toStdString();
    ui().mnuEngineMEncoder->trigger();
    EXPECT_TRUE(showsPlan(QStringLiteral("MEncoder：精确；复制 30 帧")))
        << p().lblPlan->text().toStdString();

    // No stretch, no line.
    type(p().edtEnd, QStringLiteral("000000000"));
    EXPECT_TRUE(showsPlan(QString()));
}

TEST_F(PlanLineTest, ASegmentRowsTooltipIsThePreviewsLine) {
    type(p().edtStart, QStringLiteral("000002100"));
    type(p().edtEnd, QStringLiteral("000003000"));
    const QString mencoder =
        expectedLine(ProductionEngine::MEncoder, "00:00:02.100", "00:00:00.900");
    ASSERT_TRUE(showsPlan(mencoder)) << p().lblPlan->text().toStdString();
    QSignalSpy shown(main->segmentPlanTips(), &SegmentPlanTips::allShown);
    QTest::mouseClick(p().btnAddSegment, Qt::LeftButton);
    ASSERT_EQ(ui().lvwSeg->topLevelItemCount(), 1);
    QTreeWidgetItem* row = ui().lvwSeg->topLevelItem(0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return row->toolTip(1) == mencoder; }, 10000))
        << row->toolTip(1).toStdString();
    EXPECT_EQ(row->toolTip(0), mencoder);

    ui().mnuEngineBuiltin->trigger();
    const QString builtin = expectedLine(ProductionEngine::Builtin, "00:00:02.100", "00:00:00.900");
    ASSERT_TRUE(showsPlan(builtin));
    EXPECT_TRUE(QTest::qWaitFor([&] { return row->toolTip(2) == builtin; }, 10000))
        << row->toolTip(2).toStdString();
}

// The new controls stay clear of each other and of the marks at the desktop's font, also a
// larger one.
class KeyframeLayoutTest : public testing::TestWithParam<int> {};

TEST_P(KeyframeLayoutTest, StepRowAndPlanLineOverlapNothing) {
    const ApplicationFontSize fontSize(GetParam());
    {
        ScriptedDialogs dialogs;
        auto* player = new FakePlayer;
        player->setMedia({70, 320, 240});
        PrevForm prev(dialogs, player);
        prev.show();
        prev.resize(prev.minimumSize());
        QCoreApplication::processEvents();
        Ui::frmPrev& p = *prev.ui();
        QList<QWidget*> bottom;
        for (QObject* child : p.pnlPrev->children()) {
            if (auto* widget = qobject_cast<QWidget*>(child); widget && widget->isVisible())
                bottom.append(widget);
        }
        for (QWidget* widget :
             {static_cast<QWidget*>(p.btnPrevKey), static_cast<QWidget*>(p.btnPrevFrame),
              static_cast<QWidget*>(p.btnNextFrame), static_cast<QWidget*>(p.btnNextKey),
              static_cast<QWidget*>(p.btnAlign)}) {
            SCOPED_TRACE(widget->objectName().toStdString());
            EXPECT_TRUE(p.pnlPrev->rect().contains(widget->geometry()));
            for (QWidget* other : bottom) {
                if (other == widget || other == p.imgSpeaker || other == p.lblMute)
                    continue;
                EXPECT_FALSE(other->geometry().intersects(widget->geometry()))
                    << other->objectName().toStdString();
            }
            EXPECT_GE(widget->width(), widget->sizeHint().width());
        }
        // The plan line lies under the marks, inside their box.
        EXPECT_TRUE(p.GroupBox1->contentsRect().contains(p.lblPlan->geometry()));
        for (QWidget* mark : {static_cast<QWidget*>(p.edtStart), static_cast<QWidget*>(p.edtEnd),
                              static_cast<QWidget*>(p.btnAddSegment)})
            EXPECT_GE(p.lblPlan->y(), mark->geometry().bottom());
        EXPECT_GE(p.lblPlan->height(), 2 * p.lblPlan->fontMetrics().lineSpacing());
        // The picture type under the position, both over the picture.
        EXPECT_GE(p.lblPictureType->y(), p.lblPosition->geometry().bottom());
        EXPECT_TRUE(p.pnlPlr->rect().contains(p.lblPictureType->geometry()));
        EXPECT_GE(p.lblPictureType->width(),
                  p.lblPictureType->fontMetrics().horizontalAdvance(QStringLiteral("I，关键帧")));
    }
}

INSTANTIATE_TEST_SUITE_P(DesktopFonts, KeyframeLayoutTest, testing::Values(9, 11, 14));

// Real files whose picture starts after the file does: Matroska with Opus, whose codec
// delay starts the sound first, and MPEG-TS, whose B-frames hold the first picture back.
// The preview's ticks are the times korvane-cli keyframes lists, each its keyframe
// picture's own time on the file's clock, so that a time read from one is a time of the
// other.
class RealKeyframeTicksTest : public MainWindowTest {
protected:
    // The keyframes as `korvane-cli keyframes --json` gives them, in seconds.
    static QList<double> listed(const QString& path) {
        const QString cli = QStringLiteral(KORVANE_CLI);
        const QStringList arguments{"keyframes", "--json", "--", path};
        const ToolRun run = RunTool(cli, arguments);
        EXPECT_TRUE(run.finished && run.exitCode == 0)
            << DescribeRun(cli, arguments, run).toStdString();
        QList<double> times;
        for (const QJsonValue time : QJsonDocument::fromJson(run.out)["keyframes"].toArray())
            times.append(time.toDouble());
        return times;
    }
};

TEST_F(RealKeyframeTicksTest, TicksAreTheListedKeyframesOnThePicturesOwnTimes) {
    const struct {
        const char* file;
        NumberedFormat format;
    } sources[] = {
        {"late.mkv", NumberedFormat::MkvH264Opus},
        {"late.ts", NumberedFormat::TsH264},
    };
    player->setMedia({4, 320, 240});
    show();
    for (int row = 0; row < int(std::size(sources)); ++row) {
        SCOPED_TRACE(sources[row].file);
        const NumberedVideo video = MakeNumberedVideo(
            dir.file(QString::fromLatin1(sources[row].file)), sources[row].format, 4);
        ASSERT_FALSE(video.path.isEmpty());
        ASSERT_GT(video.firstFrameTime, 0.001) << "the picture does not start late";
        main->appendPlaylistRow({video.path, QStringLiteral("320 X 240"), "00:00:04.000"_tc});
        main->UpdateListState();
        QSignalSpy read(prev.get(), &PrevForm::keyframesRead);
        select(ui().lvwFiles, {row});
        main->lvwFilesDblClick();
        ASSERT_TRUE(read.count() > 0 || read.wait(10000));

        const QList<double> ticks = prev->keyframeTimes();
        ASSERT_GE(ticks.size(), 3);
        EXPECT_EQ(prev->ui()->tbar->keyframes(), ticks);
        EXPECT_EQ(listed(video.path), ticks);
        EXPECT_NEAR(ticks.first(), video.firstFrameTime, 1e-6);
        for (const double time : ticks)
            EXPECT_NEAR(time, video.timeOf(video.frameAt(time)), 1e-6) << time;
    }
}

} // namespace
