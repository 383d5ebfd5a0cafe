#include "MainWindowFixture.h"

#include "app/Icons.h"

#include "media/MediaProbe.h"
#include "production/Production.h"

#include <QDir>
#include <QProcess>
#include <QSettings>
#include <QSignalSpy>
#include <QTextBlock>
#include <QTextCursor>
#include <QUrl>

using namespace korvane;
using namespace korvane::test;

namespace {

// A small AVI made once for the whole program.
QString sampleVideo() {
    static TempDir* folder = new TempDir; // lives until the program ends
    static const QString path = [] {
        const QString target = folder->file(QStringLiteral("sample clip.avi"));
        QProcess ffmpeg;
        ffmpeg.start(QStringLiteral("ffmpeg"), {"-v",
                                                "error",
                                                "-y",
                                                "-f",
                                                "lavfi",
                                                "-i",
                                                "testsrc=size=160x120:rate=25",
                                                "-f",
                                                "lavfi",
                                                "-i",
                                                "sine=frequency=440:sample_rate=22050",
                                                "-t",
                                                "4",
                                                "-c:v",
                                                "mpeg4",
                                                "-g",
                                                "10",
                                                "-c:a",
                                                "mp2",
                                                target});
        if (!ffmpeg.waitForFinished(60000) || ffmpeg.exitCode() != 0)
            ADD_FAILURE() << "ffmpeg could not make the sample video";
        return target;
    }();
    return path;
}

class ProductionCommandTest : public MainWindowTest {
protected:
    void SetUp() override {
        video = source(); // made before TMPDIR points at this test's folder
        previousTmp = qgetenv("TMPDIR");
        qputenv("TMPDIR", tmp.path().toLocal8Bit());
        show();
        // Both start on a keyframe (one every 0.4 s), so no cut gets a lead-in line.
        main->appendSegmentRow({video, "00:00:00.400"_tc, "00:00:01.000"_tc, "4", 0});
        main->appendSegmentRow({video, "00:00:02.000"_tc, "00:00:01.500"_tc, "4", 0});
        main->UpdateListState();
    }
    // Starts a production through the menu's shortcut and waits for its end.
    void produce() {
        QSignalSpy ended(main.get(), &MainForm::productionEnded);
        press(ui().memInfo, Qt::Key_P, Qt::ControlModifier);
        if (main->isProducing()) {
            ASSERT_TRUE(ended.wait(60000));
        }
    }
    virtual QString source() { return sampleVideo(); }
    void TearDown() override {
        // Every temporary segment file is gone, however the production ended.
        EXPECT_TRUE(QDir(tmp.path()).entryList(QDir::Files | QDir::Hidden).isEmpty());
        qputenv("TMPDIR", previousTmp);
    }
    QString video;
    TempDir tmp;
    QByteArray previousTmp;
};

TEST_F(ProductionCommandTest, WritesTheOutputAndTheMessageLines) {
    ui().memInfo->setPlainText(QStringLiteral("old line"));
    const QString output = dir.file(QStringLiteral("joined"));
    dialogs.saveAnswers.push_back(output);
    QSignalSpy ended(main.get(), &MainForm::productionEnded);
    press(ui().memInfo, Qt::Key_P, Qt::ControlModifier);

    ASSERT_EQ(dialogs.saveRequests.size(), 1u);
    EXPECT_EQ(dialogs.saveRequests[0].filterIndex, 1); // AVI
    EXPECT_TRUE(dialogs.saveRequests[0].fileName.isEmpty());
    // While it runs, nothing may change the project or start another production.
    ASSERT_TRUE(main->isProducing());
    EXPECT_FALSE(ui().mnuProduce->isEnabled());
    EXPECT_FALSE(ui().mnuNew->isEnabled());
    EXPECT_FALSE(ui().mnuOpen->isEnabled());
    EXPECT_FALSE(main->lvwSegDragOver(ui().lvwFiles));
    EXPECT_TRUE(ui().btnCancelProduce->isVisible());

    ASSERT_TRUE(ended.wait(60000));
    EXPECT_EQ(ui().memInfo->toPlainText(),
              QStringLiteral("Preparing 2 Segments, Please Wait...\nWriting Output File, Please "
                             "Wait...\n\nOperation Completed Successfully."));
    EXPECT_TRUE(QFileInfo(output).isFile());
    EXPECT_TRUE(dialogs.errors().isEmpty());
    EXPECT_TRUE(ui().mnuProduce->isEnabled());
    EXPECT_TRUE(ui().mnuNew->isEnabled());
    EXPECT_FALSE(ui().btnCancelProduce->isVisible());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

// Chosen in the Edit menu, the built-in engine writes the output in process: no
// mencoder is needed, and the pane ends as with MEncoder.
TEST_F(ProductionCommandTest, TheBuiltinEngineProducesWithoutMEncoder) {
    ChooseEngine(*main, ui().mnuEngineBuiltin);
    ASSERT_EQ(main->productionEngine(), ProductionEngine::Builtin);
    main->setEncoderLocator([] { return std::optional<QString>(); });
    const QString output = dir.file(QStringLiteral("joined.avi"));
    dialogs.saveAnswers.push_back(output);
    produce();
    QSettings().remove(QStringLiteral("production/engine")); // the next tests use MEncoder
    EXPECT_EQ(ui().memInfo->toPlainText(),
              QStringLiteral("Preparing 2 Segments, Please Wait...\nWriting Output File, Please "
                             "Wait...\n\nOperation Completed Successfully."));
    EXPECT_TRUE(dialogs.errors().isEmpty());
    const ProbeResult written = ProbeFile(output);
    ASSERT_TRUE(written.ok()) << written.error.toStdString();
    EXPECT_NEAR(written.info->duration, 2.5, 0.05); // 1.0 s and 1.5 s, to the frame
}

TEST_F(ProductionCommandTest, CancelledDialogDoesNothing) {
    ui().memInfo->setPlainText(QStringLiteral("old line"));
    dialogs.saveAnswers.push_back(std::nullopt);
    produce();
    EXPECT_FALSE(main->isProducing());
    EXPECT_EQ(ui().memInfo->toPlainText(), QStringLiteral("old line"));
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

// Without mencoder the built-in engine is offered before a file name is asked for; Cancel
// leaves everything as it was.
TEST_F(ProductionCommandTest, MissingEncoderOffersTheBuiltinEngineAndCancelChangesNothing) {
    ui().memInfo->setPlainText(QStringLiteral("old line"));
    main->setEncoderLocator([] { return std::optional<QString>(); });
    dialogs.offerAnswers.push_back(false);
    produce();
    EXPECT_EQ(dialogs.texts(ScriptedDialogs::Kind::Offer).size(), 1);
    EXPECT_TRUE(dialogs.saveRequests.empty());
    EXPECT_FALSE(main->isProducing());
    EXPECT_EQ(main->productionEngine(), ProductionEngine::MEncoder);
    EXPECT_EQ(ui().memInfo->toPlainText(), QStringLiteral("old line"));
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

// mencoder gone while the save dialog was open: a notice, and the pane is kept.
TEST_F(ProductionCommandTest, EncoderGoneSinceItWasLookedForIsANoticeAndKeepsTheMessagePane) {
    ui().memInfo->setPlainText(QStringLiteral("old line"));
    int looks = 0;
    main->setEncoderLocator([&looks] {
        return ++looks == 1 ? std::optional<QString>(QStringLiteral("/usr/bin/mencoder"))
                            : std::optional<QString>();
    });
    dialogs.saveAnswers.push_back(dir.file(QStringLiteral("out.avi")));
    produce();
    EXPECT_EQ(dialogs.texts(ScriptedDialogs::Kind::Message),
              QStringList{"Cannot find mencoder in application path"});
    EXPECT_EQ(ui().memInfo->toPlainText(), QStringLiteral("old line"));
    EXPECT_FALSE(QFileInfo::exists(dir.file(QStringLiteral("out.avi"))));
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST_F(ProductionCommandTest, FailedSegmentEndsInTheErrorBoxAndKeepsAnExistingOutput) {
    main->appendSegmentRow({video, "00:10:00.000"_tc, "00:00:01.000"_tc, "4", 0}); // past the end
    main->UpdateListState();
    const QString output = dir.write(QStringLiteral("keep.avi"), "precious");
    dialogs.saveAnswers.push_back(output);
    produce();
    const QStringList lines = ui().memInfo->toPlainText().split(u'\n');
    ASSERT_GE(lines.size(), 3);
    EXPECT_EQ(dialogs.errors(),
              QStringList{kErrorBoxText + QStringLiteral("\n\n") + lines[lines.size() - 3]});
    EXPECT_TRUE(lines[lines.size() - 3].startsWith(QStringLiteral("Segment 3 of 3, ")))
        << lines.join(QStringLiteral(" | ")).toStdString();
    EXPECT_EQ(lines.last(), kErrorLine);
    EXPECT_EQ(readAll(output), QByteArray("precious"));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"keep.avi"});
    // Nothing was made, so there is nothing to show or play.
    EXPECT_FALSE(main->playOutputButton()->isVisible());
    EXPECT_FALSE(main->showOutputFolderButton()->isVisible());
}

TEST_F(ProductionCommandTest, CancelStopsTheEncoderAndLeavesNothingBehind) {
    // Many segments, so Cancel lands while the encoder works.
    for (int i = 0; i < 30; ++i)
        main->appendSegmentRow({video, "00:00:00.000"_tc, "00:00:03.000"_tc, "4", 0});
    main->UpdateListState();
    const QString output = dir.file(QStringLiteral("cancelled.avi"));
    dialogs.saveAnswers.push_back(output);
    QSignalSpy ended(main.get(), &MainForm::productionEnded);
    press(ui().memInfo, Qt::Key_P, Qt::ControlModifier);
    ASSERT_TRUE(main->isProducing());
    QTest::mouseClick(ui().btnCancelProduce, Qt::LeftButton);
    ASSERT_TRUE(ended.wait(60000));
    EXPECT_TRUE(ui().memInfo->toPlainText().endsWith(kCancelledLine));
    EXPECT_TRUE(dialogs.errors().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(output));
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).isEmpty());
    EXPECT_TRUE(ui().mnuProduce->isEnabled());
}

// The segments' source is a copy of the sample, so a production that wrongly
// wrote over it would destroy nothing shared.
class OwnSourceProductionTest : public ProductionCommandTest {
protected:
    QString source() override {
        const QString copy = dir.file(QStringLiteral("victim.avi"));
        EXPECT_TRUE(QFile::copy(sampleVideo(), copy));
        return copy;
    }
    // The pane's last lines are the reason, an empty line and the error line,
    // and the one error box shows the general text and then the same reason.
    void expectFailure(const QStringList& reasonParts) {
        const QStringList lines = ui().memInfo->toPlainText().split(u'\n');
        ASSERT_GE(lines.size(), 3) << lines.join(u'|').toStdString();
        EXPECT_EQ(lines.mid(lines.size() - 2), QStringList({QString(), kErrorLine}));
        const QString reason = lines[lines.size() - 3];
        for (const QString& part : reasonParts)
            EXPECT_TRUE(reason.contains(part))
                << reason.toStdString() << "\nlacks " << part.toStdString();
        EXPECT_EQ(dialogs.errors(), QStringList{kErrorBoxText + QStringLiteral("\n\n") + reason});
        EXPECT_FALSE(main->isProducing());
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    }
};

TEST_F(OwnSourceProductionTest, RefusesAnOutputThatIsASourceTheProjectOrAFolder) {
    const QString project = dir.file(QStringLiteral("film.kvp"));
    dialogs.saveAnswers.push_back(project);
    press(ui().memInfo, Qt::Key_S, Qt::ControlModifier); // saved, so the project has a path
    ASSERT_EQ(main->projectPath(), project);
    const QByteArray sourceBytes = readAll(video);
    const QByteArray projectBytes = readAll(project);

    const QList<std::pair<QString, QStringList>> cases = {
        {video,
         {"The output file " + video, "is the source of segment 1 of 2, " + video,
          "choose another output file"}},
        {dir.file(QStringLiteral("sub/../victim.avi")), {"is the source of segment 1 of 2"}},
        {project, {"The output file " + project, "is the open project file " + project}},
        {dir.path(), {"The output " + dir.path() + " is a folder"}},
        {dir.file(QStringLiteral("nowhere/film.avi")), {"does not exist"}},
    };
    for (const auto& [output, reason] : cases) {
        SCOPED_TRACE(output.toStdString());
        dialogs.shown.clear();
        dialogs.saveAnswers.push_back(output);
        produce();
        expectFailure(reason);
    }
    EXPECT_EQ(readAll(video), sourceBytes);
    EXPECT_EQ(readAll(project), projectBytes);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList({"film.kvp", "victim.avi"}));
}

