/*
 * Drives the preview window against a fake player and reads the outcome from its widgets, from the
 * calls and position the fake recorded, and from the scripted dialogs. A test usually opens a
 * playlist row, which fills the preview and leaves the player paused at zero, then calls the
 * window's handlers directly or sends real mouse, key and wheel events. Time moves only when a
 * test advances the fake, so a position label can be checked before and after a refresh. Marks,
 * bar and the button that adds a segment depend on the opened file, so a file is opened before
 * marks are typed.
 */
#include "MainWindowFixture.h"

#include "preview/TrackBar.h"
#include "project/TimeCode.h"

#include <QDir>
#include <QWheelEvent>

using namespace korvane;
using namespace korvane::test;

namespace {

class PreviewTest : public MainWindowTest {
protected:
    // The rows get the fixture's default length of 10 s while the player reports 70 s, or 59.9 s
    // for short.avi. A bar that ends at 70 therefore shows that the preview takes the length from
    // the player and not from the playlist.
    void SetUp() override {
        player->setMedia({70, 320, 240});
        player->setMedia("/v/short.avi", {59.9, 320, 240});
        show();
        addFiles({"/v/a.avi", "/v/short.avi", "/v/b.avi"});
    }
    // Double-click on playlist row i.
    void open(int row) {
        // The double-click handler gets no row and works on the selection, so the row has to be
        // selected first. Playlist row 0 becomes entry 1 of the combo box, because entry 0 is the
        // empty one.
        select(ui().lvwFiles, {row});
        main->lvwFilesDblClick();
    }
    Ui::frmPrev& p() { return *prev->ui(); }
    QString start() { return p().edtStart->displayText(); }
    QString end() { return p().edtEnd->displayText(); }
    // Replaces the whole text without pressing Enter, so the tests that check right afterwards
    // also require the window to react to the change of text itself.
    void typeMark(QLineEdit* mark, const QString& text) {
        mark->setFocus();
        mark->setText(text);
    }
};

TEST_F(PreviewTest, OpensAPlaylistFilePausedAtZero) {
    open(0);
    EXPECT_TRUE(player->calls().contains("setUrl /v/a.avi"));
    EXPECT_EQ(player->playState(), MediaPlayer::Paused);
    EXPECT_TRUE(p().pnlPrev->isEnabled());
    EXPECT_EQ(p().lblPosition->text(), QStringLiteral("00:00:00.000"));
    EXPECT_EQ(p().tbar->maximum(), 70);
    EXPECT_EQ(p().cboFiles->currentIndex(), 1);
    EXPECT_EQ(start(), QStringLiteral("00:00:00.000"));
    EXPECT_EQ(end(), QStringLiteral("00:00:00.000"));
    // Both marks stand at zero, and a stretch without length cannot be added.
    EXPECT_FALSE(p().btnAddSegment->isEnabled());
}

TEST_F(PreviewTest, EnterOnAPlaylistRowOpensItAndNothingWithoutSelection) {
    ui().lvwFiles->clearSelection();
    focus(ui().lvwFiles);
    press(ui().lvwFiles, Qt::Key_Return);
    // Opening a file leaves at least a setUrl call in the record, so an empty record means that
    // Enter opened nothing.
    EXPECT_TRUE(player->calls().isEmpty());
    select(ui().lvwFiles, {2});
    press(ui().lvwFiles, Qt::Key_Return);
    EXPECT_EQ(player->url(), QStringLiteral("/v/b.avi"));
}

TEST_F(PreviewTest, ChoosingEntriesLoadsOrResets) {
    open(0);
    p().cboFiles->setCurrentIndex(0);
    prev->cboFilesChange();
    EXPECT_FALSE(p().pnlPrev->isEnabled());
    EXPECT_TRUE(p().lblPosition->text().isEmpty());
    EXPECT_EQ(player->openState(), MediaPlayer::OpenUndefined);

    // With only the empty entry nothing happens at all.
    focus(ui().lvwFiles);
    // Only the first row is selected here, yet the check below needs all rows gone from the combo
    // box, so this key has to empty the whole playlist.
    press(ui().lvwFiles, Qt::Key_Delete, Qt::ControlModifier);
    // Drops what opening and resetting recorded, so that the check below sees only calls made by
    // the handler.
    player->clearCalls();
    prev->cboFilesChange();
    EXPECT_TRUE(player->calls().isEmpty());
}

TEST_F(PreviewTest, SeekToClampsAndTheBarShowsWholeSeconds) {
    open(1); // 59.9 s
    // The fraction is cut off, not rounded: 59.9 s gives 59, where rounding would give 60.
    EXPECT_EQ(p().tbar->maximum(), 59);
    prev->SeekTo(-3);
    EXPECT_EQ(player->currentPosition(), 0);
    prev->btnLastClick();
    EXPECT_DOUBLE_EQ(player->currentPosition(), 59.9);
    EXPECT_EQ(p().lblPosition->text(), QStringLiteral("00:00:59.900"));
    EXPECT_EQ(p().tbar->value(), 59);
    prev->SeekTo(1000);
    EXPECT_DOUBLE_EQ(player->currentPosition(), 59.9);
    // From 0 the big step adds 1 s and the small one 0.1 s, which makes 1.1 s.
    prev->btnFirstClick();
    prev->btnNextBigClick();
    prev->btnNextClick();
    EXPECT_NEAR(player->currentPosition(), 1.1, 1e-9);
    prev->btnPrevBigClick();
    prev->btnPrevClick();
    // The big step and the first small step back already come down to about 0, with a
    // floating-point remainder. This second small step would go below zero, so the lower limit
    // turns it into an exact 0.
    prev->btnPrevClick();
    EXPECT_DOUBLE_EQ(player->currentPosition(), 0);
    // The step buttons hand the focus to the bar. QWidget::focusWidget gives the window's own
    // focus child, so this holds even if the window is not active.
    EXPECT_EQ(prev->focusWidget(), p().tbar);
}

TEST_F(PreviewTest, CtrlArrowsStepOnlyWhileAFileIsOpen) {
    QApplication::setActiveWindow(prev.get());
    p().edtStart->setFocus();
    press(p().edtStart, Qt::Key_Right, Qt::ControlModifier);
    // The recorded calls are joined into one string because an entry holds the call's name
    // together with its argument.
    EXPECT_FALSE(player->calls().join(' ').contains("seek"));

    open(0);
    prev->SeekTo(5);
    QApplication::setActiveWindow(prev.get());
    p().tbrVol->setFocus();
    const int volume = p().tbrVol->value();
    // A slider moves its own value on arrow keys. The window has to take Ctrl+Up before the slider
    // does: the position goes from 5 to 4 s and the volume stays as it was.
    press(p().tbrVol, Qt::Key_Up, Qt::ControlModifier);
    EXPECT_DOUBLE_EQ(player->currentPosition(), 4);
    EXPECT_EQ(p().tbrVol->value(), volume);
    p().tbrVol->setFocus();
    press(p().tbrVol, Qt::Key_Right, Qt::ControlModifier);
    EXPECT_NEAR(player->currentPosition(), 4.1, 1e-9);
    EXPECT_EQ(p().tbrVol->value(), volume);
}

TEST_F(PreviewTest, WheelStepsAndIsHarmlessOnAnEmptyPreview) {
    const QPoint at = p().pnlPlr->rect().center();
    // A positive angle delta is the wheel turned away from the user, which steps back; a negative
    // one steps forward by 0.1 s.
    QWheelEvent away(at, p().pnlPlr->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton,
                     Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(p().pnlPlr, &away);
    EXPECT_EQ(player->currentPosition(), 0);
    EXPECT_TRUE(dialogs.errors().isEmpty());

    open(0);
    prev->SeekTo(2);
    QWheelEvent toward(at, p().pnlPlr->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton,
                       Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(p().pnlPlr, &toward);
    EXPECT_NEAR(player->currentPosition(), 2.1, 1e-9);
}

TEST_F(PreviewTest, TimerRunsExactlyWhilePlaying) {
    open(0);
    EXPECT_FALSE(prev->positionTimerRunning());
    prev->btnPlayClick();
    EXPECT_TRUE(prev->positionTimerRunning());
    player->advance(12.345);
    // The tick is called by hand, so the test does not have to wait for the timer.
    prev->tmrTbarTimer();
    EXPECT_EQ(p().lblPosition->text(), QStringLiteral("00:00:12.345"));
    EXPECT_EQ(p().tbar->value(), 12);
    // Paused between two ticks: the label names the picture it stopped on.
    player->advance(1.08);
    // The fake now stands at 12.345 + 1.08 = 13.425 s and no tick has been called by hand since,
    // so pausing itself has to refresh the label and the bar.
    QTest::mouseClick(p().btnPause, Qt::LeftButton);
    EXPECT_FALSE(prev->positionTimerRunning());
    EXPECT_EQ(p().lblPosition->text(), QStringLiteral("00:00:13.425"));
    EXPECT_EQ(p().tbar->value(), 13);
    // So does the end of the file, which pauses by itself.
    QTest::mouseClick(p().btnPlay, Qt::LeftButton);
    // 13.425 + 100 lies past the end, so the position stops at the length: 70 s, shown as
    // 00:01:10.000.
    player->advance(100);
    EXPECT_FALSE(prev->positionTimerRunning());
    EXPECT_EQ(p().lblPosition->text(), QStringLiteral("00:01:10.000"));
}

TEST_F(PreviewTest, DraggingTheBarPausesAndFollowsInWholeSeconds) {
    open(0);
    prev->btnPlayClick();
    // The x that stands for the full length: the bar's width less its own left offset. The
    // expected positions below use this same scale.
    const int right = p().tbar->width() - p().tbar->x();
    QTest::mousePress(p().tbar, Qt::LeftButton, Qt::NoModifier, QPoint(right / 2, 5));
    EXPECT_FALSE(prev->positionTimerRunning());
    EXPECT_EQ(player->playState(), MediaPlayer::Paused);
    // With right at 401, for example, the press is at x = 200, and 70 * 200 / 401 = 34.9 is cut to
    // 34 s.
    EXPECT_DOUBLE_EQ(player->currentPosition(), std::trunc(70.0 * (right / 2) / right));
    QTest::mouseMove(p().tbar, QPoint(0, 5));
    // Built by hand so that the event surely reports the left button as held. In a move event the
    // held button belongs in the buttons argument, while the single-button argument stays
    // NoButton.
    QMouseEvent moveRight(QEvent::MouseMove, QPointF(right, 5),
                          p().tbar->mapToGlobal(QPointF(right, 5)), Qt::NoButton, Qt::LeftButton,
                          Qt::NoModifier);
    QCoreApplication::sendEvent(p().tbar, &moveRight);
    EXPECT_DOUBLE_EQ(player->currentPosition(), 70);
    QMouseEvent moveLeft(QEvent::MouseMove, QPointF(0, 5), p().tbar->mapToGlobal(QPointF(0, 5)),
                         Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(p().tbar, &moveLeft);
    EXPECT_DOUBLE_EQ(player->currentPosition(), 0);
    QTest::mouseRelease(p().tbar, Qt::LeftButton, Qt::NoModifier, QPoint(0, 5));
    // Releasing the bar does not resume playing, although the file was playing before the press.
    EXPECT_EQ(player->playState(), MediaPlayer::Paused);
    EXPECT_FALSE(prev->positionTimerRunning());
    EXPECT_EQ(p().lblPosition->text(), QStringLiteral("00:00:00.000"));
}

TEST_F(PreviewTest, MuteTwiceMakesThePlayerAudibleAgain) {
    open(0);
    p().tbrVol->setValue(30);
    prev->lblMuteClick();
    EXPECT_EQ(p().lblMute->text(), QStringLiteral("X"));
    EXPECT_TRUE(player->mute());
    p().tbrVol->setValue(80); // only mutes again
    EXPECT_TRUE(player->mute());
    prev->lblMuteClick();
    EXPECT_TRUE(p().lblMute->text().isEmpty());
    EXPECT_FALSE(player->mute());
    // The volume set while muted is kept and takes effect on unmuting: 80, not the 30 from before.
    EXPECT_EQ(player->volume(), 80);
}

TEST_F(PreviewTest, FilesThatCannotBeOpenedAreReportedAndLeaveThePreviewReset) {
    player->setUrlError("/v/a.avi", "gone");
    open(0);
    EXPECT_EQ(dialogs.errors(), QStringList{"/v/a.avi Could not be loaded"});
    EXPECT_FALSE(p().pnlPrev->isEnabled());

    // Assigning a fresh object clears the recorded errors and answers in place, so the windows go
    // on using the same dialogs object.
    dialogs = ScriptedDialogs();
    player->setMediaError("/v/b.avi", "damaged");
    open(2);
    EXPECT_EQ(dialogs.errors(), QStringList{"/v/b.avi Could not be loaded"});
    // No entry is chosen after the failure, not even the empty one, which would be index 0.
    EXPECT_EQ(p().cboFiles->currentIndex(), -1);
    EXPECT_FALSE(p().pnlPrev->isEnabled());

    // A file that never opens is given up after the time limit.
    dialogs = ScriptedDialogs();
    player->setOpening(FakePlayer::Opening::Never);
    // A short limit, so that the test need not sit through the usual one. The error is checked
    // right after opening, so the call has to return only once it has given up.
    prev->setOpenTimeout(50);
    open(1);
    EXPECT_EQ(dialogs.errors(), QStringList{"/v/short.avi Could not be loaded"});
    EXPECT_FALSE(p().pnlPrev->isEnabled());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST_F(PreviewTest, MarksRoundToEvenSecondsOnTheBar) {
    open(0);
    typeMark(p().edtStart, "00:00:02.500");
    typeMark(p().edtEnd, "00:00:03.500");
    // Halves go to the even neighbour: 2.5 becomes 2 and 3.5 becomes 4. Rounding up would give 3
    // and 4, cutting off 2 and 3.
    EXPECT_EQ(p().tbar->selectionStart(), 2);
    EXPECT_EQ(p().tbar->selectionEnd(), 4);
    EXPECT_TRUE(p().btnAddSegment->isEnabled());
    // Equal marks enclose nothing, so the button goes off; one millisecond more is enough to
    // enable it again.
    typeMark(p().edtEnd, "00:00:02.500");
    EXPECT_FALSE(p().btnAddSegment->isEnabled());
    typeMark(p().edtEnd, "00:00:02.501");
    EXPECT_TRUE(p().btnAddSegment->isEnabled());
    // A start after the end only disables; the marks are never swapped.
    typeMark(p().edtStart, "00:00:09.000");
    EXPECT_FALSE(p().btnAddSegment->isEnabled());
    EXPECT_EQ(start(), QStringLiteral("00:00:09.000"));
}

TEST_F(PreviewTest, MarksPastTheEndAreClampedToTheLength) {
    open(1); // 59.9 s
    typeMark(p().edtEnd, "00:02:00.000");
    EXPECT_EQ(end(), QStringLiteral("00:00:59.900"));
    EXPECT_TRUE(p().btnAddSegment->isEnabled());
    // The start is clamped to 59.9 s as well, which is where the end mark already stands, so the
    // stretch is empty and cannot be added.
    typeMark(p().edtStart, "01:00:00.000");
    EXPECT_EQ(start(), QStringLiteral("00:00:59.900"));
    EXPECT_FALSE(p().btnAddSegment->isEnabled());
}

TEST_F(PreviewTest, EnterInAMarkSeeksToItsWholeSecond) {
    open(0);
    typeMark(p().edtStart, "00:00:10.600");
    QTest::keyClick(p().edtStart, Qt::Key_Return);
    // 10.6 s is rounded to 11, not cut to 10.
    EXPECT_DOUBLE_EQ(player->currentPosition(), 11);
    EXPECT_EQ(p().lblPosition->text(), QStringLiteral("00:00:11.000"));
}

TEST_F(PreviewTest, MarkButtonsCopyThePositionLabel) {
    open(0);
    prev->SeekTo(4.25);
    prev->btnStartClick();
    prev->btnPlayClick();
    player->advance(3); // the label has not been refreshed yet
    prev->btnEndClick();
    // The player is at 7.25 s by now, but the label still reads 4.250, and the label is what the
    // button copies. After the tick the same button gives 7.250.
    EXPECT_EQ(start(), QStringLiteral("00:00:04.250"));
    EXPECT_EQ(end(), QStringLiteral("00:00:04.250"));
    prev->tmrTbarTimer();
    prev->btnEndClick();
    EXPECT_EQ(end(), QStringLiteral("00:00:07.250"));
    EXPECT_EQ(p().tbar->selectionStart(), 4);
    EXPECT_EQ(p().tbar->selectionEnd(), 7);
}

TEST_F(PreviewTest, AddedStretchBecomesASegmentOfTheSameType) {
    main->appendPlaylistRow({"/v/C.AVI", "1 X 1", "00:01:10.000"_tc});
    open(0);
    typeMark(p().edtStart, "00:00:01.000");
    typeMark(p().edtEnd, "00:00:03.500");
    ASSERT_TRUE(p().btnAddSegment->isEnabled())
        << start().toStdString() << " " << end().toStdString();
    QTest::mouseClick(p().btnAddSegment, Qt::LeftButton);
    ASSERT_EQ(main->segmentRows().size(), 1) << dialogs.errors().join(",").toStdString();
    // A segment row stores its start and its duration, not its end: 3.5 - 1.0 = 2.5 s. The fourth
    // field is the source's length in seconds, as text.
    EXPECT_EQ(main->segmentRows()[0],
              (SegmentRow{"/v/a.avi", "00:00:01.000"_tc, "00:00:02.500"_tc, "70", 0}));
    EXPECT_EQ(ui().lblDuration->text(), QStringLiteral("Total Duration: 00:00:02.500"));
    EXPECT_TRUE(ui().mnuProduce->isEnabled());

    open(3); // C.AVI: another extension
    typeMark(p().edtStart, "00:00:01.000");
    typeMark(p().edtEnd, "00:00:02.000");
    QTest::mouseClick(p().btnAddSegment, Qt::LeftButton);
    // The extensions are compared with their case: AVI does not match the avi of the segment
    // already listed, so no row is added.
    EXPECT_EQ(dialogs.errors(), QStringList{"Can't join files of different types."});
    EXPECT_EQ(main->segmentRows().size(), 1);

    open(2); // b.avi
    typeMark(p().edtStart, "00:00:01.000");
    typeMark(p().edtEnd, "00:00:02.000");
    QTest::mouseClick(p().btnAddSegment, Qt::LeftButton);
    EXPECT_EQ(main->segmentRows().size(), 2);
}

TEST_F(PreviewTest, SegmentRowOpensWithItsMarks) {
    main->appendSegmentRow({"/v/b.avi", "00:01:00.000"_tc, "00:00:05.000"_tc, "70", 0});
    main->appendSegmentRow({"/v/elsewhere.avi", "00:00:00.000"_tc, "00:00:05.000"_tc, "70", 0});
    select(ui().lvwSeg, {0});
    main->lvwSegDblClick();
    EXPECT_EQ(player->url(), QStringLiteral("/v/b.avi"));
    // The file opens at its beginning, not at the segment's start mark.
    EXPECT_EQ(player->currentPosition(), 0);
    EXPECT_EQ(start(), QStringLiteral("00:01:00.000"));
    // The end mark is worked out from the row: start 60 s plus duration 5 s is 65 s.
    EXPECT_EQ(end(), QStringLiteral("00:01:05.000"));
    EXPECT_TRUE(p().btnAddSegment->isEnabled());
    EXPECT_EQ(p().tbar->selectionStart(), 60);

    // A row whose file is not in the preview list only clears the choice.
    select(ui().lvwSeg, {1});
    focus(ui().lvwSeg);
    press(ui().lvwSeg, Qt::Key_Return);
    EXPECT_EQ(p().cboFiles->currentIndex(), -1);
    // The player and the marks stay with the file opened before.
    EXPECT_EQ(player->url(), QStringLiteral("/v/b.avi"));
    EXPECT_EQ(start(), QStringLiteral("00:01:00.000"));
}

TEST_F(PreviewTest, ReopeningTheShownFileStartsAgainFromZero) {
    open(0);
    prev->SeekTo(30);
    typeMark(p().edtStart, "00:00:05.000");
    // The combo box already stands on this file's entry, so its index does not change; the reload
    // must not depend on such a change.
    open(0);
    EXPECT_EQ(player->currentPosition(), 0);
    EXPECT_EQ(start(), QStringLiteral("00:00:00.000"));
}

TEST_F(PreviewTest, NoSegmentCanBeAddedWhileProducing) {
    open(0);
    typeMark(p().edtEnd, "00:00:03.000");
    EXPECT_TRUE(p().btnAddSegment->isEnabled());
    prev->setSegmentAddingAllowed(false);
    EXPECT_FALSE(p().btnAddSegment->isEnabled());
    // The marks were kept meanwhile, so the button comes back without typing them again.
    prev->setSegmentAddingAllowed(true);
    EXPECT_TRUE(p().btnAddSegment->isEnabled());
}

// Red grows with x and green with y, so a shifted or scaled copy gives itself away at a single
// pixel. At (200, 150) of 406 x 300 red is 200 * 255 / 406 = 125 and green is 150 * 255 / 300 =
// 127.
QImage testPicture(int width, int height) {
    QImage picture(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            picture.setPixel(x, y, qRgb(x * 255 / width, y * 255 / height, 128));
    return picture;
}

TEST_F(PreviewTest, CaptureSavesTheShownPictureAsABitmap) {
    player->setFrame(testPicture(406, 300)); // the area on screen, not the file's 320 x 240
    open(0);
    prev->SeekTo(12.5);
    prev->btnPlayClick();
    // A name left from an earlier save must not be offered again; the request is checked for an
    // empty one.
    prev->dlgSave().fileName = QStringLiteral("/old/name.bmp");
    const QString path = dir.file(QStringLiteral("still"));
    // The answer has to be queued before the click, because the handler asks for the file name
    // before it returns. The name has no extension, and the file is expected with .bmp added.
    dialogs.saveAnswers.push_back(path);
    prev->btnFrameClick();

    ASSERT_EQ(dialogs.saveRequests.size(), 1u);
    EXPECT_TRUE(dialogs.saveRequests[0].fileName.isEmpty());
    EXPECT_EQ(dialogs.saveRequests[0].filters.first().patterns, QStringLiteral("*.bmp"));
    const QImage saved(path + QStringLiteral(".bmp"), "BMP");
    ASSERT_FALSE(saved.isNull());
    EXPECT_EQ(saved.size(), QSize(406, 300));
    EXPECT_EQ(saved.pixel(200, 150), testPicture(406, 300).pixel(200, 150));
    EXPECT_EQ(readAll(path + QStringLiteral(".bmp")).left(2), QByteArray("BM"));
    // Paused where it was, the label back, the normal cursor.
    EXPECT_EQ(player->playState(), MediaPlayer::Paused);
    EXPECT_DOUBLE_EQ(player->currentPosition(), 12.5);
    // isVisibleTo asks whether the label would show along with its window, so the result does not
    // depend on the window itself being visible.
    EXPECT_TRUE(p().lblPosition->isVisibleTo(prev.get()));
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST_F(PreviewTest, CaptureWithoutAPictureSavesNothing) {
    open(0); // the fake draws nothing until given a frame
    prev->btnFrameClick();
    EXPECT_EQ(dialogs.errors(), QStringList{"Frame could not be captured!"});
    // The picture is taken before a name is asked for, so a failed capture never reaches the save
    // dialog.
    EXPECT_TRUE(dialogs.saveRequests.empty());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_TRUE(p().lblPosition->isVisibleTo(prev.get()));
}

TEST_F(PreviewTest, CaptureCancelledOrUnwritableKeepsThePreview) {
    player->setFrame(testPicture(64, 48));
    open(0);
    prev->SeekTo(3);
    dialogs.saveAnswers.push_back(std::nullopt);
    prev->btnFrameClick();
    // Checked before keep.bmp is written below, while the folder must still be empty.
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files).isEmpty());

    const QString existing = dir.write(QStringLiteral("keep.bmp"), "old");
    dialogs.saveAnswers.push_back(dir.file(QStringLiteral("no/such/folder/x.bmp")));
    QTest::mouseClick(p().btnFrame, Qt::LeftButton);
    // Exactly one error: the cancelled dialog before it reported none.
    ASSERT_EQ(dialogs.errors().size(), 1);
    EXPECT_TRUE(dialogs.errors()[0].startsWith(QStringLiteral("Cannot write the bitmap file")));
    EXPECT_EQ(readAll(existing), QByteArray("old"));
    EXPECT_DOUBLE_EQ(player->currentPosition(), 3);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_TRUE(p().lblPosition->isVisibleTo(prev.get()));
}

TEST_F(PreviewTest, TheUserCannotCloseThePreview) {
    // The request is turned down and the window stays open.
    prev->close();
    EXPECT_TRUE(prev->isVisible());
    EXPECT_FALSE(prev->windowFlags() & Qt::WindowCloseButtonHint);
}

} // namespace
