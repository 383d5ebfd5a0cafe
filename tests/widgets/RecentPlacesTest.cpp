#include "MainWindowFixture.h"

#include "app/RecentProjects.h"

#include <QDir>
#include <QFile>
#include <QSettings>

using namespace korvane;
using namespace korvane::test;

namespace {

// The recent projects and remembered folders of other tests are not this one's.
void ForgetPlaces() {
    QSettings settings;
    settings.remove(QStringLiteral("recent"));
    settings.remove(QStringLiteral("folders"));
}

class RecentPlacesTest : public MainWindowTest {
protected:
    void SetUp() override {
        ForgetPlaces();
        show();
        clip = dir.touch(QStringLiteral("clip.avi"));
    }
    void TearDown() override { ForgetPlaces(); }

    void fill() {
        main->appendPlaylistRow({clip, "320 X 240", "00:00:10.000"_tc});
        main->appendSegmentRow({clip, "00:00:01.000"_tc, "00:00:02.000"_tc, "10", 0});
        main->UpdateListState();
    }
    // File, Save As with Ctrl+Shift+S, the dialog answered with path.
    void saveAs(const QString& path) {
        dialogs.saveAnswers.push_back(path);
        press(ui().memInfo, Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
    }
    void openWithDialog(const QString& path) {
        dialogs.openAnswers.push_back({path});
        press(ui().memInfo, Qt::Key_O, Qt::ControlModifier);
    }
    // Opens File with a click on the menu bar.
    bool openFileMenu() {
        QMenuBar* bar = ui().mnu;
        QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier,
                          bar->actionGeometry(ui().mnuFile->menuAction()).center());
        return QTest::qWaitFor([&] { return ui().mnuFile->isVisible(); }, 5000);
    }
    // The entries as the open File menu shows them: text, then tooltip.
    QList<QPair<QString, QString>> menuEntries() {
        QList<QPair<QString, QString>> entries;
        if (!openFileMenu()) {
            ADD_FAILURE() << "the File menu did not open";
            return entries;
        }
        for (QAction* action : main->recentProjectActions()) {
            EXPECT_TRUE(action->isVisible());
            EXPECT_FALSE(ui().mnuFile->actionGeometry(action).isEmpty());
            entries.append({action->text(), action->toolTip()});
        }
        ui().mnuFile->close();
        return entries;
    }
    // Clicks entry index of the File menu.
    void chooseRecent(int index) {
        ASSERT_TRUE(openFileMenu());
        ASSERT_LT(index, main->recentProjectActions().size());
        const QPoint at =
            ui().mnuFile->actionGeometry(main->recentProjectActions()[index]).center();
        QTest::mouseMove(ui().mnuFile, at);
        QTest::mouseClick(ui().mnuFile, Qt::LeftButton, Qt::NoModifier, at);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !ui().mnuFile->isVisible(); }, 2000));
        QCoreApplication::processEvents();
    }
    QString project(const QString& name) { return dir.file(name); }

    QString clip;
};

