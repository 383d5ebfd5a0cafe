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

// Every test starts and ends without a remembered engine. A base of the
// fixture, so it runs before the window reads the settings.
struct NoRememberedEngine {
    NoRememberedEngine() { QSettings().remove(kEngineSetting); }
    ~NoRememberedEngine() { QSettings().remove(kEngineSetting); }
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

class EngineChoiceTest : public NoRememberedEngine, public MainWindowTest {
protected:
    void SetUp() override { show(); }

    static void expectChosen(MainForm& window, ProductionEngine engine) {
        Ui::frmMain& form = *window.ui();
        EXPECT_EQ(form.mnuEngineBuiltin->isChecked(), engine == ProductionEngine::Builtin);
        EXPECT_EQ(form.mnuEngineMEncoder->isChecked(), engine == ProductionEngine::MEncoder);
        EXPECT_EQ(window.productionEngine(), engine);
    }
    // Ctrl+P with one segment, answering the save dialog; waits for the end
    // unless the production is held.
    void produce(RecordingProducer& recorder) {
        main->setProducer(recorder.producer());
        main->setEncoderLocator([] { return std::optional<QString>("/usr/bin/mencoder"); });
        if (ui().lvwSeg->topLevelItemCount() == 0)
            addSegments({"/v/a.avi"});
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
    EXPECT_EQ(ui().mnuEngine->actions(),
              (QList<QAction*>{ui().mnuEngineMEncoder, ui().mnuEngineBuiltin}));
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

} // namespace
