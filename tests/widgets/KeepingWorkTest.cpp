// No sequence of Open, New, a crash or files moved away loses a row or an edit
// without the user choosing so: the save question before a project is dropped,
// names that survive the project file, the recovery copy of unsaved changes, and
// rows whose files went missing.
#include "MainWindowFixture.h"

#include "app/Icons.h"
#include "app/InfoForm.h"
#include "project/ProjectFile.h"
#include "support/SampleVideos.h"

#include <QDir>
#include <QDropEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QUrl>

using namespace korvane;
using namespace korvane::test;

namespace {

QByteArray crlf(const QStringList& lines) {
    QByteArray text;
    for (const QString& line : lines)
        text += line.toUtf8() + "\r\n";
    return text;
}

bool sameIcon(const QIcon& a, const QIcon& b) {
    return !a.isNull() && !b.isNull() && a.pixmap(16).toImage() == b.pixmap(16).toImage();
}

class KeepingWorkTest : public MainWindowTest {
protected:
    void SetUp() override {
        info = std::make_unique<InfoForm>();
        main->setInfoDialog(info.get());
        show();
        for (const char* name : {"a.avi", "b.avi", "c.avi", "d.avi"})
            files.append(dir.touch(QString::fromUtf8(name)));
    }
    // A project as saved earlier, with the first three files in both lists.
    QString writeProject(const QString& name) {
        QList<PlaylistRow> playlist;
        QList<SegmentRow> segments;
        for (int i = 0; i < 3; ++i) {
            playlist.append({files[i], "320 X 240", "00:00:10.000"_tc});
            segments.append({files[i], "00:00:00.000"_tc, "00:00:02.000"_tc, "10", 0});
        }
        return dir.write(name, BuildProjectFile(playlist, segments, dir.file(name), "x"));
    }
    // Deletes the last playlist row with the Del key: an unsaved change.
    void makeAChange() {
        const int last = ui().lvwFiles->topLevelItemCount() - 1;
        select(ui().lvwFiles, {last});
        focus(ui().lvwFiles);
        press(ui().lvwFiles, Qt::Key_Delete);
        ASSERT_TRUE(main->hasUnsavedChanges());
    }
    QStringList playlistPaths() const {
        QStringList paths;
        for (const PlaylistRow& row : main->playlistRows())
            paths.append(row.path);
        return paths;
    }
    void clickEditItem(QAction* action) {
        ASSERT_TRUE(OpenEditMenu(*main));
        const QPoint at = ui().mnuEdit->actionGeometry(action).center();
        QTest::mouseMove(ui().mnuEdit, at);
        QTest::mouseClick(ui().mnuEdit, Qt::LeftButton, Qt::NoModifier, at);
        EXPECT_TRUE(QTest::qWaitFor([&] { return !ui().mnuEdit->isVisible(); }, 2000));
        QCoreApplication::processEvents();
    }

