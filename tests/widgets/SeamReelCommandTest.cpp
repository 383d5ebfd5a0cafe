// File, 检查接缝: the seam reel written by the built-in engine, played in the preview with its
// seams on the track bar, and gone once the preview lets it go.
#include "MainWindowFixture.h"

#include "preview/TrackBar.h"
#include "support/NumberedVideos.h"
#include "support/TimeCodeLiteral.h"

#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QSettings>
#include <QSignalSpy>

#include <sys/wait.h>
#include <unistd.h>

using namespace korvane;
using namespace korvane::test;

namespace {

// The pid of a process that has ended.
pid_t DeadPid() {
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return child;
}

class SeamReelCommandTest : public MainWindowTest {
protected:
    void SetUp() override {
        // Made before TMPDIR points at this test's folder.
        video =
            MakeNumberedVideo(dir.file(QStringLiteral("numbered.avi")), NumberedFormat::Avi, 14);
        previousTmp = qgetenv("TMPDIR");
        qputenv("TMPDIR", tmp.path().toLocal8Bit());
        // The reel's length, as the real player would report it; the fake reads no file.
        player->setMedia({4, 320, 240});
        show();
        main->appendPlaylistRow({video.path, QStringLiteral("320 X 240"), "00:00:14.000"_tc});
        main->appendSegmentRow({video.path, "00:00:00.400"_tc, "00:00:03.000"_tc, "14", 0});
        main->appendSegmentRow({video.path, "00:00:05.000"_tc, "00:00:02.000"_tc, "14", 0});
        main->UpdateListState();
    }
    void TearDown() override {
        QSettings().remove(QStringLiteral("production/engine")); // the next tests use MEncoder
        qputenv("TMPDIR", previousTmp);
    }
    QStringList temporaries() const {
        return QDir(tmp.path()).entryList(QDir::Files | QDir::Hidden);
    }
    // File, then 检查接缝, with the mouse; waits for the reel's production to end.
    void checkSeams() {
        QMenuBar* bar = ui().mnu;
        QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier,
                          bar->actionGeometry(ui().mnuFile->menuAction()).center());
        ASSERT_TRUE(QTest::qWaitFor([&] { return ui().mnuFile->isVisible(); }, 5000));
        QSignalSpy ended(main.get(), &MainForm::productionEnded);
        const QPoint entry = ui().mnuFile->actionGeometry(ui().mnuCheckSeams).center();
        QTest::mouseMove(ui().mnuFile, entry);
        QTest::mouseClick(ui().mnuFile, Qt::LeftButton, Qt::NoModifier, entry);
        ASSERT_TRUE(ended.wait(120000));
    }

    NumberedVideo video;
    TempDir tmp;
    QByteArray previousTmp;
};

// The reel is written into the temporary folder, opened and played in the preview with a
// mark for its seam, and removed when the user shows another entry there. One that a killed
// run left there goes then too.
TEST_F(SeamReelCommandTest, PlaysTheReelWithItsSeamMarkedAndRemovesItOnClosing) {
    ChooseEngine(*main, ui().mnuEngineBuiltin);
    ASSERT_TRUE(ui().mnuCheckSeams->isEnabled());
    const QString left = tmp.write(QStringLiteral(".seams.kvp%1-abcdef.avi").arg(DeadPid()),
                                   QByteArrayLiteral("reel"));
    player->clearCalls();
    checkSeams();
    EXPECT_FALSE(QFileInfo::exists(left));
    EXPECT_TRUE(dialogs.errors().isEmpty()) << dialogs.errors().join(u'\n').toStdString();

    const QString reel = prev->seamReelPath();
    ASSERT_FALSE(reel.isEmpty()) << ui().memInfo->toPlainText().toStdString();
    EXPECT_EQ(QFileInfo(reel).absolutePath(), QFileInfo(tmp.path()).absoluteFilePath());
    EXPECT_EQ(temporaries(), QStringList{QFileInfo(reel).fileName()});
    EXPECT_TRUE(ui().memInfo->toPlainText().contains("Operation Completed Successfully."));
    // Its pictures are those of both segments, the second's from its start mark on.
    const QList<int> numbers = DecodedNumbers(reel);
    ASSERT_FALSE(numbers.isEmpty());
    EXPECT_LT(numbers.first(), 75);     // inside the first segment, before 3.4 s
    EXPECT_TRUE(numbers.contains(125)); // the second segment's first, at 5 s
    EXPECT_EQ(numbers.indexOf(125), numbers.indexOf(84) + 1); // right after the first's last
    EXPECT_TRUE(player->calls().contains(QStringLiteral("setUrl ") + reel));
    EXPECT_EQ(player->calls().last(), QStringLiteral("play"));

    // One seam, where the reel reaches the second segment's first picture (25 a second),
    // drawn in its own colour on the bar.
    TrackBar* bar = prev->ui()->tbar;
    ASSERT_EQ(bar->seams().size(), 1);
    const double seam = bar->seams().first();
    EXPECT_NEAR(seam, numbers.indexOf(125) / 25.0, 0.021);
    const QImage drawn = bar->grab().toImage();
    const int x = bar->seamMarkPositions().first();
    EXPECT_EQ(QColor(drawn.pixel(x, bar->height() / 2)), TrackBar::kSeamMarkColour);
    EXPECT_FALSE(prev->ui()->btnAddSegment->isEnabled()); // nothing is taken from the reel
    EXPECT_EQ(prev->windowTitle(), QStringLiteral("视频编辑 - 检查接缝"));

    // The user picks the empty entry of the preview's file list: the reel goes.
    QSignalSpy closed(prev.get(), &PrevForm::seamReelClosed);
    QComboBox* files = prev->ui()->cboFiles;
    files->setFocus(Qt::OtherFocusReason);
    QTest::keyClick(files, Qt::Key_Down);
    ASSERT_TRUE(closed.count() == 1 || closed.wait(5000));
    EXPECT_FALSE(QFileInfo::exists(reel));
    EXPECT_TRUE(prev->seamReelPath().isEmpty());
    EXPECT_TRUE(bar->seams().isEmpty());
    EXPECT_EQ(prev->windowTitle(), QStringLiteral("视频编辑"));
    EXPECT_TRUE(temporaries().isEmpty()) << temporaries().join(u' ').toStdString();
}

