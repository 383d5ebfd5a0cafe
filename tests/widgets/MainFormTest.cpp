/*
 * Drives the main window, its playlist and segment list, the preview and the about box as a user
 * would, and checks what the widgets then show. A test shows the windows, fills the lists through
 * the fixture's helpers, selects rows, gives a list the focus, and then sends keys and clicks or
 * calls a handler directly. The order matters, because the edit commands act on the focused list
 * and on the rows selected in it. The preview's file box mirrors the playlist behind one blank
 * entry, so playlist row i is box entry i + 1. Questions and errors go to the scripted dialogs,
 * where the tests read them back.
 */
#include "MainWindowFixture.h"

#include "project/ProjectFile.h"

#include <QMenu>

using namespace korvane;
using namespace korvane::test;

namespace {

TEST_F(MainWindowTest, StartsUntitledAndEmptyWithPreviewAtTheRightEdge) {
    show();
    EXPECT_EQ(main->windowTitle(), QStringLiteral("Korvane - Untitled"));
    EXPECT_EQ(ui().lvwFiles->topLevelItemCount(), 0);
    EXPECT_EQ(ui().lvwSeg->topLevelItemCount(), 0);
    EXPECT_FALSE(ui().btnAddFiles->isEnabled());
    EXPECT_FALSE(ui().mnuProduce->isEnabled());
    EXPECT_EQ(ui().lblSegCount->text(), QStringLiteral("Total Segments: 0"));
    EXPECT_EQ(ui().lblDuration->text(), QStringLiteral("Total Duration: 00:00:00.000"));
    EXPECT_TRUE(prev->isVisible());
    // Left plus width is the first column past the main window's frame. QRect::right() would be
    // one less, so the two frames touch without sharing a column.
    EXPECT_EQ(prev->frameGeometry().left(),
              main->frameGeometry().left() + main->frameGeometry().width());
    EXPECT_EQ(prev->frameGeometry().top(), main->frameGeometry().top());
    // The first control in tab order has the focus, so the list commands are off.
    EXPECT_EQ(QApplication::focusWidget(), ui().memInfo)
        << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString()
                                        : "none");
    // One blank entry, not an empty list: the box keeps its blank first entry even when the
    // playlist has no rows.
    EXPECT_EQ(prev->fileEntries(), QStringList{QString()});
}

TEST_F(MainWindowTest, WindowCannotShrinkOrMaximise) {
    show();
    // The sizes below are all written as this starting layout plus a share of the growth, so a
    // change to the form's design size changes them too.
    EXPECT_EQ(ui().centralwidget->size(), QSize(447, 539));
    EXPECT_EQ(main->minimumSize(), main->size());
    EXPECT_FALSE(main->windowFlags() & Qt::WindowMaximizeButtonHint);
    // Larger: the panel, both lists and the message pane stretch; the lists share the
    // height, and the pane stays at the bottom with no gap opening above it.
    main->resize(main->width() + 100, main->height() + 50);
    // The resize reaches the child widgets through events, so these must run before any geometry
    // is read.
    QCoreApplication::processEvents();
    EXPECT_EQ(ui().lvwFiles->width(), 423 + 100);
    EXPECT_EQ(ui().lvwFiles->height(), 152 + 25);
    // Each list takes 25 of the 50 extra pixels. The segment list therefore moves down by 25 and
    // also grows by 25: it ends at 263 + 200 = 463, and the count label at 468 keeps its gap of 5.
    EXPECT_EQ(ui().lvwSeg->geometry(), QRect(4, 238 + 25, 423 + 100, 175 + 25));
    EXPECT_EQ(ui().lblSegCount->y(), 418 + 50);
    EXPECT_EQ(ui().pnllvw->geometry(), QRect(5, 14, 433 + 100, 444 + 50));
    // The pane keeps its height of 54 and only moves: 535 + 54 = 589, which is the new height of
    // the central widget, 539 + 50.
    EXPECT_EQ(ui().memInfo->geometry(), QRect(0, 485 + 50, 447 + 100, 54));
}

