// Undo and redo of every edit of the project, through the keys and the Edit
// menu, and the unsaved-changes mark and question that the history drives.
#include "MainWindowFixture.h"

#include "app/InfoForm.h"
#include "app/ProductionTask.h"
#include "project/ProjectFile.h"
#include "support/SampleVideos.h"

#include <QDropEvent>
#include <QMimeData>
#include <QSignalSpy>
#include <QTimer>
#include <QUndoStack>
#include <QUrl>

#include <condition_variable>
#include <mutex>
#include <ostream>

using namespace korvane;
using namespace korvane::test;

namespace {

// Everything an edit can change that a person sees: the rows as the model holds
// them, every cell of both lists and the preview's file box.
struct Shown {
    QList<PlaylistRow> playlist;
    QList<SegmentRow> segments;
    QStringList playlistCells, segmentCells, previewEntries;
    // Defaulted, so a field added to Shown joins the comparison by itself. The rows catch a wrong
    // model, and the cells catch a list that was not redrawn to match it.
    friend bool operator==(const Shown&, const Shown&) = default;
};

// GoogleTest finds this by argument-dependent lookup when a comparison fails. Only the visible
// texts are printed: two values that differ in the model rows alone print the same.
void PrintTo(const Shown& shown, std::ostream* out) {
    *out << "playlist [" << shown.playlistCells.join(" / ").toStdString() << "] segments ["
         << shown.segmentCells.join(" / ").toStdString() << "] preview ["
         << shown.previewEntries.join(" / ").toStdString() << "]";
}

// One string per row, its cells joined with bars and ending in "icon" or "no icon" for the first
// column. An empty list gives an empty result.
QStringList cells(QTreeWidget* list) {
    QStringList rows;
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
        QStringList row;
        for (int column = 0; column < list->columnCount(); ++column)
            row.append(list->topLevelItem(i)->text(column));
        row.append(list->topLevelItem(i)->icon(0).isNull() ? "no icon" : "icon");
        rows.append(row.join(u'|'));
    }
    return rows;
}

// In the viewport's coordinates, which suit clicks on the viewport and the drop handlers as they
// are; a click sent through the window has to map the point first. The row must exist.
QPoint rowCentre(QTreeWidget* list, int row) {
    return list->visualItemRect(list->topLevelItem(row)).center();
}

// Shared by the tests of one suite; null before its set-up and after its tear-down.
TempDir* g_videos = nullptr;

class UndoRedoTest : public MainWindowTest {
protected:
    // Derived fixtures inherit this pair, and GoogleTest runs it once for each suite, so
    // EachAction and QuitTest make videos of their own. Clearing the pointer in the tear-down
    // leaves the next suite to start afresh.
    static void SetUpTestSuite() {
        g_videos = new TempDir;
        ASSERT_TRUE(MakeSampleVideo(g_videos->file("new one.avi")));
        ASSERT_TRUE(MakeSampleVideo(g_videos->file("new two.avi"), 1.5));
    }
    static void TearDownTestSuite() {
        delete g_videos;
        g_videos = nullptr;
    }
    void SetUp() override {
        info = std::make_unique<InfoForm>();
        main->setInfoDialog(info.get());
        // The fake player reports this length and picture size whatever the path, so the made-up
        // /v files can be shown. The marks that an action sets at 1 s and 3.5 s lie well within
        // 70.
        player->setMedia({70, 320, 240});
        show();
        // A project as opened from a file: rows, and no history yet.
        addFiles({"/v/a.avi", "/v/b.avi", "/v/c.avi"});
        // Start, then length: 1:00 plus 5 s ends at 1:05, inside the 70 of the file. Rows appended
        // this way add no step to the history, which EachAction checks before it acts.
        main->appendSegmentRow({"/v/b.avi", "00:01:00.000"_tc, "00:00:05.000"_tc, "70", 0});
        main->appendSegmentRow({"/v/a.avi", "00:00:00.000"_tc, "00:00:10.000"_tc, "10", 3});
        main->UpdateListState();
    }
    // Needs g_videos, so it can be called only while a suite runs. The action table is built
    // before that, which is why its entries call this inside their functions and not in the
    // initializers.
    static QString video(const char* name) { return g_videos->file(QString::fromUtf8(name)); }
    // A copy of the present state, to compare with a later one. The values must stand in the order
    // of Shown's fields: the last three have the same type, so the compiler would not notice a
    // swap.
    Shown shown() {
        return {main->playlistRows(), main->segmentRows(), cells(ui().lvwFiles), cells(ui().lvwSeg),
                prev->fileEntries()};
    }
    void click(QWidget* widget) {
        QTest::mouseClick(widget, Qt::LeftButton);
        QCoreApplication::processEvents();
    }
    // Through the window, as the platform delivers it.
    void doubleClick(QTreeWidget* list, int row) {
        QWidget* window = list->window();
        // The event goes to the window, so the cell's point is mapped from the viewport's
        // coordinates to the window's.
        const QPoint at = list->viewport()->mapTo(window, rowCentre(list, row));
        QTest::mouseDClick(window->windowHandle(), Qt::LeftButton, Qt::NoModifier, at);
        QCoreApplication::processEvents();
    }
    void clickRow(QTreeWidget* list, int row) {
        QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, rowCentre(list, row));
        QCoreApplication::processEvents();
    }
    // A key typed wherever the focus is, as the keyboard sends it.
    void key(Qt::Key k, Qt::KeyboardModifiers modifiers) {
        // Qt reports no focus widget when nothing has the focus; the message pane then takes the
        // key, so that the shortcut still starts inside the main window.
        QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : ui().memInfo;
        press(target, k, modifiers);
    }
    void undoKey() { key(Qt::Key_Z, Qt::ControlModifier); }
    void redoKey() { key(Qt::Key_Y, Qt::ControlModifier); }
    // Redo has two shortcuts. EachAction uses Ctrl+Y for its first redo and this one for its
    // second, so both are tried on every action.
    void otherRedoKey() { key(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier); }

    std::unique_ptr<InfoForm> info;
};

