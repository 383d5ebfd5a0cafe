/*
 * Drives the project commands of the main window (New, Open, Save, Save As) through menu handlers
 * or key presses and checks the lists, caption, totals, dialogs and files that result. A test
 * first queues the answers in dialogs, then runs the command, which takes them as it goes; the
 * requests and boxes recorded there are checked afterwards. Project files come from a save, from
 * BuildProjectFile or from hand-written text, so both the round trip and damaged input are
 * covered. The tests share the two source files and the rows of fill(), and much of what they
 * check is what must stay unchanged when a command is cancelled or fails.
 */
#include "MainWindowFixture.h"

#include "project/ProjectFile.h"

#include <QFileInfo>

using namespace korvane;
using namespace korvane::test;

namespace {

// Both project dialogs must show exactly this one filter while they are open; the save and open
// tests compare their recorded requests with it.
const QList<FileDialogSettings::Filter> kProjectFilters{{"Korvane Project File", "*.kvp"}};

class ProjectCommandsTest : public MainWindowTest {
protected:
    // The two sources really exist on disk, so opening a project that lists them reports no
    // missing file. The space in the first name makes the round trip cover a path that needs its
    // quotes.
    void SetUp() override {
        show();
        a = dir.touch(QStringLiteral("a b.avi"));
        b = dir.touch(QStringLiteral("b.avi"));
    }
    // Two playlist rows and two segments. The second time of a segment is its length, not its end:
    // the total is 2.5 s + 10 s = 12.5 s, and the playlist lengths do not count towards it.
    void fill() {
        main->appendPlaylistRow({a, "640 X 480", "00:01:02.500"_tc});
        main->appendPlaylistRow({b, "320 X 240", "00:00:10.000"_tc});
        main->appendSegmentRow({a, "00:00:01.000"_tc, "00:00:02.500"_tc, "62.5", 0});
        main->appendSegmentRow({b, "00:00:00.000"_tc, "00:00:10.000"_tc, "10", 2});
        // The rows are appended directly, so the state that depends on the lists is brought up to
        // date here.
        main->UpdateListState();
    }
    QString a, b;
};

TEST_F(ProjectCommandsTest, SaveNewOpenGivesBackTheSameProject) {
    fill();
    // Copies taken before the save are what the reopened lists are compared with, since New
    // empties the lists in between.
    const QList<PlaylistRow> playlist = main->playlistRows();
    const QList<SegmentRow> segments = main->segmentRows();
    const QString path = dir.file(QStringLiteral("holiday.kvp"));
    dialogs.saveAnswers.push_back(path);
    main->mnuSaveAsClick();
    EXPECT_EQ(main->windowTitle(), QStringLiteral("Korvane - holiday.kvp"));

    // New asks its question even right after a save because the lists still have rows; No clears
    // them without saving again.
    dialogs.answers.push_back(Answer::No);
    main->mnuNewClick();
    EXPECT_EQ(main->windowTitle(), QStringLiteral("Korvane - Untitled"));
    EXPECT_TRUE(main->playlistRows().isEmpty());
    // With no project loaded the preview's file list still holds one blank entry, which stays in
    // front of the sources after the open.
    EXPECT_EQ(prev->fileEntries(), QStringList{QString()});

    dialogs.openAnswers.push_back({path});
    main->mnuOpenClick();
    EXPECT_EQ(main->playlistRows(), playlist);
    EXPECT_EQ(main->segmentRows(), segments);
    EXPECT_EQ(prev->fileEntries(), (QStringList{QString(), a, b}));
    EXPECT_EQ(main->windowTitle(), QStringLiteral("Korvane - holiday.kvp"));
    EXPECT_EQ(ui().lblDuration->text(), QStringLiteral("Total Duration: 00:00:12.500"));
    // Image index 2 names no picture: no icon on that row.
    EXPECT_TRUE(ui().lvwSeg->topLevelItem(1)->icon(0).isNull());
    EXPECT_FALSE(ui().lvwSeg->topLevelItem(0)->icon(0).isNull());
    EXPECT_TRUE(dialogs.errors().isEmpty());
}

TEST_F(ProjectCommandsTest, SaveOnUntitledAsksOnceThenWritesWithoutDialog) {
    fill();
    // Taken before the command, because saving a project swaps the filters of this shared dialog
    // for the duration of the request.
    const QList<FileDialogSettings::Filter> videoFilters = main->dlgSave().filters;
    const QString path = dir.file(QStringLiteral("p.kvp"));
    dialogs.saveAnswers.push_back(path);
    main->mnuSaveClick();
    ASSERT_EQ(dialogs.saveRequests.size(), 1u);
    EXPECT_EQ(dialogs.saveRequests[0].filters, kProjectFilters);
    EXPECT_EQ(main->dlgSave().filters, videoFilters); // put back
    EXPECT_EQ(main->projectPath(), path);

    // A third segment makes the second save differ from the first, so the file shows whether the
    // silent save really wrote.
    main->appendSegmentRow({b, "00:00:00.000"_tc, "00:00:01.000"_tc, "10", 0});
    main->mnuSaveClick();
    EXPECT_EQ(dialogs.saveRequests.size(), 1u);
    const QStringList lines = SplitProjectLines(readAll(path));
    EXPECT_EQ(lines[3], QStringLiteral("Saved Location=") + path);
    // Two segments from fill() and the one added since give three lines after the header, with no
    // blank line counted at the end.
    EXPECT_EQ(lines.mid(lines.indexOf("[Segments]") + 1).size(), 3);
}

TEST_F(ProjectCommandsTest, CancelledSaveAsChangesNothingButPutsTheFilterBack) {
    fill();
    dialogs.saveAnswers.push_back(std::nullopt);
    main->mnuSaveAsClick();
    EXPECT_EQ(main->windowTitle(), QStringLiteral("Korvane - Untitled"));
    // The project filter list has one entry, so two entries mean the earlier filters are back.
    EXPECT_EQ(main->dlgSave().filters.size(), 2);
}

TEST_F(ProjectCommandsTest, FailedSaveKeepsCaptionPathAndOldFile) {
    fill();
    const QString good = dir.file(QStringLiteral("good.kvp"));
    dialogs.saveAnswers.push_back(good);
    main->mnuSaveAsClick();
    const QByteArray before = readAll(good);

    // The folder does not exist, so the file cannot be created and the save fails after the dialog
    // was confirmed.
    dialogs.saveAnswers.push_back(dir.file(QStringLiteral("missing/folder/x.kvp")));
    QTest::keyClick(ui().memInfo, Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
    QCoreApplication::processEvents();
    ASSERT_EQ(dialogs.errors().size(), 1);
    EXPECT_TRUE(dialogs.errors()[0].contains(QStringLiteral("missing/folder/x.kvp")));
    EXPECT_TRUE(dialogs.errors()[0].endsWith(u'.'));
    EXPECT_EQ(main->projectPath(), good);
    EXPECT_EQ(main->windowTitle(), QStringLiteral("Korvane - good.kvp"));
    // The project saved earlier must survive byte for byte when a save to another path fails.
    EXPECT_EQ(readAll(good), before);
}

TEST_F(ProjectCommandsTest, NewAsksOnlyWhenAListHasRows) {
    main->mnuNewClick();
    EXPECT_TRUE(dialogs.shown.empty());
    EXPECT_EQ(main->windowTitle(), QStringLiteral("Korvane - Untitled"));
}

TEST_F(ProjectCommandsTest, NewWithEachAnswer) {
    struct Case {
        const char* name;
        Answer answer;
        // Empty means a cancelled save dialog when the answer is Yes; for the other answers no
        // save dialog is queued at all.
        std::optional<QString> saveAs;
        bool cleared;
    };
    const QString saved = dir.file(QStringLiteral("saved.kvp"));
    const Case cases[] = {
        {"cancel", Answer::Cancel, std::nullopt, false},
        {"no", Answer::No, std::nullopt, true},
        {"yes, save dialog cancelled", Answer::Yes, std::nullopt, false},
        {"yes, saved", Answer::Yes, saved, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears rows left by a case that kept them. When the lists are already empty nothing is
        // asked and this answer stays unused.
        dialogs.answers.push_back(Answer::No);
        main->mnuNewClick();
        // Drops unused answers and earlier records, so shown[0] below is the question of this
        // case. It must come after the clearing New and before the new answers are queued.
        dialogs = ScriptedDialogs();
        fill();
        dialogs.answers.push_back(c.answer);
        if (c.answer == Answer::Yes)
            dialogs.saveAnswers.push_back(c.saveAs);
        main->mnuNewClick();
        ASSERT_FALSE(dialogs.shown.empty());
        EXPECT_EQ(dialogs.shown[0].text, QStringLiteral("Do you want to save changes?"));
        EXPECT_EQ(dialogs.shown[0].kind, ScriptedDialogs::Kind::Question);
        EXPECT_EQ(main->playlistRows().isEmpty(), c.cleared);
        EXPECT_EQ(main->segmentRows().isEmpty(), c.cleared);
        if (c.cleared) {
            EXPECT_EQ(main->windowTitle(), QStringLiteral("Korvane - Untitled"));
        }
        if (c.saveAs) {
            EXPECT_TRUE(QFileInfo::exists(*c.saveAs));
        }
    }
}

TEST_F(ProjectCommandsTest, OpenUsesTheProjectFilterAndPutsTheVideoFiltersBack) {
    const QString path =
        dir.write(QStringLiteral("p.kvp"),
                  BuildProjectFile({{a, "1 X 1", "00:00:01.000"_tc}}, {}, QString(), QString()));
    // A name left from choosing a video must not be offered when the dialog asks for a project.
    main->dlgOpen().fileName = QStringLiteral("/somewhere/old.avi");
    const auto videoFilters = main->dlgOpen().filters;
    // Two files are chosen, but the playlist ends up with just the one row of the project; the
    // second choice adds nothing.
    dialogs.openAnswers.push_back({path, b});
    main->mnuOpenClick();
    ASSERT_EQ(dialogs.openRequests.size(), 1u);
    EXPECT_EQ(dialogs.openRequests[0].filters, kProjectFilters);
    EXPECT_TRUE(dialogs.openRequests[0].fileName.isEmpty());
    EXPECT_EQ(main->dlgOpen().filters, videoFilters);
    EXPECT_EQ(main->playlistRows().size(), 1);

    // An empty list stands for a cancelled dialog: the open project stays and the filters are
    // still restored.
    dialogs.openAnswers.push_back({});
    main->mnuOpenClick();
    EXPECT_EQ(main->dlgOpen().filters, videoFilters);
    EXPECT_EQ(main->playlistRows().size(), 1);
}

TEST_F(ProjectCommandsTest, OpenWithMissingSourceAndDamagedLine) {
    fill();
    // The damaged line is the blank one after the segment. All rows before it are well formed,
    // though /gone.avi does not exist.
    const QString path =
        dir.write(QStringLiteral("p.kvp"),
                  "[Playlist]\r\n\"" + a.toUtf8() +
                      "\">\"1 X 1\">00:00:01.000\r\n\"/gone.avi\">\"1 X 1\">00:00:01.000\r\n"
                      "[Segments]\r\n\"" +
                      b.toUtf8() + "\">00:00:00.000>00:00:03.000>3>0\r\n\r\n");
    dialogs.openAnswers.push_back({path});
    main->mnuOpenClick();
    // The row of the missing file is kept; one box after the reading names the file.
    ASSERT_EQ(dialogs.errors().size(), 2);
    EXPECT_EQ(dialogs.errors()[0], QStringLiteral("Corrupted project file"));
    EXPECT_TRUE(dialogs.errors()[1].endsWith(QStringLiteral("\n\n/gone.avi")));
    // Rows read before the bad line stay, and the state matches them.
    EXPECT_EQ(main->playlistRows().size(), 2);
    // One segment instead of the two from fill() shows that the old rows were replaced, not added
    // to.
    EXPECT_EQ(main->segmentRows().size(), 1);
    EXPECT_EQ(ui().lblSegCount->text(), QStringLiteral("Total Segments: 1"));
    EXPECT_EQ(ui().lblDuration->text(), QStringLiteral("Total Duration: 00:00:03.000"));
    EXPECT_TRUE(ui().mnuProduce->isEnabled());
    // A file that was read only in part does not become the current project, so a later save
    // cannot silently overwrite it.
    EXPECT_EQ(main->windowTitle(), QStringLiteral("Korvane - Untitled"));
}

// A path of hundreds of kilobytes would take the box minutes to lay out and
// hide the rest of the text: it is shown by its head and its file name.
TEST_F(ProjectCommandsTest, OpenShowsAHugeMissingPathShortened) {
    // The path has 300,010 characters, against the 250 allowed in the box below.
    const QByteArray huge = "/" + QByteArray(300'000, 'x') + "/tail.avi";
    const QString path =
        dir.write(QStringLiteral("p.kvp"),
                  "[Playlist]\r\n\"" + huge + "\">\"1 X 1\">00:00:01.000\r\n" + "[Segments]\r\n\"" +
                      huge + "\">00:00:00.000>00:00:01.000>1>0\r\n");
    dialogs.openAnswers.push_back({path});
    press(ui().memInfo, Qt::Key_O, Qt::ControlModifier);
    // One box names the file of both rows once.
    const QStringList errors = dialogs.errors();
    ASSERT_EQ(errors.size(), 1);
    // The file list starts after the first blank line of the message; the text before it is not
    // measured.
    const QString listed = errors[0].section(QStringLiteral("\n\n"), 1);
    EXPECT_LE(listed.size(), 250);
    EXPECT_TRUE(listed.startsWith(QStringLiteral("/xxx")));
    EXPECT_NE(listed.indexOf(QChar(0x2026)), -1);
    EXPECT_TRUE(listed.endsWith(QStringLiteral("xxx/tail.avi")));
    EXPECT_EQ(main->segmentRows().size(), 1);
}

TEST_F(ProjectCommandsTest, OpenOfUnreadableFileLeavesTheProjectAsItWas) {
    fill();
    // This file was never created, so reading fails before the lists are touched, unlike a damaged
    // file, whose good rows replace them.
    dialogs.openAnswers.push_back({dir.file(QStringLiteral("none.kvp"))});
    main->mnuOpenClick();
    EXPECT_EQ(dialogs.errors(), QStringList{"Corrupted project file"});
    EXPECT_EQ(main->playlistRows().size(), 2);
    EXPECT_EQ(main->segmentRows().size(), 2);
}

// Found as the line is read: the box names the line, and the lists, which hold only
// what came before it, are not taken for the project.
TEST_F(ProjectCommandsTest, BadDurationIsReportedWithItsLineAndLeavesTheProjectUntitled) {
    // Puts the totals label in its state for empty lists, so the last check does not depend on the
    // failed open refreshing it.
    main->UpdateTotals();
    const QString path = dir.write(QStringLiteral("d.kvp"), "[Segments]\r\n\"" + a.toUtf8() +
                                                                "\">00:00:00.000>nonsense>1>0\r\n");
    dialogs.openAnswers.push_back({path});
    main->mnuOpenClick();
    ASSERT_EQ(dialogs.errors().size(), 1);
    EXPECT_TRUE(dialogs.errors()[0].startsWith(QStringLiteral("Corrupted project file. ")));
    EXPECT_TRUE(dialogs.errors()[0].contains(QStringLiteral("第 2 行第 3 个字段")));
    EXPECT_TRUE(dialogs.errors()[0].contains(QStringLiteral("“nonsense”")));
    EXPECT_EQ(main->windowTitle(), QStringLiteral("Korvane - Untitled"));
    EXPECT_TRUE(main->segmentRows().isEmpty());
    EXPECT_EQ(ui().lblDuration->text(), QStringLiteral("Total Duration: 00:00:00.000"));
}

} // namespace