TEST_F(RecentPlacesTest, TheMenuListsTheLastTenSavedOrOpenedMostRecentFirst) {
    EXPECT_TRUE(menuEntries().isEmpty());
    // Eleven projects saved in turn; the first falls off the end.
    QStringList saved;
    for (int i = 0; i < 11; ++i) {
        saved.append(project(QStringLiteral("p%1.kvp").arg(i)));
        saveAs(saved.last());
    }
    ASSERT_TRUE(dialogs.errors().isEmpty()) << dialogs.errors().join(u'\n').toStdString();
    QList<QPair<QString, QString>> entries = menuEntries();
    ASSERT_EQ(entries.size(), 10);
    EXPECT_EQ(entries[0], qMakePair(QStringLiteral("&1 p10.kvp"), saved[10]));
    EXPECT_EQ(entries[8].first, QStringLiteral("&9 p2.kvp"));
    EXPECT_EQ(entries[9], qMakePair(QStringLiteral("10 p1.kvp"), saved[1]));

    // Opened through File, Open, one moves to the top, listed once; so does one saved again
    // with Ctrl+S, by another spelling of its path.
    openWithDialog(saved[4]);
    entries = menuEntries();
    ASSERT_EQ(entries.size(), 10);
    EXPECT_EQ(entries[0].second, saved[4]);
    EXPECT_EQ(entries[1].second, saved[10]);
    EXPECT_EQ(entries[9].second, saved[1]);
    ASSERT_TRUE(QDir().mkpath(dir.file(QStringLiteral("sub"))));
    saveAs(dir.path() + QStringLiteral("/sub/../p7.kvp"));
    entries = menuEntries();
    ASSERT_EQ(entries.size(), 10);
    EXPECT_EQ(entries[0].second, saved[7]);
    EXPECT_EQ(entries[1].second, saved[4]);

    // An "&" in the name is shown, not taken as the entry's key; the list outlives the
    // window.
    saveAs(project(QStringLiteral("R&D.kvp")));
    EXPECT_TRUE(dialogs.errors().isEmpty()) << dialogs.errors().join(u'\n').toStdString();
    MainForm next(dialogs);
    ASSERT_EQ(next.recentProjectActions().size(), 10);
    EXPECT_EQ(next.recentProjectActions()[0]->text(), QStringLiteral("&1 R&&D.kvp"));
    EXPECT_EQ(next.recentProjectActions()[1]->toolTip(), saved[7]);
}

// Choosing an entry is File, Open with the file already chosen: unsaved changes are
// asked about first, and Cancel keeps everything.
TEST_F(RecentPlacesTest, ChoosingAnEntryOpensItAfterAskingAboutUnsavedChanges) {
    fill();
    const QString holiday = project(QStringLiteral("holiday.kvp"));
    saveAs(holiday);
    const QList<SegmentRow> holidaySegments = main->segmentRows();
    dialogs.answers.push_back(Answer::No); // New: the lists have rows
    press(ui().memInfo, Qt::Key_N, Qt::ControlModifier);
    fill();
    main->appendSegmentRow({clip, "00:00:05.000"_tc, "00:00:01.000"_tc, "10", 0});
    // An edit of the user's: the first segment deleted with Del.
    focus(ui().lvwSeg);
    select(ui().lvwSeg, {0});
    press(ui().lvwSeg, Qt::Key_Delete);
    ASSERT_TRUE(main->hasUnsavedChanges());
    const QList<SegmentRow> unsaved = main->segmentRows();

    dialogs.answers.push_back(Answer::Cancel);
    chooseRecent(0);
    EXPECT_EQ(dialogs.texts(ScriptedDialogs::Kind::Question).size(), 2);
    EXPECT_EQ(main->segmentRows(), unsaved);
    EXPECT_EQ(main->projectPath(), QString());

    dialogs.answers.push_back(Answer::No);
    chooseRecent(0);
    EXPECT_EQ(dialogs.texts(ScriptedDialogs::Kind::Question).size(), 3);
    EXPECT_EQ(main->segmentRows(), holidaySegments);
    EXPECT_EQ(main->windowTitle(), QStringLiteral("Korvane - holiday.kvp"));
    EXPECT_TRUE(dialogs.errors().isEmpty());
    EXPECT_TRUE(dialogs.openRequests.empty()); // no Open dialog on the way
}