// ---- Each user action, undone and redone -------------------------------------------------

class EachAction;
// The name serves twice: in failure messages, and with all but letters and digits removed as the
// test's name. Two entries must therefore differ in more than spaces and punctuation.
struct Action {
    const char* name;
    std::function<void(EachAction&)> run;
};
// Prints a parameter by its name; GoogleTest would otherwise show the bytes of the struct.
void PrintTo(const Action& action, std::ostream* out) {
    *out << action.name;
}

// The table's functions are not members, so the using declarations make the protected helpers
// public for them. Each action is a test with a fixture of its own, starting from the rows of
// SetUp and an empty history.
class EachAction : public UndoRedoTest, public testing::WithParamInterface<Action> {
public:
    // For the action table, which acts on the fixture.
    using UndoRedoTest::click;
    using UndoRedoTest::clickRow;
    using UndoRedoTest::doubleClick;
    using UndoRedoTest::focus;
    using UndoRedoTest::press;
    using UndoRedoTest::select;
    using UndoRedoTest::ui;
    using UndoRedoTest::video;
    MainForm& window() { return *main; }
    PrevForm& preview() { return *prev; }
    ScriptedDialogs& boxes() { return dialogs; }
};

// The drags between and within the lists go through the lists' drop handler with
// the drop's position: a real QDrag runs a loop of its own that a test cannot steer.
const Action kActions[] = {
    {"add files (Ctrl+F)",
     [](EachAction& t) {
         // Queued before the key, because the scripted dialog answers as soon as it is opened.
         // Both files are one answer, and the test expects them to make one step.
         t.boxes().openAnswers.push_back({t.video("new one.avi"), t.video("new two.avi")});
         t.press(t.ui().memInfo, Qt::Key_F, Qt::ControlModifier);
     }},
    {"add files dropped on the window",
     [](EachAction& t) {
         // The events keep only a pointer to this data, so it has to outlive both of them.
         QMimeData data;
         data.setUrls({QUrl::fromLocalFile(t.video("new two.avi"))});
         const QPoint where = t.ui().memInfo->geometry().center();
         QDragEnterEvent enter(where, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
         QCoreApplication::sendEvent(&t.window(), &enter);
         QDropEvent drop(where, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
         QCoreApplication::sendEvent(&t.window(), &drop);
         // The new row may come after the drop event has returned: three rows from SetUp and one
         // dropped make four. A failed ASSERT leaves only this function; the test then stops at
         // its own check that something changed.
         ASSERT_TRUE(QTest::qWaitFor([&] { return t.window().playlistRows().size() == 4; }, 10000));
     }},
    {"whole files as segments (button)",
     [](EachAction& t) {
         // Two rows that are not neighbours, to show that a multiple selection still makes a
         // single step.
         t.select(t.ui().lvwFiles, {0, 2});
         t.click(t.ui().btnAddFiles);
     }},
    {"whole files dropped on the segment list",
     [](EachAction& t) {
         t.select(t.ui().lvwFiles, {1, 2});
         // The list given as the source decides what the drop means: from the playlist it adds
         // whole files, while from the segment list itself, as in the last entry, it exchanges
         // rows.
         t.window().lvwSegDragDrop(t.ui().lvwFiles, QPoint(5, 5));
     }},
    {"segment added in the preview",
     [](EachAction& t) {
         // The file is opened first, so that the marks set below belong to it.
         t.doubleClick(t.ui().lvwFiles, 2);
         Ui::frmPrev& p = *t.preview().ui();
         p.edtStart->setText(QStringLiteral("00:00:01.000"));
         p.edtEnd->setText(QStringLiteral("00:00:03.500"));
         // A click on a disabled button does nothing, so this tells a refused pair of marks from a
         // click that failed to add the segment.
         ASSERT_TRUE(p.btnAddSegment->isEnabled());
         t.click(p.btnAddSegment);
     }},
    {"playlist row deleted (Del)",
     [](EachAction& t) {
         t.clickRow(t.ui().lvwFiles, 1);
         t.press(t.ui().lvwFiles, Qt::Key_Delete);
     }},
    {"segment row deleted (Del)",
     [](EachAction& t) {
         t.clickRow(t.ui().lvwSeg, 0);
         t.press(t.ui().lvwSeg, Qt::Key_Delete);
     }},
    {"playlist cleared (Ctrl+Del)",
     [](EachAction& t) {
         t.clickRow(t.ui().lvwFiles, 0);
         // Same key as for a single row, told apart by Ctrl alone: the clicked row gives the list
         // the focus but does not limit what is removed.
         t.press(t.ui().lvwFiles, Qt::Key_Delete, Qt::ControlModifier);
     }},
    {"segments cleared (Ctrl+Del)",
     [](EachAction& t) {
         t.clickRow(t.ui().lvwSeg, 1);
         t.press(t.ui().lvwSeg, Qt::Key_Delete, Qt::ControlModifier);
     }},
    {"playlist rows exchanged by a drag",
     [](EachAction& t) {
         // The handler gets only the list and the drop point, so the click is what makes row 0 the
         // dragged one.
         t.clickRow(t.ui().lvwFiles, 0);
         t.window().lvwFilesDragDrop(t.ui().lvwFiles, rowCentre(t.ui().lvwFiles, 2));
     }},
    {"segment renamed in place (F2)",
     [](EachAction& t) {
         t.clickRow(t.ui().lvwSeg, 1);
         t.press(t.ui().lvwSeg, Qt::Key_F2);
         // F2 moves the focus into the editor, so the text goes to the focus widget and not to the
         // list. Six letters and Return count as one step.
         QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("Finale"));
         t.press(QApplication::focusWidget(), Qt::Key_Return);
     }},
    {"segment rows exchanged by a drag",
     [](EachAction& t) {
         t.clickRow(t.ui().lvwSeg, 1);
         t.window().lvwSegDragDrop(t.ui().lvwSeg, rowCentre(t.ui().lvwSeg, 0));
     }},
};

// Two rounds of undo and redo: the second shows that a redone step can be undone again and that a
// repeated redo gives the same rows.
TEST_P(EachAction, UndoRestoresTheRowsAndRedoRepeatsTheAction) {
    const Shown before = shown();
    ASSERT_FALSE(main->undoAction()->isEnabled());
    GetParam().run(*this);
    const Shown after = shown();
    // Fatal, because with equal states the comparisons after undo and redo would prove nothing.
    ASSERT_NE(after, before) << "the action changed nothing";
    EXPECT_TRUE(dialogs.errors().isEmpty()) << dialogs.errors().join(", ").toStdString();
    EXPECT_EQ(main->undoStack()->count(), 1) << "one user action, one step";

    undoKey();
    EXPECT_EQ(shown(), before);
    EXPECT_FALSE(main->undoAction()->isEnabled());
    EXPECT_TRUE(main->redoAction()->isEnabled());
    redoKey();
    EXPECT_EQ(shown(), after);
    undoKey();
    EXPECT_EQ(shown(), before);
    otherRedoKey();
    EXPECT_EQ(shown(), after);
    EXPECT_FALSE(main->redoAction()->isEnabled());
    // The totals follow the rows.
    EXPECT_EQ(ui().lblSegCount->text(), main->model().segmentCountText());
}

// GoogleTest wants unique names without spaces or punctuation: "playlist row deleted (Del)"
// becomes "playlistrowdeletedDel".
INSTANTIATE_TEST_SUITE_P(UndoRedoTest, EachAction, testing::ValuesIn(kActions),
                         [](const testing::TestParamInfo<Action>& info) {
                             std::string name;
                             // The cast below matters because isalnum is undefined for a negative
                             // char.
                             for (const char* c = info.param.name; *c; ++c)
                                 if (std::isalnum(static_cast<unsigned char>(*c)))
                                     name += *c;
                             return name;
                         });

// ---- The Edit menu and the history's limits ---------------------------------------------

TEST_F(UndoRedoTest, EditMenuOffersUndoAndRedoOnlyWhenThereIsSomething) {
    QAction* undo = main->undoAction();
    QAction* redo = main->redoAction();
    ASSERT_TRUE(OpenEditMenu(*main));
    // value() gives null when the menu is too short, so the test fails here instead of reading
    // past the end.
    EXPECT_EQ(ui().mnuEdit->actions().value(0), undo);
    EXPECT_EQ(ui().mnuEdit->actions().value(1), redo);
    EXPECT_EQ(undo->text(), QStringLiteral("撤销"));
    EXPECT_EQ(redo->text(), QStringLiteral("重做"));
    EXPECT_FALSE(undo->isEnabled());
    EXPECT_FALSE(redo->isEnabled());
    // An open menu takes the keyboard, so it must be gone before the shortcut is tried.
    ui().mnuEdit->hide();

    // Nothing to undo: the key is used up and nothing changes.
    const Shown start = shown();
    undoKey();
    EXPECT_EQ(shown(), start);

    select(ui().lvwFiles, {1});
    focus(ui().lvwFiles);
    press(ui().lvwFiles, Qt::Key_Delete);
    const Shown deleted = shown();
    ASSERT_TRUE(OpenEditMenu(*main));
    EXPECT_TRUE(undo->isEnabled());
    EXPECT_FALSE(redo->isEnabled());
    // 撤销 clicked in the open menu.
    const QPoint at = ui().mnuEdit->actionGeometry(undo).center();
    // The menu acts on the entry under the pointer, so the pointer is moved there before the
    // click.
    QTest::mouseMove(ui().mnuEdit, at);
    QTest::mouseClick(ui().mnuEdit, Qt::LeftButton, Qt::NoModifier, at);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !ui().mnuEdit->isVisible(); }, 2000));
    EXPECT_EQ(shown(), start);
    EXPECT_TRUE(redo->isEnabled());

    // A new edit after an undo drops what could have been redone.
    select(ui().lvwSeg, {0});
    focus(ui().lvwSeg);
    press(ui().lvwSeg, Qt::Key_Delete);
    EXPECT_FALSE(redo->isEnabled());
    // Had the redo survived, it would have deleted the playlist row again. The state compared
    // below has the whole playlist and one segment fewer.
    redoKey();
    EXPECT_NE(shown(), deleted);

    // The keys act from the preview window too, and not while the main window is disabled.
    QApplication::setActiveWindow(prev.get());
    prev->ui()->edtStart->setFocus();
    // One step is left, the segment's deletion, so this undo leads back to the start.
    press(prev->ui()->edtStart, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(shown(), start);
    // There is a step to redo at this point, so unchanged rows mean that the key was refused and
    // not that it had nothing to do.
    main->setEnabled(false);
    press(prev->ui()->edtStart, Qt::Key_Y, Qt::ControlModifier);
    EXPECT_EQ(shown(), start);
    main->setEnabled(true);
}

