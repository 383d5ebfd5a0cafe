// The program's real windows with the real player, on a real X display: a
// file opened in the preview is drawn, sought exactly and stepped, and a
// picture of the two windows is saved for a person to look at.
#include "AboutForm.h"
#include "InfoForm.h"
#include "MainForm.h"
#include "MediaProbe.h"
#include "MpvPlayer.h"
#include "PrevForm.h"
#include "ProjectFile.h"
#include "TimeCode.h"
#include "support/SampleVideos.h"
#include "support/ScriptedDialogs.h"
#include "support/TempDir.h"
#include "ui_MainForm.h"
#include "ui_PrevForm.h"

#include <QApplication>
#include <QPainter>
#include <QScreen>
#include <QSet>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

using namespace korvane;
using namespace korvane::test;

namespace {

// How many different colours a picture holds: a blank area has one or two.
int distinctColours(const QImage& picture) {
    QSet<QRgb> colours;
    for (int y = 0; y < picture.height(); y += 2)
        for (int x = 0; x < picture.width(); x += 2)
            colours.insert(picture.pixel(x, y));
    return int(colours.size());
}

class PreviewScreenTest : public testing::TestWithParam<const char*> {
protected:
    static void SetUpTestSuite() {
        videos = new TempDir;
        ASSERT_TRUE(MakeSampleVideo(videos->file("sample.avi"), 4, "320x240"));
        ASSERT_TRUE(MakeSampleVideo(videos->file("sample.mpg"), 4, "320x240"));
    }
    static void TearDownTestSuite() { delete videos; }

    void SetUp() override {
        main = std::make_unique<MainForm>(dialogs);
        player = new MpvPlayer(nullptr, MpvPlayerOptions{QStringLiteral("null")});
        prev = std::make_unique<PrevForm>(dialogs, player);
        main->setPreview(prev.get());
        const QString video = videos->file(QString::fromUtf8(GetParam()));
        const ProbeResult probed = ProbeFile(video);
        ASSERT_TRUE(probed.ok());
        length = probed.info->duration;
        const QString project =
            dir.write("screen.kvp", BuildProjectFile({{video, "320 X 240", FormatTimeCode(length)}},
                                                     {}, QString(), QString()));
        main->setStartupProject(project);
        main->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(main.get()));
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return prev->isVisible() && main->playlistRows().size() == 1; }, 10000));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(prev.get()));
    }

    void openFirstRow() {
        main->ui()->lvwFiles->topLevelItem(0)->setSelected(true);
        main->lvwFilesDblClick();
        ASSERT_EQ(player->openState(), MediaPlayer::MediaOpen)
            << dialogs.errors().join(',').toStdString();
    }
    // Waits until a seek or step has landed.
    void settle(QSignalSpy& landed) { ASSERT_TRUE(landed.count() > 0 || landed.wait(10000)); }

    static TempDir* videos;
    ScriptedDialogs dialogs;
    TempDir dir;
    std::unique_ptr<MainForm> main;
    MpvPlayer* player = nullptr;
    std::unique_ptr<PrevForm> prev;
    double length = 0;
};

TempDir* PreviewScreenTest::videos = nullptr;

TEST_P(PreviewScreenTest, OpensPausedAtZeroSeeksExactlyAndSteps) {
    openFirstRow();
    EXPECT_EQ(player->playState(), MediaPlayer::Paused);
    EXPECT_NEAR(player->currentPosition(), 0, 0.05);
    EXPECT_EQ(prev->ui()->tbar->maximum(), int(length));

    QSignalSpy landed(player, &MediaPlayer::seekFinished);
    prev->SeekTo(2.0);
    settle(landed);
    const double at = player->currentPosition();
    EXPECT_GE(at, 2.0 - 0.001);
    EXPECT_LT(at, 2.0 + 0.05);

    landed.clear();
    player->frameStep();
    settle(landed);
    EXPECT_NEAR(player->currentPosition() - at, 0.04, 0.005);

    landed.clear();
    prev->btnLastClick();
    EXPECT_EQ(prev->ui()->lblPosition->text(), FormatTimeCode(length));
    EXPECT_EQ(prev->ui()->tbar->value(), int(length));
}

TEST_P(PreviewScreenTest, TheWindowsShowThePicture) {
    openFirstRow();
    QSignalSpy landed(player, &MediaPlayer::seekFinished);
    prev->SeekTo(1.0);
    settle(landed);
    QTest::qWait(300); // the picture reaches the screen

    // The two windows as they stand on the screen.
    const QRect both = main->frameGeometry().united(prev->frameGeometry());
    QScreen* screen = QGuiApplication::primaryScreen();
    const QImage shot =
        screen->grabWindow(0, both.x(), both.y(), both.width(), both.height()).toImage();
    const QString file =
        QStringLiteral(KORVANE_SCREENSHOT_DIR "/korvane-windows-%1.png").arg(GetParam());
    ASSERT_TRUE(shot.save(file)) << file.toStdString();

    const QRect video(player->mapToGlobal(QPoint(0, 0)) - both.topLeft(), player->size());
    const QImage videoArea = shot.copy(video);
    EXPECT_GT(distinctColours(videoArea), 50) << "blank video area in " << file.toStdString();
    // The capture takes the same picture at the size of the area on screen.
    const QImage frame = player->currentFrame();
    EXPECT_FALSE(frame.isNull());
    EXPECT_GT(distinctColours(frame), 50);
}

INSTANTIATE_TEST_SUITE_P(Formats, PreviewScreenTest, testing::Values("sample.avi", "sample.mpg"),
                         [](const auto& info) { return std::string(info.param).substr(7); });

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Korvane"));
    QApplication::setQuitOnLastWindowClosed(false);
    SetCurrentSeparators({u':', u'.'});
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