// Showing a playlist file closes the reel too, and so does the preview going, as it does when
// the program ends.
TEST_F(SeamReelCommandTest, AnotherFileOrTheEndOfThePreviewRemovesTheReel) {
    ChooseEngine(*main, ui().mnuEngineBuiltin);
    checkSeams();
    QString reel = prev->seamReelPath();
    ASSERT_TRUE(QFileInfo::exists(reel));
    // Double-clicking the playlist row opens the source in the preview: two clicks through
    // the window, of which Qt makes the second a double-click.
    QTreeWidget* list = ui().lvwFiles;
    const QPoint row =
        list->viewport()->mapTo(main.get(), list->visualItemRect(list->topLevelItem(0)).center());
    QTest::mouseDClick(main->windowHandle(), Qt::LeftButton, Qt::NoModifier, row);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !QFileInfo::exists(reel); }, 5000));
    EXPECT_EQ(player->url(), video.path);

    checkSeams();
    reel = prev->seamReelPath();
    ASSERT_TRUE(QFileInfo::exists(reel));
    main->setPreview(nullptr);
    prev.reset();
    EXPECT_FALSE(QFileInfo::exists(reel));
    EXPECT_TRUE(temporaries().isEmpty()) << temporaries().join(u' ').toStdString();
}

// 检查接缝 needs two segments, the built-in engine and no production under way; with
// MEncoder chosen its tip says why it is off.
TEST_F(SeamReelCommandTest, IsOffWithMEncoderOrOneSegmentAndSaysWhy) {
    ASSERT_EQ(main->productionEngine(), ProductionEngine::MEncoder);
    EXPECT_FALSE(ui().mnuCheckSeams->isEnabled());
    EXPECT_TRUE(ui().mnuCheckSeams->toolTip().contains(QStringLiteral("内置引擎")));
    EXPECT_TRUE(ui().mnuCheckSeams->toolTip().contains(QStringLiteral("MEncoder")));
    // Its shortcut does nothing then.
    press(ui().memInfo, Qt::Key_K, Qt::ControlModifier);
    EXPECT_FALSE(main->isProducing());

    ChooseEngine(*main, ui().mnuEngineBuiltin);
    EXPECT_TRUE(ui().mnuCheckSeams->isEnabled());
    main->model().segments().remove(1, 1);
    main->UpdateListState();
    EXPECT_FALSE(ui().mnuCheckSeams->isEnabled());
    EXPECT_TRUE(temporaries().isEmpty());
}

// A reel that cannot be made ends in a box that says so and names the cause, with the
// segment's own number (a long segment gives the reel two stretches); nothing stays in the
// temporary folder.
TEST_F(SeamReelCommandTest, AFailureIsNamedInTheBox) {
    ChooseEngine(*main, ui().mnuEngineBuiltin);
    main->model().segments().clear();
    main->appendSegmentRow({video.path, "00:00:00.400"_tc, "00:00:01.600"_tc, "14", 0});
    main->appendSegmentRow({video.path, "00:00:02.000"_tc, "00:00:09.000"_tc, "14", 0});
    main->appendSegmentRow({video.path, "00:00:15.000"_tc, "00:00:01.000"_tc, "14", 0});
    main->UpdateListState();
    checkSeams();
    ASSERT_EQ(dialogs.errors().size(), 1);
    const QString box = dialogs.errors().first();
    EXPECT_TRUE(box.startsWith(QStringLiteral("无法制作接缝检查文件。"))) << box.toStdString();
    EXPECT_TRUE(box.contains(QStringLiteral("Segment 3 of 3, ")) &&
                box.contains(QStringLiteral("before the segment's start at 15.00 s")))
        << box.toStdString();
    EXPECT_TRUE(ui().memInfo->toPlainText().contains(QStringLiteral("片段 2"))); // its stretches
    EXPECT_TRUE(prev->seamReelPath().isEmpty());
    EXPECT_TRUE(temporaries().isEmpty()) << temporaries().join(u' ').toStdString();
    EXPECT_TRUE(ui().mnuCheckSeams->isEnabled());
}

} // namespace
