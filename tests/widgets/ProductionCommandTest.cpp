#include "MainWindowFixture.h"

#include "Production.h"

#include <QDir>
#include <QProcess>
#include <QSignalSpy>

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
        video = sampleVideo(); // made before TMPDIR points at this test's folder
        previousTmp = qgetenv("TMPDIR");
        qputenv("TMPDIR", tmp.path().toLocal8Bit());
        show();
        main->appendSegmentRow({video, "00:00:00.500", "00:00:01.000", "4", 0});
        main->appendSegmentRow({video, "00:00:02.000", "00:00:01.500", "4", 0});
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

TEST_F(ProductionCommandTest, CancelledDialogDoesNothing) {
    ui().memInfo->setPlainText(QStringLiteral("old line"));
    dialogs.saveAnswers.push_back(std::nullopt);
    produce();
    EXPECT_FALSE(main->isProducing());
    EXPECT_EQ(ui().memInfo->toPlainText(), QStringLiteral("old line"));
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST_F(ProductionCommandTest, MissingEncoderIsANoticeAndKeepsTheMessagePane) {
    ui().memInfo->setPlainText(QStringLiteral("old line"));
    main->setEncoderLocator([] { return std::optional<QString>(); });
    dialogs.saveAnswers.push_back(dir.file(QStringLiteral("out.avi")));
    produce();
    EXPECT_EQ(dialogs.texts(ScriptedDialogs::Kind::Message),
              QStringList{"Cannot find mencoder in application path"});
    EXPECT_EQ(ui().memInfo->toPlainText(), QStringLiteral("old line"));
    EXPECT_FALSE(QFileInfo::exists(dir.file(QStringLiteral("out.avi"))));
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST_F(ProductionCommandTest, FailedSegmentEndsInTheErrorBoxAndKeepsAnExistingOutput) {
    main->appendSegmentRow({video, "00:10:00.000", "00:00:01.000", "4", 0}); // past the end
    main->UpdateListState();
    const QString output = dir.write(QStringLiteral("keep.avi"), "precious");
    dialogs.saveAnswers.push_back(output);
    produce();
    EXPECT_EQ(dialogs.errors(), QStringList{kErrorBoxText});
    const QStringList lines = ui().memInfo->toPlainText().split(u'\n');
    EXPECT_TRUE(lines[lines.size() - 3].startsWith(QStringLiteral("Segment 3 of 3, ")))
        << lines.join(QStringLiteral(" | ")).toStdString();
    EXPECT_EQ(lines.last(), kErrorLine);
    EXPECT_EQ(readAll(output), QByteArray("precious"));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"keep.avi"});
}

TEST_F(ProductionCommandTest, BadTimeCodeReachesTheStandardErrorBox) {
    main->appendSegmentRow({video, "zz:00:00.000", "00:00:01.000", "4", 0});
    dialogs.saveAnswers.push_back(dir.file(QStringLiteral("out.avi")));
    produce();
    EXPECT_EQ(dialogs.errors(), QStringList{"'zz' is not a valid integer value."});
    EXPECT_NE(ui().memInfo->toPlainText().indexOf(QStringLiteral("Preparing 3 Segments")), -1);
    EXPECT_EQ(ui().memInfo->toPlainText().indexOf(kErrorLine), -1);
}

TEST_F(ProductionCommandTest, CancelStopsTheEncoderAndLeavesNothingBehind) {
    // Many segments, so Cancel lands while the encoder works.
    for (int i = 0; i < 30; ++i)
        main->appendSegmentRow({video, "00:00:00.000", "00:00:03.000", "4", 0});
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

} // namespace