// Refused before the output is asked for, the row marked as missing.
TEST_F(OwnSourceProductionTest, ADeletedSourceIsNamedInTheBox) {
    ASSERT_TRUE(QFile::remove(video));
    produce();
    EXPECT_FALSE(main->isProducing());
    EXPECT_TRUE(dialogs.saveRequests.empty());
    ASSERT_EQ(dialogs.errors().size(), 1);
    // Both segments are of that file: it is named once.
    EXPECT_TRUE(dialogs.errors()[0].endsWith(QStringLiteral("\n\n") + video));
    EXPECT_TRUE(ui().lvwSeg->topLevelItem(0)->icon(0).pixmap(16).toImage() ==
                MissingFileIcon().pixmap(16).toImage());
}

// No file can be made in /proc, not even by root: a folder that cannot be
// written. The standard error box tells it, and the pane ends with the outcome
// rather than with "Please Wait...".
TEST_F(OwnSourceProductionTest, AnUnwritableFolderEndsThePaneWithTheOutcome) {
    if (!QFileInfo(QStringLiteral("/proc/self")).exists())
        GTEST_SKIP() << "no /proc";
    dialogs.saveAnswers.push_back(QStringLiteral("/proc/film.avi"));
    produce();
    EXPECT_EQ(dialogs.errors(), QStringList{"Cannot write to the folder /proc."});
    EXPECT_EQ(
        ui().memInfo->toPlainText().split(u'\n'),
        QStringList({QStringLiteral("Preparing 2 Segments, Please Wait..."),
                     QStringLiteral("Cannot write to the folder /proc"), QString(), kErrorLine}));
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST_F(OwnSourceProductionTest, ASourceTruncatedOnDiskIsFoundBeforeAnyCut) {
    const QString truncated = dir.file(QStringLiteral("truncated.avi"));
    ASSERT_TRUE(QFile::copy(video, truncated));
    QFile file(truncated);
    ASSERT_TRUE(file.resize(file.size() / 2));
    main->appendSegmentRow({truncated, "00:00:00.200"_tc, "00:00:03.500"_tc, "4", 0});
    main->UpdateListState();
    const QString output = dir.write(QStringLiteral("keep.avi"), "precious");
    dialogs.saveAnswers.push_back(output);
    produce();
    expectFailure({"Segment 3 of 3, " + truncated + ": the source is now ",
                   "but was 4.00 s long when the segment was added."});
    EXPECT_EQ(readAll(output), QByteArray("precious"));
}

// The places other tests left are not this one's.
class ProducedFileTest : public ProductionCommandTest {
protected:
    void SetUp() override {
        forgetPlaces();
        ProductionCommandTest::SetUp();
    }
    void TearDown() override {
        ProductionCommandTest::TearDown();
        forgetPlaces();
    }
    static void forgetPlaces() {
        QSettings settings;
        settings.remove(QStringLiteral("folders"));
        settings.remove(QStringLiteral("recent"));
    }
    // Where the desktop was asked to go, as the program's opener reads the address.
    QString openedPath(int index) const {
        return QUrl::fromUserInput(dialogs.openedAddresses.value(index)).toLocalFile();
    }
    void click(QPushButton* button) {
        ASSERT_TRUE(button->isVisible());
        QTest::mouseClick(button, Qt::LeftButton);
        QCoreApplication::processEvents();
    }
};

// A saved project names the film after itself, and the dialog opens where the last one
// was written.
TEST_F(ProducedFileTest, TheOutputDialogOffersTheProjectsNameInTheLastOutputFolder) {
    ASSERT_TRUE(QDir().mkpath(dir.file(QStringLiteral("films"))));
    ASSERT_TRUE(QDir().mkpath(dir.file(QStringLiteral("projects"))));
    dialogs.saveAnswers.push_back(dir.file(QStringLiteral("projects/my.trip.kvp")));
    press(ui().memInfo, Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
    dialogs.saveAnswers.push_back(dir.file(QStringLiteral("films/first.avi")));
    produce();
    ASSERT_TRUE(dialogs.errors().isEmpty()) << dialogs.errors().join(u'\n').toStdString();
    dialogs.saveAnswers.push_back(std::nullopt);
    produce();

    ASSERT_EQ(dialogs.saveRequests.size(), 3u);
    EXPECT_EQ(dialogs.saveRequests[1].folder, QString());
    EXPECT_EQ(dialogs.saveRequests[1].fileName, QStringLiteral("my.trip.avi"));
    EXPECT_EQ(dialogs.saveRequests[2].folder, dir.file(QStringLiteral("films")));
    EXPECT_EQ(dialogs.saveRequests[2].fileName, QStringLiteral("my.trip.avi"));
    // Save As keeps to the projects' own folder, not the films'.
    dialogs.saveAnswers.push_back(std::nullopt);
    press(ui().memInfo, Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
    ASSERT_EQ(dialogs.saveRequests.size(), 4u);
    EXPECT_EQ(dialogs.saveRequests[3].folder, dir.file(QStringLiteral("projects")));
    // The name offered for the film and not taken is not offered for the project.
    EXPECT_EQ(dialogs.saveRequests[3].fileName, QString());
}

TEST_F(ProducedFileTest, AfterASuccessTheButtonsShowTheFileInItsFolderAndPlayIt) {
    main->SaveAsFile(dir.file(QStringLiteral("film.kvp"))); // listed in the File menu
    ASSERT_EQ(main->recentProjectActions().size(), 1);
    EXPECT_FALSE(main->playOutputButton()->isVisible());
    // A name that an address must escape.
    const QString output = dir.file(QStringLiteral("my film #1%.avi"));
    dialogs.saveAnswers.push_back(output);
    produce();
    ASSERT_TRUE(dialogs.errors().isEmpty()) << dialogs.errors().join(u'\n').toStdString();
    ASSERT_TRUE(QFileInfo(output).isFile());

    // Under the pane's last line, inside the pane.
    QPlainTextEdit* pane = ui().memInfo;
    for (QPushButton* button : {main->showOutputFolderButton(), main->playOutputButton()}) {
        ASSERT_TRUE(button->isVisible());
        const QRect at(button->mapTo(pane, QPoint()), button->size());
        EXPECT_TRUE(pane->rect().contains(at)) << button->text().toStdString();
        EXPECT_GE(at.top(), pane->viewport()->geometry().bottom());
    }
    const QTextBlock last = pane->document()->lastBlock();
    EXPECT_EQ(last.text(), QStringLiteral("Operation Completed Successfully."));
    const QRect lastLine = pane->cursorRect(QTextCursor(last));
    EXPECT_GE(lastLine.top(), 0);
    EXPECT_LE(lastLine.bottom(), pane->viewport()->height()); // in view above the buttons

    click(main->showOutputFolderButton());
    click(main->playOutputButton());
    ASSERT_EQ(dialogs.openedAddresses.size(), 2);
    EXPECT_EQ(openedPath(0), dir.path());
    EXPECT_EQ(openedPath(1), output);

    // A new production hides them while it runs; they come back for its file.
    const QString second = dir.file(QStringLiteral("second.avi"));
    dialogs.saveAnswers.push_back(second);
    QSignalSpy ended(main.get(), &MainForm::productionEnded);
    press(ui().memInfo, Qt::Key_P, Qt::ControlModifier);
    ASSERT_TRUE(main->isProducing());
    EXPECT_FALSE(main->playOutputButton()->isVisible());
    EXPECT_FALSE(main->showOutputFolderButton()->isVisible());
    EXPECT_FALSE(main->recentProjectActions()[0]->isEnabled()); // no other project meanwhile
    ASSERT_TRUE(ended.wait(60000));
    EXPECT_TRUE(main->recentProjectActions()[0]->isEnabled());
    click(main->playOutputButton());
    EXPECT_EQ(openedPath(2), second);

    // Deleted since: said, and nothing handed to the desktop.
    ASSERT_TRUE(QFile::remove(second));
    click(main->playOutputButton());
    ASSERT_EQ(dialogs.errors().size(), 1);
    EXPECT_TRUE(dialogs.errors()[0].contains(second)) << dialogs.errors()[0].toStdString();
    EXPECT_EQ(dialogs.openedAddresses.size(), 3);

    // Another project: the film is not its.
    dialogs.answers.push_back(Answer::No);
    press(ui().memInfo, Qt::Key_N, Qt::ControlModifier);
    EXPECT_FALSE(main->playOutputButton()->isVisible());
    EXPECT_FALSE(main->showOutputFolderButton()->isVisible());
}

} // namespace