    std::unique_ptr<InfoForm> info;
    QStringList files;
};

// ---- Save before the project is dropped ------------------------------------------

// New and Open ask as quitting does; Yes saves to the project's own file when it has
// one, and a cancelled or failed save keeps the project, its change and its history.
TEST_F(KeepingWorkTest, NewAndOpenAskToSaveAndKeepTheProjectUnlessItWasSavedOrGivenUp) {
    enum class Command { New, Open };
    struct Case {
        const char* name;
        bool titled;
        Answer answer;
        std::optional<QString> saveAs; // the Save As dialog's answer, when it is expected
        bool dropped;
        bool saved; // the change is in the project's file afterwards
    };
    const QString good = dir.file(QStringLiteral("saved as.kvp"));
    const QString bad = dir.file(QStringLiteral("no/such/folder/x.kvp"));
    const Case cases[] = {
        {"untitled, cancel", false, Answer::Cancel, std::nullopt, false, false},
        {"untitled, no", false, Answer::No, std::nullopt, true, false},
        {"untitled, yes, Save As cancelled", false, Answer::Yes, std::nullopt, false, false},
        {"untitled, yes, save failed", false, Answer::Yes, bad, false, false},
        {"untitled, yes, saved as", false, Answer::Yes, good, true, true},
        {"titled, cancel", true, Answer::Cancel, std::nullopt, false, false},
        {"titled, no", true, Answer::No, std::nullopt, true, false},
        {"titled, yes, saved to its file", true, Answer::Yes, std::nullopt, true, true},
    };
    const QString other =
        dir.write(QStringLiteral("other.kvp"),
                  crlf({"[Playlist]", "\"" + files[3] + "\">\"1 X 1\">00:00:01.000"}));
    for (Command command : {Command::New, Command::Open}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (command == Command::New ? " (New)" : " (Open)"));
            QFile::remove(good);
            dialogs.answers.push_back(Answer::No);
            main->mnuNewClick();
            dialogs = ScriptedDialogs();
            const QString own = writeProject(QStringLiteral("own.kvp"));
            if (c.titled) {
                ASSERT_TRUE(main->OpenProject(own));
            } else {
                addFiles({"/v/a.avi", "/v/b.avi", "/v/c.avi"});
            }
            makeAChange();
            const QList<PlaylistRow> changed = main->playlistRows();
            const QString caption = main->windowTitle();

            dialogs.answers.push_back(c.answer);
            if (c.answer == Answer::Yes && !c.titled)
                dialogs.saveAnswers.push_back(c.saveAs);
            if (c.dropped && command == Command::Open)
                dialogs.openAnswers.push_back({other});
            press(ui().memInfo, command == Command::New ? Qt::Key_N : Qt::Key_O,
                  Qt::ControlModifier);

            ASSERT_FALSE(dialogs.shown.empty());
            EXPECT_EQ(dialogs.shown[0].kind, ScriptedDialogs::Kind::Question);
            EXPECT_EQ(dialogs.shown[0].text, QStringLiteral("Do you want to save changes?"));
            // Yes on a titled project saves without a dialog.
            EXPECT_EQ(dialogs.saveRequests.size(), c.answer == Answer::Yes && !c.titled ? 1u : 0u);
            EXPECT_EQ(dialogs.errors().size(), c.saveAs == bad ? 1 : 0);
            if (c.dropped) {
                const QStringList expected =
                    command == Command::New ? QStringList() : QStringList{files[3]};
                EXPECT_EQ(playlistPaths(), expected);
                EXPECT_FALSE(main->hasUnsavedChanges());
            } else {
                EXPECT_EQ(main->playlistRows(), changed);
                EXPECT_TRUE(main->hasUnsavedChanges());
                EXPECT_EQ(main->windowTitle(), caption);
                EXPECT_TRUE(main->undoAction()->isEnabled());
            }
            const QByteArray file = readAll(c.titled ? own : good);
            const QByteArray lastRow =
                (c.titled ? files[2] : QStringLiteral("/v/c.avi")).toUtf8() + "\">\"";
            if (c.saved) {
                EXPECT_FALSE(file.contains(lastRow)) << "the change was not saved";
                EXPECT_TRUE(file.contains("\">\"320 X 240\""));
            } else if (c.titled) {
                EXPECT_TRUE(file.contains(lastRow)) << "the file changed unasked";
            } else {
                EXPECT_FALSE(QFileInfo::exists(good));
            }
        }
    }
}

// ---- Names and the project file ------------------------------------------------------

TEST_F(KeepingWorkTest, ANameWithQuotesSurvivesSaveAndOpen) {
    const QString quoted = dir.touch(QStringLiteral("say \"hi\".avi"));
    const QString edge = dir.touch(QStringLiteral("\"edge\" > end\".avi"));
    const QString doubled = [](QString name) { return name.replace("\"", "\"\""); }(quoted);
    const QString path =
        dir.write(QStringLiteral("q.kvp"),
                  crlf({"[Playlist]", "\"" + doubled + "\">\"1 X 1\">00:00:01.000", "[Segments]",
                        "\"" + doubled + "\">00:00:00.000>00:00:01.000>1>0"}));
    dialogs.openAnswers.push_back({path});
    press(ui().memInfo, Qt::Key_O, Qt::ControlModifier);
    ASSERT_EQ(playlistPaths(), QStringList{quoted});
    main->appendPlaylistRow({edge, "1 X 1", "00:00:02.000"_tc});
    const QList<PlaylistRow> playlist = main->playlistRows();
    const QList<SegmentRow> segments = main->segmentRows();

    press(ui().memInfo, Qt::Key_S, Qt::ControlModifier);
    dialogs.answers.push_back(Answer::No);
    press(ui().memInfo, Qt::Key_N, Qt::ControlModifier);
    ASSERT_TRUE(main->playlistRows().isEmpty());
    dialogs.openAnswers.push_back({path});
    press(ui().memInfo, Qt::Key_O, Qt::ControlModifier);
    EXPECT_EQ(main->playlistRows(), playlist);
    EXPECT_EQ(main->segmentRows(), segments);
    EXPECT_EQ(dialogs.errors(), QStringList());
}