TEST_F(MainWindowTest, StartupProjectOpensAfterThePreviewIsShown) {
    const QString video = dir.touch(QStringLiteral("a.avi"));
    const QString project = dir.write(
        QStringLiteral("holiday.kvp"),
        BuildProjectFile({{video, "1 X 1", "00:00:01.000"_tc}}, {}, QString(), QString()));
    // The path has to be set before show(), since the checks that follow expect the project to be
    // loaded by the time show() returns.
    main->setStartupProject(project);
    show();
    EXPECT_EQ(main->windowTitle(), QStringLiteral("Korvane - holiday.kvp"));
    EXPECT_EQ(column(ui().lvwFiles, 0), QStringList{video});
    EXPECT_EQ(prev->fileEntries(), (QStringList{QString(), video}));
}

TEST_F(MainWindowTest, StartupProjectThatCannotBeReadLeavesUntitled) {
    main->setStartupProject(dir.file(QStringLiteral("missing.kvp")));
    show();
    // The whole list of errors is compared, so a failed start must report exactly once.
    EXPECT_EQ(dialogs.errors(), QStringList{"Corrupted project file"});
    EXPECT_EQ(main->windowTitle(), QStringLiteral("Korvane - Untitled"));
}

struct EditRuleCase {
    const char* name;
    // 0 memInfo, 1 playlist, 2 segment list; 3 the preview's file box, the playlist used
    // last; 4 the same, the segment list used last.
    int focus;
    // rows fills both lists, two files and one segment. selection then picks a row in each of
    // them, so it needs rows to be true.
    bool rows, selection;
    // The expected enabled states of Delete, Clear and Select All.
    bool del, clear, selectAll;
};

// The parameter comes in through WithParamInterface because the main window fixture is already a
// test class; TestWithParam would bring a second testing::Test base.
class EditRuleTest : public MainWindowTest, public testing::WithParamInterface<EditRuleCase> {};

TEST_P(EditRuleTest, FollowsTheFocusedList) {
    const EditRuleCase& c = GetParam();
    show();
    QWidget* targets[] = {ui().memInfo, ui().lvwFiles, ui().lvwSeg};
    if (c.rows) {
        addFiles({"/v/a.avi", "/v/b.avi"});
        addSegments({"/v/a.avi"});
    }
    if (c.selection) {
        select(ui().lvwFiles, {1});
        select(ui().lvwSeg, {0});
    }
    if (c.focus < 3) {
        focus(targets[c.focus]);
    } else {
        prev->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(prev.get()));
        // Case 3 gives index 1, the playlist, and case 4 gives index 2, the segment list. That
        // list must have the focus first, so that it is the one used last when the focus moves on
        // to the preview's box.
        focus(targets[c.focus - 2]);
        focus(prev->ui()->cboFiles);
    }
    // The Edit menu's handler is called directly, so the states are checked without opening a
    // menu.
    main->mnuEditClick();
    EXPECT_EQ(ui().mnuDelete->isEnabled(), c.del);
    EXPECT_EQ(ui().mnuClear->isEnabled(), c.clear);
    EXPECT_EQ(ui().mnuSelectAll->isEnabled(), c.selectAll);
}

