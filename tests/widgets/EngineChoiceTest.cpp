// Choosing the production engine in Edit, 制作引擎, with the mouse in the real
// menus: the choice reaches the production request, survives a restart, and
// cannot change under a running production.
#include "MainWindowFixture.h"

#include "production/Production.h"

#include <QDir>
#include <QMenu>
#include <QMenuBar>
#include <QSettings>
#include <QSignalSpy>

#include <condition_variable>
#include <mutex>

using namespace korvane;
using namespace korvane::test;

namespace {

const QString kEngineSetting = QStringLiteral("production/engine");

const QString kChaptersSetting = QStringLiteral("production/segmentChapters");

// Every test starts and ends without a remembered engine or chapter choice. A base of the
// fixture, so it runs before the window reads the settings.
struct NoRememberedEngine {
    NoRememberedEngine() { forget(); }
    ~NoRememberedEngine() { forget(); }
    static void forget() {
        QSettings().remove(kEngineSetting);
        QSettings().remove(kChaptersSetting);
    }
};

// Stands in for Produce: keeps each request it is given and, when told to,
// holds the production until it is cancelled.
class RecordingProducer {
public:
    Producer producer() {
        return [this](const ProductionRequest& request, ProductionObserver& observer,
                      std::stop_token stop) {
            std::unique_lock lock(mutex_);
            requests.append(request);
            ProductionOutcome outcome;
            outcome.status = ProductionOutcome::Status::Succeeded;
            if (holdUntilCancelled) {
                std::condition_variable_any().wait(lock, stop, [] { return false; });
                outcome.status = ProductionOutcome::Status::Cancelled;
                observer.addLine(kCancelledLine);
            }
            return outcome;
        };
    }
    QList<ProductionRequest> requests;
    bool holdUntilCancelled = false;

private:
    std::mutex mutex_;
};

void expectChosen(MainForm& window, ProductionEngine engine) {
    Ui::frmMain& form = *window.ui();
    EXPECT_EQ(form.mnuEngineBuiltin->isChecked(), engine == ProductionEngine::Builtin);
    EXPECT_EQ(form.mnuEngineMEncoder->isChecked(), engine == ProductionEngine::MEncoder);
    EXPECT_EQ(window.productionEngine(), engine);
}

class EngineChoiceTest : public NoRememberedEngine, public MainWindowTest {
protected:
    void SetUp() override { show(); }

