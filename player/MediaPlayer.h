#pragma once

// The media player as the program uses it: one file at a time, opened paused, sought
// exactly, its picture drawn in the widget itself. Everything runs on the GUI thread,
// events included. Times are seconds.
//
// Every call answers sanely with nothing open: length, position and picture size 0, a
// null picture, and play, pause, seeks and steps do nothing. A call the player itself
// fails raises PlayerError.

#include <QImage>
#include <QString>
#include <QWidget>

#include <stdexcept>

namespace korvane {

class PlayerError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class MediaPlayer : public QWidget {
    Q_OBJECT

public:
    // Open states, numbered as the program's handlers know them. A file goes
    // MediaChanging (at once, inside setUrl), MediaLoading, MediaOpening, then MediaOpen;
    // a failure or close() takes it back to OpenUndefined.
    enum OpenStateValue : int {
        OpenUndefined = 0,
        MediaChanging = 8,
        MediaLoading = 11,
        MediaOpening = 12,
        MediaOpen = 13, // length, picture size and the first picture can be read
    };

    // Play states: PlayUndefined until the first setUrl; afterwards Stopped whenever no
    // file is open (loading, closed, failed), and Paused or Playing while one is. The end
    // of the file leaves it paused on the last picture.
    enum PlayStateValue : int {
        PlayUndefined = 0,
        Stopped = 1,
        Paused = 2,
        Playing = 3,
    };

    // A new player starts at this volume, not muted.
    static constexpr int kDefaultVolume = 50;

    using QWidget::QWidget;

    // Starts opening path, paused, replacing any open file; the outcome comes as
    // openStateChanged(MediaOpen) or mediaError. A path that cannot be opened at all (no
    // such file, a folder, unreadable, empty) raises PlayerError at once and leaves the
    // player as it was.
    virtual void setUrl(const QString& path) = 0;
    // The path last given to setUrl, as given; empty after close().
    virtual QString url() const = 0;
    virtual int openState() const = 0;
    virtual int playState() const = 0;

    virtual void play() = 0;
    virtual void pause() = 0;

    // While a seek is under way this is its target; afterwards, the time of the picture
    // shown. Past a file's last picture (its sound may last longer) the time can be
    // anywhere from that picture to the length.
    virtual double currentPosition() const = 0;
    // Exact seek, playing or paused, to seconds clamped to [0, duration()]: shows the
    // picture on screen at that time, the last one whose time is at or before it, to the
    // millisecond (04.320 finds the picture of 4.3199999 s); before the first picture, the
    // first. Ends with seekFinished. Ignored unless MediaOpen.
    virtual void setCurrentPosition(double seconds) = 0;
    // The same seek to a time known to be a picture's own (read from the file's
    // packets): lands on that picture however unevenly the pictures around it are spaced.
    // By default an ordinary seek, which lands there too.
    virtual void showPictureAt(double seconds) { setCurrentPosition(seconds); }
    // One picture forward or back, as a seek (ends with seekFinished). Ignored unless
    // MediaOpen.
    virtual void frameStep() = 0;
    virtual void frameBackStep() = 0;

    virtual double duration() const = 0;
    // Seconds one picture lasts, from the file's frame rate (a guess of 1/25 s where the
    // file does not tell); 0 with nothing open.
    virtual double frameDuration() const = 0;
    // The coding type of the picture shown, as the decoder tells it: "I", "P", "B" (or
    // another letter for rarer types); empty when nothing is shown or it is not known.
    virtual QString pictureType() const = 0;
    // The picture size of the file as shown, turned upright, in pixels.
    virtual int imageWidth() const = 0;
    virtual int imageHeight() const = 0;

    // Releases the file. Open state OpenUndefined, play state Stopped, nothing shown.
    virtual void close() = 0;

    virtual int volume() const = 0;
    virtual void setVolume(int volume) = 0; // clamped to 0..100
    virtual bool mute() const = 0;
    virtual void setMute(bool mute) = 0;

    // The picture shown, at the size of the area it fills on screen (the file's own
    // display size while the widget is not shown); a null image when nothing is drawn.
    virtual QImage currentFrame() const = 0;

signals:
    void openStateChanged(int state);
    void playStateChanged(int state);
    void mediaError(const QString& message);
    // A seek or frame step has landed; position is the time of the picture now shown.
    void seekFinished(double position);
};

} // namespace korvane