// A name the project file cannot hold is refused as it is added, naming the file;
// the files after it are added as usual.
TEST_F(KeepingWorkTest, ANameWithALineBreakIsRefusedWhenAdded) {
    const QString video = dir.file(QStringLiteral("fine.avi"));
    ASSERT_TRUE(MakeSampleVideo(video, 1));
    const QString broken = dir.file(QStringLiteral("two\nlines.avi"));
    const QString returned = dir.file(QStringLiteral("car\rriage.avi"));
    for (const QString& name : {broken, returned})
        ASSERT_TRUE(QFile::copy(video, name));

    // The Add dialog, then a drop on the window.
    dialogs.openAnswers.push_back({broken, video});
    press(ui().memInfo, Qt::Key_F, Qt::ControlModifier);
    EXPECT_EQ(playlistPaths(), QStringList{video});
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(returned)});
    const QPoint where = ui().memInfo->geometry().center();
    QDragEnterEvent enter(where, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(main.get(), &enter);
    ASSERT_TRUE(enter.isAccepted());
    QDropEvent drop(where, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(main.get(), &drop);
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialogs.errors().size() == 2; }, 10000))
        << dialogs.errors().join(" | ").toStdString();
    EXPECT_EQ(playlistPaths(), QStringList{video});

    const QStringList errors = dialogs.errors();
    EXPECT_TRUE(errors[0].contains(dir.file(QStringLiteral("two\\nlines.avi"))))
        << errors[0].toStdString();
    EXPECT_TRUE(errors[1].contains(dir.file(QStringLiteral("car\\rriage.avi"))))
        << errors[1].toStdString();
    // Nothing that could break the file got in: Save writes the one row.
    dialogs.saveAnswers.push_back(dir.file(QStringLiteral("p.kvp")));
    press(ui().memInfo, Qt::Key_S, Qt::ControlModifier);
    EXPECT_EQ(dialogs.errors().size(), 2);
    EXPECT_EQ(SplitProjectLines(readAll(dir.file(QStringLiteral("p.kvp")))).size(), 8);
}

// ---- Recovery copy -----------------------------------------------------------------

class RecoveryTest : public KeepingWorkTest {
protected:
    QString folder() const { return dir.file(QStringLiteral("state/korvane")); }
    QStringList copies() const {
        return QDir(folder()).entryList({QStringLiteral("*.kvp")}, QDir::Files | QDir::Hidden);
    }
    QByteArray theCopy() const {
        const QStringList names = copies();
        return names.size() == 1 ? readAll(QDir(folder()).filePath(names[0])) : QByteArray();
    }
    // Another instance of the program on the same folder, shown as at start.
    std::unique_ptr<MainForm> startAnother(ScriptedDialogs& boxes) {
        auto other = std::make_unique<MainForm>(boxes);
        other->setRecoveryFolder(folder());
        other->show();
        QApplication::setActiveWindow(other.get());
        EXPECT_TRUE(QTest::qWaitForWindowExposed(other.get()));
        QTest::qWait(1);
        QCoreApplication::processEvents();
        return other;
    }
    void SetUp() override {
        KeepingWorkTest::SetUp();
        main->setRecoveryFolder(folder());
    }
};