    // Ctrl+P with one segment, answering the save dialog; waits for the end
    // unless the production is held.
    void produce(RecordingProducer& recorder) {
        main->setProducer(recorder.producer());
        main->setEncoderLocator([] { return std::optional<QString>("/usr/bin/mencoder"); });
        if (ui().lvwSeg->topLevelItemCount() == 0) {
            // A file that is there: production refuses segments of missing files.
            const QByteArray source = dir.touch(QStringLiteral("a.avi")).toUtf8();
            addSegments({source.constData()});
        }
        dialogs.saveAnswers.push_back(dir.file(QStringLiteral("film.avi")));
        QSignalSpy ended(main.get(), &MainForm::productionEnded);
        press(ui().memInfo, Qt::Key_P, Qt::ControlModifier);
        if (recorder.holdUntilCancelled) {
            ASSERT_TRUE(main->isProducing());
        } else {
            // A quick stand-in may have ended while the key was handled.
            ASSERT_TRUE(ended.count() > 0 || ended.wait(30000));
        }
    }
};

TEST_F(EngineChoiceTest, TheMenuOffersBothEnginesAfterASeparatorWithMEncoderFirst) {
    const QList<QAction*> edit = ui().mnuEdit->actions();
    ASSERT_GE(edit.size(), 2);
    EXPECT_EQ(edit.last(), ui().mnuEngine->menuAction());
    EXPECT_TRUE(edit[edit.size() - 2]->isSeparator());
    EXPECT_EQ(ui().mnuEngine->title(), QStringLiteral("制作引擎"));
    const QList<QAction*> engine = ui().mnuEngine->actions();
    ASSERT_EQ(engine.size(), 4);
    EXPECT_EQ(engine.first(2), (QList<QAction*>{ui().mnuEngineMEncoder, ui().mnuEngineBuiltin}));
    // Then, apart, whether the engine writes a chapter per segment.
    EXPECT_TRUE(engine[2]->isSeparator());
    EXPECT_EQ(engine[3], ui().mnuSegmentChapters);
    EXPECT_EQ(ui().mnuEngineMEncoder->text(), QStringLiteral("MEncoder"));
    EXPECT_EQ(ui().mnuEngineBuiltin->text(), QStringLiteral("内置引擎（帧精确）"));
    expectChosen(*main, ProductionEngine::MEncoder);
}

TEST_F(EngineChoiceTest, TheChosenEngineGoesIntoTheRequestAndIsRememberedForTheNextStart) {
    ChooseEngine(*main, ui().mnuEngineBuiltin);
    expectChosen(*main, ProductionEngine::Builtin);
    RecordingProducer recorder;
    produce(recorder);
    ASSERT_EQ(recorder.requests.size(), 1);
    EXPECT_EQ(recorder.requests[0].engine, ProductionEngine::Builtin);
    EXPECT_EQ(recorder.requests[0].segments.size(), 1);

    // As at the next start of the program: the choice is still there, and
    // choosing MEncoder there is remembered in its turn.
    {
        ScriptedDialogs otherDialogs;
        MainForm next(otherDialogs);
        next.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&next));
        expectChosen(next, ProductionEngine::Builtin);
        ChooseEngine(next, next.ui()->mnuEngineMEncoder);
        expectChosen(next, ProductionEngine::MEncoder);
        EXPECT_TRUE(otherDialogs.errors().isEmpty())
            << otherDialogs.errors().join(u'|').toStdString();
    }
    ScriptedDialogs thirdDialogs;
    MainForm third(thirdDialogs);
    expectChosen(third, ProductionEngine::MEncoder);
    EXPECT_TRUE(dialogs.errors().isEmpty()) << dialogs.errors().join(u'|').toStdString();
}

// 每个片段一个章节 is chosen with the mouse where the built-in engine can write chapters;
// the request then carries a title per segment, the segment's name or its number.
// Elsewhere it is greyed, saying why, and the request asks for none.
TEST_F(EngineChoiceTest, AChapterPerSegmentIsOfferedWhereItCanBeWrittenAndReachesTheRequest) {
    QAction* chapters = ui().mnuSegmentChapters;
    EXPECT_FALSE(chapters->isChecked()) << "on without being chosen";
    const QString mkv = dir.touch(QStringLiteral("a.mkv"));
    main->appendSegmentRow({mkv, "00:00:00.000"_tc, "00:00:01.000"_tc, "10", 0, "Intro"});
    main->appendSegmentRow({mkv, "00:00:02.000"_tc, "00:00:01.000"_tc, "10", 0});
    main->UpdateListState();
    EXPECT_FALSE(chapters->isEnabled()) << "offered for MEncoder";
    EXPECT_TRUE(chapters->toolTip().contains(QStringLiteral("MEncoder")))
        << chapters->toolTip().toStdString();

    ChooseEngine(*main, ui().mnuEngineBuiltin);
    ASSERT_TRUE(chapters->isEnabled());
    ChooseEngine(*main, chapters);
    EXPECT_TRUE(chapters->isChecked());
    RecordingProducer recorder;
    produce(recorder);
    ASSERT_EQ(recorder.requests.size(), 1);
    EXPECT_EQ(recorder.requests[0].segmentChapters,
              (QStringList{QStringLiteral("Intro"), QStringLiteral("第 2 部分")}));

    {
        ScriptedDialogs otherDialogs;
        MainForm next(otherDialogs);
        EXPECT_TRUE(next.ui()->mnuSegmentChapters->isChecked()) << "not remembered";
    }

    // An AVI project: greyed, naming the reason, and no chapters asked for.
    main->model().segments().clear();
    const QByteArray avi = dir.touch(QStringLiteral("b.avi")).toUtf8();
    addSegments({avi.constData()});
    EXPECT_FALSE(chapters->isEnabled());
    EXPECT_TRUE(chapters->toolTip().contains(QStringLiteral("AVI")))
        << chapters->toolTip().toStdString();
    produce(recorder);
    ASSERT_EQ(recorder.requests.size(), 2);
    EXPECT_TRUE(recorder.requests[1].segmentChapters.isEmpty());
    EXPECT_TRUE(dialogs.errors().isEmpty()) << dialogs.errors().join(u'|').toStdString();
}