TEST_F(UndoRedoTest, NewAndOpenStartANewHistory) {
    select(ui().lvwFiles, {0});
    focus(ui().lvwFiles);
    press(ui().lvwFiles, Qt::Key_Delete);
    ASSERT_TRUE(main->undoAction()->isEnabled());
    // No discards the deletion made above; the answer has to be waiting before Ctrl+N asks.
    dialogs.answers.push_back(Answer::No);
    press(ui().lvwFiles, Qt::Key_N, Qt::ControlModifier);
    EXPECT_TRUE(main->playlistRows().isEmpty());
    EXPECT_FALSE(main->undoAction()->isEnabled());
    undoKey();
    EXPECT_TRUE(main->playlistRows().isEmpty());

    const QString a = dir.touch(QStringLiteral("a.avi"));
    // Appended directly, the row is in the saved file but not in the history. The deletion below
    // is then the only step, and opening the file must drop it.
    main->appendPlaylistRow({a, "1 X 1", "00:00:01.000"_tc});
    dialogs.saveAnswers.push_back(dir.file(QStringLiteral("p.kvp")));
    main->mnuSaveAsClick();
    select(ui().lvwFiles, {0});
    focus(ui().lvwFiles);
    press(ui().lvwFiles, Qt::Key_Delete);
    ASSERT_TRUE(main->undoAction()->isEnabled());
    dialogs.answers.push_back(Answer::No);
    dialogs.openAnswers.push_back({dir.file(QStringLiteral("p.kvp"))});
    press(ui().lvwFiles, Qt::Key_O, Qt::ControlModifier);
    // One row is the file's content; the project just before had none.
    EXPECT_EQ(main->playlistRows().size(), 1);
    EXPECT_FALSE(main->undoAction()->isEnabled());
    EXPECT_FALSE(main->redoAction()->isEnabled());
}

