// The scripted player that widget tests drive: the same states as the real one, reached at
// once or when the test says so, and every command recorded.

#include "player/FakePlayer.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace korvane {
namespace {

// Reads the first argument of each recorded signal as an int, in the order of emission, so that a
// whole run of state changes can be compared with one list.
QList<int> values(const QSignalSpy& spy) {
    QList<int> result;
    for (const QList<QVariant>& signal : spy)
        result.append(signal.at(0).toInt());
    return result;
}

TEST(FakePlayer, OpensAtOnceAndAnswersFromItsScript) {
    FakePlayer player;
    player.setMedia({59.9, 320, 240});
    // The call with a path scripts that one file, and the call without one covers other paths:
    // /a.avi below gets 59.9 s and /b.mpg gets 3.0 s.
    player.setMedia(QStringLiteral("/b.mpg"), {3.0, 352, 288});
    // The spies have to exist before setUrl, because this player goes through all its opening
    // states inside that call.
    QSignalSpy openStates(&player, &MediaPlayer::openStateChanged);
    QSignalSpy playStates(&player, &MediaPlayer::playStateChanged);
    QSignalSpy seeks(&player, &MediaPlayer::seekFinished);

    EXPECT_EQ(player.duration(), 0.0);
    player.setUrl(QStringLiteral("/a.avi"));
    EXPECT_EQ(values(openStates), (QList<int>{MediaPlayer::MediaChanging, MediaPlayer::MediaOpen}));
    EXPECT_EQ(values(playStates), (QList<int>{MediaPlayer::Stopped, MediaPlayer::Paused}));
    EXPECT_EQ(player.duration(), 59.9);
    EXPECT_EQ(player.imageWidth(), 320);
    EXPECT_EQ(player.imageHeight(), 240);

    // Seeks clamp to [0, length]; steps move by one frame.
    const struct {
        double asked;
        double at;
    } seeksAsked[] = {{2.5, 2.5}, {-1, 0}, {100, 59.9}};
    // The last row leaves the player at its end, 59.9, and the frame steps below start from there.
    for (const auto& seek : seeksAsked) {
        player.setCurrentPosition(seek.asked);
        EXPECT_EQ(player.currentPosition(), seek.at) << seek.asked;
    }
    // One frame is 0.04 s, so 59.9 becomes 59.86. The subtraction is not exact in floating point,
    // hence the tolerance.
    player.frameBackStep();
    EXPECT_NEAR(player.currentPosition(), 59.86, 1e-9);
    player.frameStep();
    EXPECT_EQ(player.currentPosition(), 59.9);
    // Three seeks and two frame steps: a step reports seekFinished as well.
    EXPECT_EQ(seeks.count(), 5);

    player.play();
    player.pause();
    player.setVolume(140);
    EXPECT_EQ(player.volume(), 100);
    player.setMute(true);
    // Opening a second file without closing the first takes the new length and moves the position
    // from 59.9 back to 0.
    player.setUrl(QStringLiteral("/b.mpg"));
    EXPECT_EQ(player.duration(), 3.0);
    EXPECT_EQ(player.currentPosition(), 0.0);
    player.close();
    EXPECT_EQ(player.openState(), MediaPlayer::OpenUndefined);
    EXPECT_EQ(player.playState(), MediaPlayer::Stopped);
    EXPECT_EQ(player.duration(), 0.0);
    player.setCurrentPosition(1); // nothing open: recorded, ignored
    EXPECT_EQ(player.currentPosition(), 0.0);

    // The log keeps arguments as they were asked, before clamping (seek -1, volume 140), and
    // includes the seek made with nothing open.
    EXPECT_EQ(player.calls(), (QStringList{"setUrl /a.avi", "seek 2.5", "seek -1", "seek 100",
                                           "backstep", "step", "play", "pause", "volume 140",
                                           "mute 1", "setUrl /b.mpg", "close", "seek 1"}));
}

TEST(FakePlayer, OpensOnlyWhenTheTestSaysSo) {
    FakePlayer player;
    // With Never, setUrl stops at MediaChanging until finishOpening is called.
    player.setOpening(FakePlayer::Opening::Never);
    player.setMedia({10, 320, 240});

    player.setUrl(QStringLiteral("/a.avi"));
    player.play(); // while opening: starts once open
    // A seek made while opening is dropped, not kept for later: advance(4) below ends at 4.0,
    // where a kept seek would give 8.0.
    player.setCurrentPosition(4);
    EXPECT_EQ(player.openState(), MediaPlayer::MediaChanging);
    EXPECT_EQ(player.duration(), 0.0);
    EXPECT_EQ(player.currentPosition(), 0.0);

    player.finishOpening();
    EXPECT_EQ(player.openState(), MediaPlayer::MediaOpen);
    EXPECT_EQ(player.playState(), MediaPlayer::Playing);

    // Playing runs to the end and stops there, paused.
    player.advance(4);
    EXPECT_EQ(player.currentPosition(), 4.0);
    // 4 + 20 would be 24, past the 10 s length, so the position stops at 10.
    player.advance(20);
    EXPECT_EQ(player.currentPosition(), 10.0);
    EXPECT_EQ(player.playState(), MediaPlayer::Paused);
}

TEST(FakePlayer, ScriptedFailures) {
    FakePlayer player;
    // Two ways to fail: a URL error is thrown out of setUrl, while a media error arrives through
    // the mediaError signal and setUrl returns normally.
    player.setUrlError(QStringLiteral("/gone.avi"), QStringLiteral("No such file or directory"));
    player.setMediaError(QStringLiteral("/notes.avi"), QStringLiteral("unrecognized file format"));
    QSignalSpy errors(&player, &MediaPlayer::mediaError);

    EXPECT_THROW(player.setUrl(QStringLiteral("/gone.avi")), PlayerError);
    EXPECT_EQ(player.openState(), MediaPlayer::OpenUndefined);
    // The command is recorded even though it threw.
    EXPECT_EQ(player.calls(), QStringList{"setUrl /gone.avi"});

    player.setUrl(QStringLiteral("/notes.avi"));
    ASSERT_EQ(errors.count(), 1);
    EXPECT_EQ(errors.first().at(0).toString(), "unrecognized file format");
    EXPECT_EQ(player.openState(), MediaPlayer::OpenUndefined);
    EXPECT_EQ(player.playState(), MediaPlayer::Stopped);

    // Raw events for what the script does not cover.
    QSignalSpy playStates(&player, &MediaPlayer::playStateChanged);
    // Emitting a raw state also changes what playState() returns, not only what listeners hear.
    player.emitPlayState(MediaPlayer::Playing);
    EXPECT_EQ(values(playStates), QList<int>{MediaPlayer::Playing});
    EXPECT_EQ(player.playState(), MediaPlayer::Playing);
}

} // namespace
} // namespace korvane