TEST_F(RecentPlacesTest, AProjectGoneSinceIsNamedAndTakenOffTheList) {
    const QString kept = project(QStringLiteral("kept.kvp"));
    const QString gone = project(QStringLiteral("gone.kvp"));
    saveAs(kept);
    saveAs(gone);
    // Unsaved work, which the missing file must not touch or ask about.
    fill();
    focus(ui().lvwSeg);
    select(ui().lvwSeg, {0});
    press(ui().lvwSeg, Qt::Key_Delete);
    ASSERT_TRUE(main->hasUnsavedChanges());
    const QList<SegmentRow> rows = main->segmentRows();
    ASSERT_TRUE(QFile::remove(gone));

    chooseRecent(0);
    ASSERT_EQ(dialogs.errors().size(), 1);
    EXPECT_TRUE(dialogs.errors()[0].contains(gone)) << dialogs.errors()[0].toStdString();
    EXPECT_TRUE(dialogs.texts(ScriptedDialogs::Kind::Question).isEmpty());
    EXPECT_EQ(main->segmentRows(), rows);
    EXPECT_EQ(main->projectPath(), gone); // the window still holds the project saved last
    const QList<QPair<QString, QString>> entries = menuEntries();
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(entries[0].second, kept);
    EXPECT_EQ(RecentProjects().paths(), QStringList{kept});
}

// The Add and Open dialogs each open where they were last confirmed; a cancelled dialog
// changes nothing, and a folder gone since is not offered.
TEST_F(RecentPlacesTest, TheAddAndOpenDialogsOpenInTheirOwnLastFolders) {
    QDir().mkpath(dir.file(QStringLiteral("videos")));
    QDir().mkpath(dir.file(QStringLiteral("projects")));
    const QString videos = dir.file(QStringLiteral("videos"));
    const QString projects = dir.file(QStringLiteral("projects"));
    const QString source = dir.touch(QStringLiteral("videos/take.avi"));
    const QString saved = projects + QStringLiteral("/trip.kvp");
    main->SaveAsFile(saved);

    dialogs.openAnswers.push_back({});
    press(ui().memInfo, Qt::Key_F, Qt::ControlModifier); // Add, cancelled
    dialogs.openAnswers.push_back({source});
    press(ui().memInfo, Qt::Key_F, Qt::ControlModifier);
    // The empty file is probed and refused; the window takes commands again after.
    ASSERT_TRUE(QTest::qWaitFor([&] { return main->isEnabled(); }, 10000));
    openWithDialog(saved);
    dialogs.openAnswers.push_back({});
    press(ui().memInfo, Qt::Key_F, Qt::ControlModifier);
    dialogs.openAnswers.push_back({});
    press(ui().memInfo, Qt::Key_O, Qt::ControlModifier);

    ASSERT_EQ(dialogs.openRequests.size(), 5u);
    EXPECT_EQ(dialogs.openRequests[0].folder, QString());
    EXPECT_EQ(dialogs.openRequests[1].folder, QString());
    EXPECT_EQ(dialogs.openRequests[2].folder, QString());
    EXPECT_EQ(dialogs.openRequests[3].folder, videos);
    EXPECT_EQ(dialogs.openRequests[4].folder, projects);

    // Removed since: the desktop's own choice again, not a folder that is not there.
    ASSERT_TRUE(QFile::remove(source));
    ASSERT_TRUE(QDir(videos).removeRecursively());
    dialogs.openAnswers.push_back({});
    press(ui().memInfo, Qt::Key_F, Qt::ControlModifier);
    ASSERT_EQ(dialogs.openRequests.size(), 6u);
    EXPECT_EQ(dialogs.openRequests[5].folder, QString());
}

// Settings that cannot be written are said once, not at every save.
TEST_F(RecentPlacesTest, ASettingsFileThatCannotBeWrittenIsSaidOnce) {
    const QString file = QSettings().fileName(); // in the tests' own settings folder
    QFile::remove(file);
    ASSERT_TRUE(QDir().mkpath(file)); // a folder where the file should be
    saveAs(project(QStringLiteral("one.kvp")));
    saveAs(project(QStringLiteral("two.kvp")));
    ASSERT_TRUE(QDir(file).removeRecursively());
    const QStringList errors = dialogs.errors();
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].contains(file)) << errors[0].toStdString();
    EXPECT_TRUE(QFileInfo(project(QStringLiteral("two.kvp"))).isFile()); // saved all the same
    EXPECT_EQ(main->windowTitle(), QStringLiteral("Korvane - two.kvp"));
}

} // namespace