// Stands in for Produce and holds the production until it is cancelled.
Producer heldProducer() {
    // The predicate is always false, so a wake-up alone does not end the wait: only a stop request
    // does. condition_variable_any is the one whose wait accepts a stop token, and the local mutex
    // is there just because wait needs a lock.
    return [](const ProductionRequest&, ProductionObserver&, std::stop_token stop) {
        std::mutex mutex;
        std::unique_lock lock(mutex);
        std::condition_variable_any().wait(lock, stop, [] { return false; });
        ProductionOutcome outcome;
        outcome.status = ProductionOutcome::Status::Cancelled;
        return outcome;
    };
}

TEST_F(UndoRedoTest, ProductionLocksTheUndoOfSegmentEditsOnly) {
    main->setProducer(heldProducer());
    // Lets production start on a machine without MEncoder. The path is never run, since the held
    // producer ignores its request.
    main->setEncoderLocator([] { return std::optional<QString>("/usr/bin/mencoder"); });
    // The same project with files that are there: production refuses missing ones.
    dialogs.answers.push_back(Answer::No);
    main->mnuNewClick();
    // Drops the answer above if New had no question to ask; left over, it would answer a later
    // one.
    dialogs = ScriptedDialogs();
    QStringList paths;
    for (const char* name : {"a.avi", "b.avi", "c.avi"})
        paths.append(dir.touch(QString::fromUtf8(name)));
    for (const QString& path : paths)
        main->appendPlaylistRow({path, "320 X 240", "00:00:10.000"_tc});
    main->appendSegmentRow({paths[1], "00:01:00.000"_tc, "00:00:05.000"_tc, "70", 0});
    main->appendSegmentRow({paths[0], "00:00:00.000"_tc, "00:00:10.000"_tc, "10", 3});
    main->UpdateListState();
    // A segment edit, then a playlist edit, then the playlist edit undone.
    select(ui().lvwSeg, {0});
    focus(ui().lvwSeg);
    press(ui().lvwSeg, Qt::Key_Delete);
    select(ui().lvwFiles, {0});
    focus(ui().lvwFiles);
    press(ui().lvwFiles, Qt::Key_Delete);
    undoKey();
    const Shown beforeProduction = shown();

    dialogs.saveAnswers.push_back(dir.file(QStringLiteral("film.avi")));
    press(ui().memInfo, Qt::Key_P, Qt::ControlModifier);
    ASSERT_TRUE(main->isProducing());
    // The playlist edit can be redone and undone; the segment edit below it cannot.
    EXPECT_TRUE(main->redoAction()->isEnabled());
    redoKey();
    // Three files less the one deleted again.
    EXPECT_EQ(main->playlistRows().size(), 2);
    EXPECT_TRUE(main->undoAction()->isEnabled());
    undoKey();
    EXPECT_EQ(shown(), beforeProduction);
    // The next step down is the segment edit, which stays locked until production ends; the key
    // below is refused as well.
    EXPECT_FALSE(main->undoAction()->isEnabled());
    undoKey();
    EXPECT_EQ(shown(), beforeProduction);

    // Made before the cancel, so that the signal cannot come before anyone listens.
    QSignalSpy ended(main.get(), &MainForm::productionEnded);
    main->cancelProduction();
    ASSERT_TRUE(ended.wait(30000));
    EXPECT_TRUE(main->undoAction()->isEnabled());
    undoKey();
    // The step was only held back, not lost: it now brings the deleted segment back, one row and
    // one making two.
    EXPECT_EQ(main->segmentRows().size(), 2);
}