TEST_F(EngineChoiceTest, AnUnknownRememberedEngineStartsWithMEncoder) {
    for (const QString& stored : {QStringLiteral("turbo"), QStringLiteral("Builtin"), QString()}) {
        SCOPED_TRACE(stored.toStdString());
        QSettings().setValue(kEngineSetting, stored);
        ScriptedDialogs otherDialogs;
        MainForm next(otherDialogs);
        expectChosen(next, ProductionEngine::MEncoder);
    }
}

TEST_F(EngineChoiceTest, TheChoiceIsLockedWhileAProductionRuns) {
    RecordingProducer recorder;
    recorder.holdUntilCancelled = true;
    QSignalSpy ended(main.get(), &MainForm::productionEnded);
    produce(recorder);
    ASSERT_TRUE(main->isProducing());

    ASSERT_TRUE(OpenEditMenu(*main));
    EXPECT_FALSE(ui().mnuEngine->menuAction()->isEnabled());
    // A click on the greyed entry opens nothing (an enabled one opens at once).
    const QPoint entry = ui().mnuEdit->actionGeometry(ui().mnuEngine->menuAction()).center();
    QTest::mouseMove(ui().mnuEdit, entry);
    QTest::mouseClick(ui().mnuEdit, Qt::LeftButton, Qt::NoModifier, entry);
    QCoreApplication::processEvents();
    EXPECT_FALSE(ui().mnuEngine->isVisible()) << "the engine menu opened during a production";
    QTest::keyClick(ui().mnuEdit, Qt::Key_Escape);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !ui().mnuEdit->isVisible(); }, 2000));
    expectChosen(*main, ProductionEngine::MEncoder);

    QTest::mouseClick(ui().btnCancelProduce, Qt::LeftButton);
    ASSERT_TRUE(ended.wait(30000));
    EXPECT_TRUE(ui().mnuEngine->menuAction()->isEnabled());
    ChooseEngine(*main, ui().mnuEngineBuiltin);
    expectChosen(*main, ProductionEngine::Builtin);
}

// A settings file that cannot be written is said, and the choice holds for
// this run.
TEST_F(EngineChoiceTest, ASettingsFileThatCannotBeWrittenIsSaid) {
    const QString file = QSettings().fileName(); // in the tests' own settings folder
    QFile::remove(file);
    ASSERT_TRUE(QDir().mkpath(file)); // a folder where the file should be
    ChooseEngine(*main, ui().mnuEngineBuiltin);
    ASSERT_TRUE(QDir(file).removeRecursively());
    expectChosen(*main, ProductionEngine::Builtin);
    const QStringList errors = dialogs.errors();
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].startsWith(QStringLiteral("无法把引擎的选择保存到 ")))
        << errors[0].toStdString();
}

// PATH names only an empty folder while this lives, so no mencoder can be found (the test
// program's own folder has none either).
class PathWithoutMEncoder {
public:
    PathWithoutMEncoder() : previous_(qgetenv("PATH")) {
        qputenv("PATH", QDir(empty_.path()).absolutePath().toLocal8Bit());
    }
    ~PathWithoutMEncoder() { qputenv("PATH", previous_); }
    PathWithoutMEncoder(const PathWithoutMEncoder&) = delete;
    PathWithoutMEncoder& operator=(const PathWithoutMEncoder&) = delete;

private:
    TempDir empty_;
    QByteArray previous_;
};

// MEncoder chosen, as at a first start, on a machine without it: the window looks for
// mencoder as the program does.
class MissingMEncoderTest : public NoRememberedEngine,
                            public PathWithoutMEncoder,
                            public MainWindowTest {
protected:
    // Ctrl+P with one segment; true when a production was started.
    bool pressProduce(RecordingProducer& recorder) {
        main->setProducer(recorder.producer());
        if (ui().lvwSeg->topLevelItemCount() == 0) {
            // A file that is there: production refuses segments of missing files.
            const QByteArray source = dir.touch(QStringLiteral("a.avi")).toUtf8();
            addSegments({source.constData()});
        }
        QSignalSpy ended(main.get(), &MainForm::productionEnded);
        press(ui().memInfo, Qt::Key_P, Qt::ControlModifier);
        if (ended.count() == 0 && !main->isProducing())
            return false;
        return ended.count() > 0 || ended.wait(30000);
    }
    QStringList offers() const { return dialogs.texts(ScriptedDialogs::Kind::Offer); }
};