TEST_F(RecoveryTest, ACopyIsKeptWhileThereAreUnsavedChanges) {
    addFiles({"/v/a.avi", "/v/b.avi", "/v/c.avi"});
    makeAChange();
    // A few seconds after the change.
    ASSERT_TRUE(QTest::qWaitFor([&] { return copies().size() == 1; }, 10000));
    EXPECT_TRUE(theCopy().contains("/v/b.avi"));
    EXPECT_FALSE(theCopy().contains("/v/c.avi"));

    // Back to the state of the file: nothing unsaved, no copy.
    press(ui().memInfo, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(copies(), QStringList());
    makeAChange();
    ASSERT_TRUE(QTest::qWaitFor([&] { return copies().size() == 1; }, 10000));
    // Saved: gone.
    dialogs.saveAnswers.push_back(dir.file(QStringLiteral("p.kvp")));
    press(ui().memInfo, Qt::Key_S, Qt::ControlModifier);
    EXPECT_EQ(copies(), QStringList());
    // Given up through New, No: gone.
    makeAChange();
    ASSERT_TRUE(QTest::qWaitFor([&] { return copies().size() == 1; }, 10000));
    dialogs.answers.push_back(Answer::No);
    press(ui().memInfo, Qt::Key_N, Qt::ControlModifier);
    EXPECT_EQ(copies(), QStringList());
    // Quitting cleanly with a change given up: gone.
    addFiles({"/v/e.avi"});
    makeAChange();
    ASSERT_TRUE(QTest::qWaitFor([&] { return copies().size() == 1; }, 10000));
    bool ended = false;
    main->setProgramExit([&] { ended = true; });
    dialogs.answers.push_back(Answer::No);
    main->windowHandle()->close();
    QCoreApplication::processEvents();
    EXPECT_TRUE(ended);
    EXPECT_EQ(copies(), QStringList());
}

// The copy of an instance that ended without quitting (a crash, a kill) is offered
// at the next start, never to an instance running beside its owner.
TEST_F(RecoveryTest, ACopyLeftBehindIsOfferedAtTheNextStart) {
    const QString own = writeProject(QStringLiteral("own.kvp"));
    const QByteArray onDisk = readAll(own);
    // Cancel last: the copy it keeps would be offered to the next start.
    for (Answer answer : {Answer::Yes, Answer::No, Answer::Cancel}) {
        SCOPED_TRACE(answer == Answer::Yes ? "yes" : answer == Answer::No ? "no" : "cancel");
        ScriptedDialogs firstBoxes;
        auto first = startAnother(firstBoxes);
        ASSERT_TRUE(firstBoxes.shown.empty());
        ASSERT_TRUE(first->OpenProject(own));
        select(first->ui()->lvwSeg, {1});
        focus(first->ui()->lvwSeg);
        press(first->ui()->lvwSeg, Qt::Key_Delete);
        ASSERT_TRUE(first->hasUnsavedChanges());
        const QList<SegmentRow> changed = first->segmentRows();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !copies().isEmpty(); }, 10000));

        // Running beside it: nothing offered.
        ScriptedDialogs besideBoxes;
        auto beside = startAnother(besideBoxes);
        EXPECT_TRUE(besideBoxes.shown.empty());
        beside.reset();

        first.reset(); // ends without a clean quit
        ScriptedDialogs boxes;
        boxes.answers.push_back(answer);
        auto next = startAnother(boxes);
        ASSERT_EQ(boxes.texts(ScriptedDialogs::Kind::Question).size(), 1);
        EXPECT_TRUE(boxes.shown[0].text.contains(QStringLiteral("own.kvp")));
        if (answer == Answer::Yes) {
            EXPECT_EQ(next->segmentRows(), changed);
            EXPECT_EQ(next->windowTitle(), QStringLiteral("Korvane - own.kvp *"));
            EXPECT_EQ(next->projectPath(), own);
            // Save writes to the project's own file, without a dialog.
            press(next->ui()->memInfo, Qt::Key_S, Qt::ControlModifier);
            EXPECT_TRUE(boxes.saveRequests.empty());
            EXPECT_NE(readAll(own), onDisk);
            EXPECT_EQ(copies(), QStringList());
            dir.write(QStringLiteral("own.kvp"), onDisk);
        } else {
            EXPECT_TRUE(next->segmentRows().isEmpty());
            EXPECT_EQ(next->windowTitle(), QStringLiteral("Korvane - Untitled"));
            // No deletes it; Cancel keeps it for a later start.
            EXPECT_EQ(copies().size(), answer == Answer::Cancel ? 1 : 0);
        }
    }
}

// ---- Missing files -------------------------------------------------------------------

class MissingFilesTest : public KeepingWorkTest {
protected:
    void SetUp() override {
        KeepingWorkTest::SetUp();
        QDir(dir.path()).mkpath(QStringLiteral("new"));
        x = dir.file(QStringLiteral("old/x.avi"));
        y = dir.file(QStringLiteral("old/y.avi"));
        z = dir.file(QStringLiteral("elsewhere/z.avi"));
        movedX = dir.touch(QStringLiteral("new/x.avi"));
        movedY = dir.touch(QStringLiteral("new/y.avi"));
        dir.touch(QStringLiteral("new/z.avi")); // a file of that name, but not from z's folder
        lines = QStringList{"[Project]",
                            "[Playlist]",
                            "\"" + files[0] + "\">\"320 X 240\">00:00:10.000",
                            "\"" + x + "\">\"320 X 240\">00:00:10.000",
                            "\"" + z + "\">\"320 X 240\">00:00:10.000",
                            "[Segments]",
                            "\"" + x + "\">00:00:01.000>00:00:02.000>10>0",
                            "\"" + files[0] + "\">00:00:00.000>00:00:02.000>10>0",
                            "\"" + y + "\">00:00:03.000>00:00:04.000>10>0"};
        project = dir.write(QStringLiteral("moved.kvp"), crlf(lines));
    }
    QStringList segmentPaths() const {
        QStringList paths;
        for (const SegmentRow& row : main->segmentRows())
            paths.append(row.path);
        return paths;
    }
    bool shownMissing(QTreeWidget* list, int row) {
        return sameIcon(list->topLevelItem(row)->icon(0), MissingFileIcon());
    }
    QString x, y, z, movedX, movedY, project;
    QStringList lines;
};