// ---- The unsaved-changes mark and question ------------------------------------------------

TEST_F(UndoRedoTest, CaptionMarksUnsavedChangesUntilSavedOrUndoneToTheSavedState) {
    EXPECT_EQ(main->windowTitle(), QStringLiteral("Korvane - Untitled"));
    select(ui().lvwSeg, {0});
    focus(ui().lvwSeg);
    press(ui().lvwSeg, Qt::Key_Delete);
    EXPECT_EQ(main->windowTitle(), QStringLiteral("Korvane - Untitled *"));
    undoKey();
    EXPECT_EQ(main->windowTitle(), QStringLiteral("Korvane - Untitled"));
    // Leaves a change for the save below, so the saved state lies one step into the history and
    // not at its start.
    redoKey();
    EXPECT_EQ(main->windowTitle(), QStringLiteral("Korvane - Untitled *"));

    const QString path = dir.file(QStringLiteral("a.kvp"));
    dialogs.saveAnswers.push_back(path);
    press(ui().lvwSeg, Qt::Key_S, Qt::ControlModifier);
    EXPECT_EQ(main->windowTitle(), QStringLiteral("Korvane - a.kvp"));
    const QByteArray saved = readAll(path);

    select(ui().lvwFiles, {0});
    clickRow(ui().lvwFiles, 0);
    main->lvwFilesDragDrop(ui().lvwFiles, rowCentre(ui().lvwFiles, 1));
    EXPECT_EQ(main->windowTitle(), QStringLiteral("Korvane - a.kvp *"));
    undoKey();
    EXPECT_EQ(main->windowTitle(), QStringLiteral("Korvane - a.kvp"));
    // Back past the save: the project differs from its file again.
    undoKey();
    EXPECT_EQ(main->windowTitle(), QStringLiteral("Korvane - a.kvp *"));
    redoKey();
    EXPECT_EQ(main->windowTitle(), QStringLiteral("Korvane - a.kvp"));
    // What undo brought back is what the file holds: saving again writes the same lines,
    // the save's own time (line 5) aside, which moves on when a second passes between.
    press(ui().lvwSeg, Qt::Key_S, Qt::ControlModifier);
    // mid(5) skips the first five lines, the time among them, and compares everything from the
    // sixth on.
    EXPECT_EQ(SplitProjectLines(readAll(path)).mid(5), SplitProjectLines(saved).mid(5));
    EXPECT_TRUE(dialogs.errors().isEmpty());
}

