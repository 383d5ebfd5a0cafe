#pragma once

// The preview's player: libmpv plays the file, its software renderer (MpvRenderer) draws
// the pictures into memory, and this widget paints the latest one scaled to fit, keeping
// its aspect ratio, on black.
//
// Constructing one sets the process's LC_NUMERIC to "C": libmpv refuses to start under any
// other, and QApplication has set it from the environment. The program's own number and
// time formats come from QLocale, which does not read it.

#include "player/MediaPlayer.h"

#include <QFuture>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

struct mpv_handle;
struct mpv_event;

namespace korvane {

class MpvRenderer;

struct MpvPlayerOptions {
    // mpv's audio output, e.g. "null" for none. Empty: the environment variable KORVANE_AO
    // when set, else "null" when no sound device is found (mpv would spend a while
    // probing for one on every open), else mpv's own choice.
    QString audioOutput;
};

class MpvPlayer final : public MediaPlayer {
    Q_OBJECT

public:
    // Raises PlayerError when libmpv cannot be started.
    explicit MpvPlayer(QWidget* parent = nullptr, const MpvPlayerOptions& options = {});
    ~MpvPlayer() override;

    void setUrl(const QString& path) override;
    QString url() const override { return url_; }
    int openState() const override { return openState_; }
    int playState() const override { return playState_; }
    void play() override;
    void pause() override;
    double currentPosition() const override;
    void setCurrentPosition(double seconds) override;
    void showPictureAt(double seconds) override;
    void frameStep() override;
    void frameBackStep() override;
    double duration() const override;
    double frameDuration() const override;
    QString pictureType() const override;
    int imageWidth() const override;
    int imageHeight() const override;
    void close() override;
    int volume() const override;
    void setVolume(int volume) override;
    bool mute() const override;
    void setMute(bool mute) override;
    // Waits up to a second for a frame mpv has announced but not yet drawn.
    QImage currentFrame() const override;

    QSize sizeHint() const override { return {320, 240}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    struct MpvDeleter {
        void operator()(mpv_handle* mpv) const;
    };

    static void wakeUp(void* self);
    void drainEvents();
    void handleEvent(const mpv_event& event);
    void onPlaybackRestart();
    void onVideoReconfig();
    void onEndFile(std::int64_t entry, int reason, int error);

    bool isOpen() const { return openState_ == MediaOpen; }
    bool hasFile() const { return entry_ != 0; }
    void forgetFile();
    void setOpenState(int state);
    void refreshPlayState();
    // Where a seek lands: on the picture on screen at the target (the last one at or
    // before it); or, for a step from the picture shown to a target one frame later, on
    // the first picture after the one shown, however far that is; or on the picture whose
    // own time the target is.
    enum class Landing { OnScreenAt, NextPicture, Picture };
    struct Seek {
        double seconds = 0;
        Landing landing = Landing::OnScreenAt;
    };
    void requestSeek(double seconds, Landing landing);
    bool issueSeek(const Seek& seek);
    bool landedPastTarget() const;
    bool stepBackOnce();
    QRect videoArea(QSize picture) const;
    int fileRotation() const;

    std::unique_ptr<mpv_handle, MpvDeleter> mpv_;
    std::unique_ptr<MpvRenderer> renderer_; // freed before the core (declared after it)
    std::atomic<bool> drainQueued_{false};

    QString url_;
    // Files whose names are not UTF-8 (which mpv's interface cannot carry) are
    // opened here and handed to mpv as /proc/self/fd/N; each descriptor stays
    // open until mpv has opened the file itself, or the player closes.
    std::vector<int> heldFiles_;
    void releaseHeldFiles(bool keepNewest);
    std::int64_t entry_ = 0;        // mpv's playlist entry of the file asked for; 0: none
    std::int64_t startedEntry_ = 0; // entry of the last START_FILE seen
    bool used_ = false;             // a file was asked for at least once
    int rotation_ = 0;              // degrees clockwise that turn the file's pictures upright
    int openState_ = OpenUndefined;
    int playState_ = PlayUndefined;

    // One seek goes to mpv at a time, so each PLAYBACK_RESTART can be matched to its seek;
    // a newer target waits in queuedSeek_ (only the newest is kept).
    bool seekInFlight_ = false;
    std::optional<double> seekTarget_; // reported as the position until the seek lands
    std::optional<Seek> queuedSeek_;
    bool mayStepBack_ = false; // the seek in flight may still need its landing corrected

    // Seconds from mpv's time to the file's own clock (libavformat's, where the marks and
    // the engines count from). mpv counts from where its demuxer says the file starts;
    // for Matroska that ignores the codec delay that starts Opus sound before the
    // picture, which libavformat counts. 0 for files mpv reads through libavformat.
    double clockShift_ = 0;
    QFuture<std::optional<double>> fileStart_;
};

} // namespace korvane