TEST_F(MissingFilesTest, RowsOfMovedFilesAreKeptMarkedAndSavedOneBoxNamesThem) {
    dialogs.openAnswers.push_back({project});
    press(ui().memInfo, Qt::Key_O, Qt::ControlModifier);
    ASSERT_EQ(dialogs.errors().size(), 1);
    const QString box = dialogs.errors()[0];
    for (const QString& missing : {x, y, z})
        EXPECT_EQ(box.count(missing), 1) << box.toStdString();
    EXPECT_FALSE(box.contains(files[0]));
    EXPECT_EQ(playlistPaths(), (QStringList{files[0], x, z}));
    EXPECT_EQ(segmentPaths(), (QStringList{x, files[0], y}));
    EXPECT_EQ(main->windowTitle(), QStringLiteral("Korvane - moved.kvp"));

    EXPECT_FALSE(shownMissing(ui().lvwFiles, 0));
    EXPECT_TRUE(ui().lvwFiles->topLevelItem(0)->toolTip(0).isEmpty());
    EXPECT_TRUE(shownMissing(ui().lvwFiles, 1));
    EXPECT_TRUE(ui().lvwFiles->topLevelItem(1)->toolTip(0).contains(x));
    EXPECT_TRUE(shownMissing(ui().lvwSeg, 2));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return ui().lvwSeg->topLevelItem(2)->toolTip(0).contains(y); }, 10000));

    // Save keeps every row.
    press(ui().memInfo, Qt::Key_S, Qt::ControlModifier);
    EXPECT_EQ(SplitProjectLines(readAll(project)).mid(5), lines.mid(1));

    // Production refuses, naming the missing files of segments, before any dialog.
    press(ui().memInfo, Qt::Key_P, Qt::ControlModifier);
    ASSERT_EQ(dialogs.errors().size(), 2);
    EXPECT_TRUE(dialogs.errors()[1].contains(x));
    EXPECT_TRUE(dialogs.errors()[1].contains(y));
    EXPECT_FALSE(dialogs.errors()[1].contains(z));
    EXPECT_TRUE(dialogs.saveRequests.empty());
}

TEST_F(MissingFilesTest, LocateRelinksTheRowsOfTheSameFolderAsOneUndoableEdit) {
    ASSERT_TRUE(main->OpenProject(project));
    // Not offered for a row whose file is there.
    select(ui().lvwSeg, {1});
    focus(ui().lvwSeg);
    ASSERT_TRUE(OpenEditMenu(*main));
    EXPECT_FALSE(ui().mnuLocate->isEnabled());
    QTest::keyClick(ui().mnuEdit, Qt::Key_Escape);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !ui().mnuEdit->isVisible(); }, 2000));

    select(ui().lvwSeg, {2});
    focus(ui().lvwSeg);
    dialogs.openAnswers.push_back({movedY});
    clickEditItem(ui().mnuLocate);
    ASSERT_EQ(dialogs.openRequests.size(), 1u);
    EXPECT_EQ(dialogs.openRequests[0].fileName, QStringLiteral("y.avi"));
    // y as chosen, and x of the same folder in both lists; z was elsewhere.
    EXPECT_EQ(segmentPaths(), (QStringList{movedX, files[0], movedY}));
    EXPECT_EQ(playlistPaths(), (QStringList{files[0], movedX, z}));
    EXPECT_EQ(prev->fileEntries(), (QStringList{QString(), files[0], movedX, z}));
    EXPECT_FALSE(shownMissing(ui().lvwSeg, 0));
    EXPECT_FALSE(shownMissing(ui().lvwFiles, 1));
    EXPECT_TRUE(ui().lvwFiles->topLevelItem(1)->toolTip(0).isEmpty());
    EXPECT_TRUE(shownMissing(ui().lvwFiles, 2));
    EXPECT_EQ(main->windowTitle(), QStringLiteral("Korvane - moved.kvp *"));
    EXPECT_EQ(dialogs.errors().size(), 1); // the missing files, when the project was opened

    // One step back gives every row its old file.
    press(ui().memInfo, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(segmentPaths(), (QStringList{x, files[0], y}));
    EXPECT_EQ(playlistPaths(), (QStringList{files[0], x, z}));
    EXPECT_TRUE(shownMissing(ui().lvwSeg, 0));
    EXPECT_EQ(main->windowTitle(), QStringLiteral("Korvane - moved.kvp"));
}

} // namespace