// The closing lambda names each test after its case, so the names must be unique and hold only
// characters that GoogleTest accepts. The memInfo case has rows and selections in both lists,
// which shows that focus alone can turn the commands off.
INSTANTIATE_TEST_SUITE_P(
    Cases, EditRuleTest,
    testing::Values(EditRuleCase{"memInfo", 0, true, true, false, false, false},
                    EditRuleCase{"emptyPlaylist", 1, false, false, false, false, false},
                    EditRuleCase{"playlistNoSelection", 1, true, false, false, true, true},
                    EditRuleCase{"playlistSelection", 1, true, true, true, true, true},
                    EditRuleCase{"segmentsSelection", 2, true, true, true, true, true},
                    // From the preview: the list used last, the playlist unless it was
                    // the segment list.
                    EditRuleCase{"previewPlaylistRows", 3, true, false, false, true, true},
                    EditRuleCase{"previewEmptyLists", 3, false, false, false, false, false},
                    EditRuleCase{"previewSegmentsSelection", 4, true, true, true, true, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MainWindowTest, EditKeysDoNothingOutsideTheLists) {
    show();
    addFiles({"/v/a.avi"});
    addSegments({"/v/a.avi"});
    // A selected segment gives Delete something to remove if the key were to reach the list after
    // all.
    select(ui().lvwSeg, {0});
    ui().memInfo->setPlainText(QStringLiteral("line one\nline two"));
    focus(ui().memInfo);
    press(ui().memInfo, Qt::Key_A, Qt::ControlModifier);
    press(ui().memInfo, Qt::Key_Delete);
    press(ui().memInfo, Qt::Key_Delete, Qt::ControlModifier);
    // The menu took the keys: no text selected, no rows gone.
    EXPECT_FALSE(ui().memInfo->textCursor().hasSelection());
    EXPECT_EQ(ui().memInfo->toPlainText(), QStringLiteral("line one\nline two"));
    EXPECT_EQ(ui().lvwFiles->topLevelItemCount(), 1);
    EXPECT_EQ(ui().lvwSeg->topLevelItemCount(), 1);
}

TEST_F(MainWindowTest, DeleteRemovesOnlyTheFirstSelectedRow) {
    show();
    addSegments({"/v/0.avi", "/v/1.avi", "/v/2.avi", "/v/3.avi"});
    select(ui().lvwSeg, {1, 2, 3});
    focus(ui().lvwSeg);
    press(ui().lvwSeg, Qt::Key_Delete);
    EXPECT_EQ(column(ui().lvwSeg, 0), (QStringList{"/v/0.avi", "/v/2.avi", "/v/3.avi"}));
    // Old row 1 is gone, and old rows 2 and 3 are still selected under their new numbers, 1 and 2.
    EXPECT_EQ(ui().lvwSeg->selectedRows(), (QList<int>{1, 2}));
    EXPECT_EQ(ui().lblSegCount->text(), QStringLiteral("Total Segments: 3"));
}

TEST_F(MainWindowTest, DeleteWithoutSelectionDoesNothing) {
    show();
    addSegments({"/v/0.avi"});
    focus(ui().lvwSeg);
    ui().lvwSeg->clearSelection();
    press(ui().lvwSeg, Qt::Key_Delete);
    EXPECT_EQ(ui().lvwSeg->topLevelItemCount(), 1);
}

TEST_F(MainWindowTest, DeletingPlaylistRowsKeepsThePreviewListInStep) {
    show();
    addFiles({"/v/a.avi", "/v/b.avi", "/v/c.avi"});
    prev->ui()->cboFiles->setCurrentIndex(2); // b.avi shown
    select(ui().lvwFiles, {0});
    focus(ui().lvwFiles);
    press(ui().lvwFiles, Qt::Key_Delete);
    // The box must follow the file and not the index: b.avi moves from entry 2 to entry 1 and
    // stays the one shown.
    EXPECT_EQ(prev->fileEntries(), (QStringList{QString(), "/v/b.avi", "/v/c.avi"}));
    EXPECT_EQ(prev->ui()->cboFiles->currentText(), QStringLiteral("/v/b.avi"));
    // Deleting the shown row empties the preview.
    select(ui().lvwFiles, {0});
    // Row 0 is now b.avi, the file on show, so its removal sends the box back to the blank entry
    // 0.
    press(ui().lvwFiles, Qt::Key_Delete);
    EXPECT_EQ(prev->fileEntries(), (QStringList{QString(), "/v/c.avi"}));
    EXPECT_EQ(prev->ui()->cboFiles->currentIndex(), 0);
}

TEST_F(MainWindowTest, ClearEmptiesOnlyTheFocusedList) {
    show();
    addFiles({"/v/a.avi", "/v/b.avi"});
    addSegments({"/v/a.avi"});
    // Enabled by hand, so that finding the panel disabled further down proves that clearing the
    // playlist reset the preview.
    prev->ui()->pnlPrev->setEnabled(true);
    focus(ui().lvwFiles);
    press(ui().lvwFiles, Qt::Key_Delete, Qt::ControlModifier);
    EXPECT_EQ(ui().lvwFiles->topLevelItemCount(), 0);
    EXPECT_EQ(prev->fileEntries(), QStringList{QString()});
    EXPECT_FALSE(prev->ui()->pnlPrev->isEnabled()); // preview reset
    EXPECT_EQ(ui().lvwSeg->topLevelItemCount(), 1);
    // Producing depends on the segments, and one is left.
    EXPECT_TRUE(ui().mnuProduce->isEnabled());
}

TEST_F(MainWindowTest, SelectAllSelectsEveryRowOfTheFocusedList) {
    show();
    addFiles({"/v/a.avi", "/v/b.avi"});
    addSegments({"/v/a.avi", "/v/b.avi"});
    focus(ui().lvwSeg);
    press(ui().lvwSeg, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(ui().lvwSeg->selectedRows(), (QList<int>{0, 1}));
    EXPECT_TRUE(ui().lvwFiles->selectedRows().isEmpty());
}

TEST_F(MainWindowTest, WholeFilesBecomeSegmentsOfOneTypeOnly) {
    show();
    addFiles({"/v/a.avi", "/v/B.AVI", "/v/c.avi"}, "00:01:02.500");
    EXPECT_FALSE(ui().btnAddFiles->isEnabled());
    select(ui().lvwFiles, {0, 1, 2});
    EXPECT_TRUE(ui().btnAddFiles->isEnabled());
    QTest::mouseClick(ui().btnAddFiles, Qt::LeftButton);
    // The first file sets the type and the comparison is case-sensitive: B.AVI is refused, while
    // c.avi after it is still added.
    EXPECT_EQ(column(ui().lvwSeg, 0), (QStringList{"/v/a.avi", "/v/c.avi"}));
    EXPECT_EQ(dialogs.errors(), QStringList{"Can't join files of different types."});
    const SegmentRow first = main->segmentRows().first();
    EXPECT_EQ(first.start.text(), QStringLiteral("00:00:00.000"));
    EXPECT_EQ(first.duration.text(), QStringLiteral("00:01:02.500"));
    EXPECT_EQ(first.sourceLength, QStringLiteral("62.5"));
    EXPECT_EQ(first.imageIndex, 0);
    // Two segments of 62.5 s make 125 s, which is 00:02:05.000.
    EXPECT_EQ(ui().lblDuration->text(), QStringLiteral("Total Duration: 00:02:05.000"));
    EXPECT_TRUE(ui().mnuProduce->isEnabled());
}

TEST_F(MainWindowTest, PlaylistDragExchangesRowsAndPreviewEntries) {
    show();
    addFiles({"/v/a.avi", "/v/b.avi", "/v/c.avi"});
    select(ui().lvwFiles, {0, 1});
    EXPECT_FALSE(main->lvwFilesDragOver(ui().lvwFiles));
    select(ui().lvwFiles, {0});
    EXPECT_TRUE(main->lvwFilesDragOver(ui().lvwFiles));
    EXPECT_FALSE(main->lvwFilesDragOver(ui().lvwSeg));

    const QPoint onC = ui().lvwFiles->visualItemRect(ui().lvwFiles->topLevelItem(2)).center();
    main->lvwFilesDragDrop(ui().lvwFiles, onC);
    // The dragged row and the target change places and b.avi stays put. Moving a.avi to the end
    // instead would give b, c, a.
    EXPECT_EQ(column(ui().lvwFiles, 0), (QStringList{"/v/c.avi", "/v/b.avi", "/v/a.avi"}));
    EXPECT_EQ(ui().lvwFiles->selectedRows(), QList<int>{0});
    EXPECT_EQ(prev->fileEntries(), (QStringList{QString(), "/v/c.avi", "/v/b.avi", "/v/a.avi"}));

    // Below the last row: nothing.
    main->lvwFilesDragDrop(ui().lvwFiles, QPoint(5, ui().lvwFiles->viewport()->height() - 2));
    // A drop point with no row under it must leave the order alone.
    EXPECT_EQ(column(ui().lvwFiles, 0), (QStringList{"/v/c.avi", "/v/b.avi", "/v/a.avi"}));
}

TEST_F(MainWindowTest, SegmentDragExchangesOrderAndPlaylistDropAppends) {
    show();
    addFiles({"/v/a.avi", "/v/b.avi"});
    addSegments({"/v/x.avi"}, "00:00:01.000");
    // A different duration and image index make this row recognisable, so the exchange below can
    // be seen to carry the whole row and not just its path.
    main->appendSegmentRow({"/v/y.avi", "00:00:00.000"_tc, "00:00:02.000"_tc, "2", 5});
    // The totals are read next, so the window's state is refreshed after the row is added
    // directly.
    main->UpdateListState();
    const QString totals = ui().lblDuration->text();

    select(ui().lvwSeg, {0});
    EXPECT_TRUE(main->lvwSegDragOver(ui().lvwSeg));
    main->lvwSegDragDrop(ui().lvwSeg,
                         ui().lvwSeg->visualItemRect(ui().lvwSeg->topLevelItem(1)).center());
    EXPECT_EQ(column(ui().lvwSeg, 0), (QStringList{"/v/y.avi", "/v/x.avi"}));
    EXPECT_EQ(main->segmentRows()[0].imageIndex, 5);
    EXPECT_EQ(ui().lblDuration->text(), totals);

    select(ui().lvwSeg, {0, 1});
    EXPECT_FALSE(main->lvwSegDragOver(ui().lvwSeg));
    select(ui().lvwFiles, {0, 1});
    EXPECT_TRUE(main->lvwSegDragOver(ui().lvwFiles));
    EXPECT_FALSE(main->lvwSegDragOver(ui().memInfo));
    main->lvwSegDragDrop(ui().lvwFiles, QPoint(5, 5)); // dropped on the first row
    // Files from the playlist go to the end in playlist order, even when dropped on the first row.
    EXPECT_EQ(column(ui().lvwSeg, 0),
              (QStringList{"/v/y.avi", "/v/x.avi", "/v/a.avi", "/v/b.avi"}));
}

TEST_F(MainWindowTest, MenuShortcutsWorkFromThePreviewWindowWhileTheMainWindowIsEnabled) {
    show();
    QApplication::setActiveWindow(prev.get());
    prev->ui()->cboFiles->setFocus();
    // The open dialog is given an empty answer, because only the request itself is counted here.
    dialogs.openAnswers.push_back({});
    press(prev->ui()->cboFiles, Qt::Key_O, Qt::ControlModifier);
    ASSERT_EQ(dialogs.openRequests.size(), 1u);

    main->setEnabled(false);
    press(prev->ui()->cboFiles, Qt::Key_O, Qt::ControlModifier);
    // The count stays at 1: with the main window disabled, the same shortcut must not ask again.
    EXPECT_EQ(dialogs.openRequests.size(), 1u);
}

TEST_F(MainWindowTest, AboutLinkGoesToTheDesktopAndTheBoxStaysOpen) {
    about->show();
    QTest::mouseClick(about->ui()->lblEngine, Qt::LeftButton);
    // The label's own text is the address passed on, and the scripted dialogs record it.
    EXPECT_EQ(dialogs.openedAddresses, QStringList{about->ui()->lblEngine->text()});
    // Every address the box shows is a real one: no placeholder domain.
    for (const QLabel* label : about->findChildren<QLabel*>())
        EXPECT_FALSE(label->text().contains(QLatin1String("example")))
            << label->text().toStdString();
    EXPECT_TRUE(about->isVisible());
    about->hide();
}

} // namespace
