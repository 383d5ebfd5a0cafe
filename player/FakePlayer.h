#pragma once

// A scripted player for widget tests: no decoding, no threads, nothing drawn. It follows
// the same states as the real player, synchronously, reports the lengths and sizes the test
// gives it and records every command it receives. It has a picture at every time, so a seek
// lands exactly where it was sent; frame steps move by the scripted frame duration.
//
// Recorded commands, one string each: "setUrl <path>", "play", "pause", "seek <seconds>",
// "step", "backstep", "close", "volume <n>", "mute 1" / "mute 0". Numbers are written as
// QString::number writes them (2.5, 0.1, -1). Commands are recorded even when ignored
// (nothing open); reads are not recorded.

#include "player/MediaPlayer.h"

#include <QHash>
#include <QList>
#include <QStringList>

#include <utility>

namespace korvane {

class FakePlayer final : public MediaPlayer {
    Q_OBJECT

public:
    struct Media {
        double duration = 0;
        int width = 0;
        int height = 0;
    };

    enum class Opening {
        Instantly, // setUrl reaches MediaOpen (or the scripted error) before it returns
        Never,     // setUrl stops at MediaChanging; the test calls finishOpening or failOpening
    };

    explicit FakePlayer(QWidget* parent = nullptr);

    // --- The script ---
    void setOpening(Opening opening) { opening_ = opening; }
    // What a file reports once open; per path, else the default.
    void setMedia(const Media& media) { defaultMedia_ = media; }
    void setMedia(const QString& path, const Media& media) { media_.insert(path, media); }
    // setUrl(path) raises PlayerError(message) after recording the call.
    void setUrlError(const QString& path, const QString& message);
    // Opening path ends with mediaError(message) instead of MediaOpen.
    void setMediaError(const QString& path, const QString& message);
    void setFrameDuration(double seconds) { frameDuration_ = seconds; }
    // The picture types of the file: each entry holds from its time to the next entry's.
    // Before the first entry, and with none, the type is not known (empty).
    void setPictureTypes(const QList<std::pair<double, QString>>& types) { pictureTypes_ = types; }
    // What currentFrame() returns while a file is open (null until set).
    void setFrame(const QImage& picture) { frame_ = picture; }

    // --- Driving it ---
    // Completes the open under way: MediaOpen, or the scripted media error.
    void finishOpening();
    // Ends the file under way or open with a media error.
    void failOpening(const QString& message);
    // While playing, moves the position on; at the length it stops there, paused, as the
    // real player does at the end of a file.
    void advance(double seconds);
    // Raw events, for states the script does not reach: set the state and emit.
    void emitOpenState(int state);
    void emitPlayState(int state);

    QStringList calls() const { return calls_; }
    void clearCalls() { calls_.clear(); }

    // --- MediaPlayer ---
    void setUrl(const QString& path) override;
    QString url() const override { return url_; }
    int openState() const override { return openState_; }
    int playState() const override { return playState_; }
    void play() override;
    void pause() override;
    double currentPosition() const override { return position_; }
    void setCurrentPosition(double seconds) override;
    void frameStep() override;
    void frameBackStep() override;
    double duration() const override { return isOpen() ? media().duration : 0; }
    double frameDuration() const override { return isOpen() ? frameDuration_ : 0; }
    QString pictureType() const override;
    int imageWidth() const override { return isOpen() ? media().width : 0; }
    int imageHeight() const override { return isOpen() ? media().height : 0; }
    void close() override;
    int volume() const override { return volume_; }
    void setVolume(int volume) override;
    bool mute() const override { return mute_; }
    void setMute(bool mute) override;
    QImage currentFrame() const override { return isOpen() ? frame_ : QImage(); }

private:
    bool isOpen() const { return openState_ == MediaOpen; }
    bool isOpening() const { return openState_ >= MediaChanging && openState_ < MediaOpen; }
    Media media() const { return media_.value(url_, defaultMedia_); }
    void seekTo(double seconds);
    void setOpenState(int state);
    void refreshPlayState();

    Opening opening_ = Opening::Instantly;
    Media defaultMedia_;
    QHash<QString, Media> media_;
    QHash<QString, QString> urlErrors_;
    QHash<QString, QString> mediaErrors_;
    double frameDuration_ = 0.04;
    QList<std::pair<double, QString>> pictureTypes_;
    QImage frame_;

    QStringList calls_;
    QString url_;
    bool used_ = false;
    bool paused_ = true;
    int openState_ = OpenUndefined;
    int playState_ = PlayUndefined;
    double position_ = 0;
    int volume_ = kDefaultVolume;
    bool mute_ = false;
};

} // namespace korvane