// Quitting through the menu or the close box; reports whether the program would
// have ended.
class QuitTest : public UndoRedoTest {
protected:
    enum class Way { Menu, CloseBox };
    bool quit(Way way) {
        bool ended = false;
        // Replaces the real exit, which would end the test program. It is set in every call
        // because it writes to this call's own variable.
        main->setProgramExit([&] { ended = true; });
        if (way == Way::Menu) {
            QMenuBar* bar = ui().mnu;
            QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier,
                              bar->actionGeometry(ui().mnuFile->menuAction()).center());
            if (!QTest::qWaitFor([&] { return ui().mnuFile->isVisible(); }, 5000)) {
                // The ASSERT macros return nothing and so cannot be used in a function with a
                // result; the failure is recorded and false returned by hand.
                ADD_FAILURE() << "no File menu";
                return false;
            }
            const QPoint at = ui().mnuFile->actionGeometry(ui().Exit1).center();
            QTest::mouseMove(ui().mnuFile, at);
            QTest::mouseClick(ui().mnuFile, Qt::LeftButton, Qt::NoModifier, at);
        } else {
            // What the window system's close request does.
            main->windowHandle()->close();
        }
        QCoreApplication::processEvents();
        return ended;
    }
    // Deletes the third row. With the files a, b and c a later save must hold b but not c, which
    // shows that the change itself was saved.
    void makeAChange() {
        select(ui().lvwFiles, {2});
        focus(ui().lvwFiles);
        press(ui().lvwFiles, Qt::Key_Delete);
        ASSERT_TRUE(main->hasUnsavedChanges());
    }
};