TEST_F(MissingMEncoderTest, TheWindowSaysSoAtStartAndSwitchesToTheBuiltinEngineInOneClick) {
    dialogs.offerAnswers.push_back(true);
    show();
    ASSERT_EQ(offers().size(), 1);
    EXPECT_TRUE(offers()[0].contains(QLatin1String("mencoder"))) << offers()[0].toStdString();
    EXPECT_EQ(dialogs.offeredActions, QStringList{QStringLiteral("改用内置引擎")});
    expectChosen(*main, ProductionEngine::Builtin);
    EXPECT_EQ(QSettings().value(kEngineSetting).toString(), QStringLiteral("builtin"));

    // Producing needs no mencoder now, and nothing more is asked.
    RecordingProducer recorder;
    dialogs.saveAnswers.push_back(dir.file(QStringLiteral("film.avi")));
    ASSERT_TRUE(pressProduce(recorder));
    ASSERT_EQ(recorder.requests.size(), 1);
    EXPECT_EQ(recorder.requests[0].engine, ProductionEngine::Builtin);
    EXPECT_EQ(offers().size(), 1);
    EXPECT_TRUE(dialogs.errors().isEmpty()) << dialogs.errors().join(u'|').toStdString();
    EXPECT_TRUE(dialogs.texts(ScriptedDialogs::Kind::Message).isEmpty());
}

// Cancel keeps MEncoder; producing then asks again before anything else, instead of
// failing at the first cut, and the switch made then goes into that production.
TEST_F(MissingMEncoderTest, CancelKeepsMEncoderAndProducingAsksAgain) {
    dialogs.offerAnswers.push_back(false);
    show();
    ASSERT_EQ(offers().size(), 1);
    expectChosen(*main, ProductionEngine::MEncoder);

    RecordingProducer recorder;
    dialogs.offerAnswers.push_back(false);
    EXPECT_FALSE(pressProduce(recorder));
    EXPECT_EQ(offers().size(), 2);
    EXPECT_TRUE(dialogs.saveRequests.empty()); // no file name asked for in vain
    EXPECT_TRUE(recorder.requests.isEmpty());
    expectChosen(*main, ProductionEngine::MEncoder);

    dialogs.offerAnswers.push_back(true);
    dialogs.saveAnswers.push_back(dir.file(QStringLiteral("film.avi")));
    ASSERT_TRUE(pressProduce(recorder));
    EXPECT_EQ(offers().size(), 3);
    ASSERT_EQ(recorder.requests.size(), 1);
    EXPECT_EQ(recorder.requests[0].engine, ProductionEngine::Builtin);
    expectChosen(*main, ProductionEngine::Builtin);
    EXPECT_TRUE(dialogs.errors().isEmpty()) << dialogs.errors().join(u'|').toStdString();
}

// Choosing MEncoder in the menu says so too; a user who keeps it (to install it next)
// keeps it.
TEST_F(MissingMEncoderTest, ChoosingMEncoderInTheMenuSaysSo) {
    QSettings().setValue(kEngineSetting, QStringLiteral("builtin"));
    MainForm window(dialogs);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QCoreApplication::processEvents();
    EXPECT_TRUE(offers().isEmpty());
    expectChosen(window, ProductionEngine::Builtin);

    dialogs.offerAnswers.push_back(false);
    ChooseEngine(window, window.ui()->mnuEngineMEncoder);
    ASSERT_TRUE(QTest::qWaitFor([&] { return offers().size() == 1; }, 5000));
    expectChosen(window, ProductionEngine::MEncoder);
    EXPECT_EQ(QSettings().value(kEngineSetting).toString(), QStringLiteral("mencoder"));
}

} // namespace