TEST_F(QuitTest, WithoutUnsavedChangesQuitsWithoutAsking) {
    for (Way way : {Way::Menu, Way::CloseBox}) {
        // The first way of quitting has closed the window, so it is shown again for the second.
        main->show();
        EXPECT_TRUE(quit(way));
        EXPECT_TRUE(dialogs.shown.empty());
    }
}

TEST_F(QuitTest, WithUnsavedChangesEachAnswerDoesWhatItSays) {
    struct Case {
        const char* name;
        Answer answer;
        // Empty stands for a cancelled dialog. For the answers No and Cancel it is not used, as no
        // dialog is expected.
        std::optional<QString> saveAs; // the Save As dialog's answer after Yes
        bool quits;
        bool saved;
    };
    const QString good = dir.file(QStringLiteral("kept.kvp"));
    // The folder does not exist, so the write fails.
    const QString bad = dir.file(QStringLiteral("no/such/folder/x.kvp"));
    const Case cases[] = {
        {"cancel", Answer::Cancel, std::nullopt, false, false},
        {"no", Answer::No, std::nullopt, true, false},
        {"yes, save dialog cancelled", Answer::Yes, std::nullopt, false, false},
        {"yes, save failed", Answer::Yes, bad, false, false},
        {"yes, saved", Answer::Yes, good, true, true},
    };
    for (Way way : {Way::Menu, Way::CloseBox}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (way == Way::Menu ? " (menu)" : " (close box)"));
            // The menu round ends with this file saved; left there, it would make the close box
            // round's "cancel" case look as if it had saved.
            QFile::remove(good);
            main->show();
            dialogs = ScriptedDialogs();
            // The case before may have left unsaved changes, so New may ask. The script is reset
            // after it, so that the first box recorded is the one quitting brings up.
            dialogs.answers.push_back(Answer::No);
            main->mnuNewClick();
            dialogs = ScriptedDialogs();
            addFiles({"/v/a.avi", "/v/b.avi", "/v/c.avi"});
            makeAChange();
            const QList<PlaylistRow> rows = main->playlistRows();

            dialogs.answers.push_back(c.answer);
            // New has left the project without a file, so Yes leads on to the Save As dialog.
            if (c.answer == Answer::Yes)
                dialogs.saveAnswers.push_back(c.saveAs);
            EXPECT_EQ(quit(way), c.quits);
            // Fatal, since the next lines read the first box.
            ASSERT_FALSE(dialogs.shown.empty());
            EXPECT_EQ(dialogs.shown[0].kind, ScriptedDialogs::Kind::Question);
            EXPECT_EQ(dialogs.shown[0].text, QStringLiteral("Do you want to save changes?"));
            EXPECT_EQ(main->isVisible(), !c.quits);
            EXPECT_EQ(QFileInfo::exists(good), c.saved);
            if (c.saved) {
                // The project as it stood, with its unsaved change.
                const QByteArray text = readAll(good);
                EXPECT_TRUE(text.contains("/v/b.avi"));
                EXPECT_FALSE(text.contains("/v/c.avi"));
            }
            // An empty saveAs never equals a path, so this holds for the failed save alone, which
            // must be reported in exactly one box.
            if (c.saveAs == bad) {
                EXPECT_EQ(dialogs.errors().size(), 1);
            }
            if (!c.quits) {
                // Staying keeps the project as it was.
                EXPECT_EQ(main->playlistRows(), rows);
                EXPECT_TRUE(main->hasUnsavedChanges());
            }
        }
    }
}

} // namespace
