/*
 * Plays a scripted file by changing a few fields and emitting signals inside the call itself.
 * Commands are logged first, then carried out or ignored. The play state is derived from used_,
 * paused_ and the open state, so the methods that change these call refreshPlayState afterwards.
 * Seeks and frame steps all end in seekTo.
 */
#include "player/FakePlayer.h"

#include <algorithm>

namespace korvane {

FakePlayer::FakePlayer(QWidget* parent) : MediaPlayer(parent) {}

void FakePlayer::setUrlError(const QString& path, const QString& message) {
    urlErrors_.insert(path, message);
}

void FakePlayer::setMediaError(const QString& path, const QString& message) {
    mediaErrors_.insert(path, message);
}

void FakePlayer::setUrl(const QString& path) {
    calls_.append(QStringLiteral("setUrl ") + path);
    const auto error = urlErrors_.constFind(path);
    // Thrown before any field changes, so the file open until now keeps its state and position.
    if (error != urlErrors_.cend())
        throw PlayerError(error->toStdString());
    url_ = path;
    // Never set back, which is why a closed player reports Stopped and not PlayUndefined.
    used_ = true;
    paused_ = true;
    position_ = 0;
    setOpenState(MediaChanging);
    refreshPlayState();
    if (opening_ == Opening::Instantly)
        finishOpening();
}

void FakePlayer::finishOpening() {
    if (!isOpening())
        return;
    const auto error = mediaErrors_.constFind(url_);
    if (error != mediaErrors_.cend()) {
        failOpening(*error);
        return;
    }
    setOpenState(MediaOpen);
    refreshPlayState();
}

void FakePlayer::failOpening(const QString& message) {
    // An open file can fail too, not just one being opened.
    if (!isOpening() && !isOpen())
        return;
    position_ = 0;
    setOpenState(OpenUndefined);
    refreshPlayState();
    // Emitted last, so handlers already see the player as not open and stopped.
    emit mediaError(message);
}

void FakePlayer::advance(double seconds) {
    if (playState_ != Playing)
        return;
    // With a length of 10, advancing 0.5 from 9.8 gives 10 and pauses.
    position_ = std::clamp(position_ + seconds, 0.0, duration());
    if (position_ >= duration()) {
        paused_ = true;
        refreshPlayState();
    }
}

// Emits even when the state is unchanged, unlike setOpenState, and leaves the play state alone.
void FakePlayer::emitOpenState(int state) {
    openState_ = state;
    emit openStateChanged(state);
}

void FakePlayer::emitPlayState(int state) {
    playState_ = state;
    emit playStateChanged(state);
}

void FakePlayer::play() {
    calls_.append(QStringLiteral("play"));
    if (!isOpening() && !isOpen())
        return;
    // While the file is still opening this is only remembered: the play state stays Stopped until
    // finishOpening refreshes it to Playing.
    paused_ = false;
    refreshPlayState();
}

void FakePlayer::pause() {
    calls_.append(QStringLiteral("pause"));
    if (!isOpening() && !isOpen())
        return;
    paused_ = true;
    refreshPlayState();
}

void FakePlayer::setCurrentPosition(double seconds) {
    calls_.append(QStringLiteral("seek ") + QString::number(seconds));
    seekTo(seconds);
}

void FakePlayer::frameStep() {
    calls_.append(QStringLiteral("step"));
    seekTo(position_ + frameDuration_);
}

void FakePlayer::frameBackStep() {
    calls_.append(QStringLiteral("backstep"));
    seekTo(position_ - frameDuration_);
}

QString FakePlayer::pictureType() const {
    if (!isOpen())
        return QString();
    QString type;
    // Entries must be in ascending time, as the search stops at the first later one. The small
    // tolerance absorbs rounding from summed frame steps.
    for (const auto& [time, entry] : pictureTypes_) {
        if (time > position_ + 1e-9)
            break;
        type = entry;
    }
    return type;
}

void FakePlayer::seekTo(double seconds) {
    if (!isOpen())
        return;
    if (!(seconds >= 0)) // also NaN
        seconds = 0;
    position_ = std::min(seconds, duration());
    emit seekFinished(position_);
}

void FakePlayer::close() {
    calls_.append(QStringLiteral("close"));
    url_.clear();
    position_ = 0;
    // Must precede the refresh, which reads the open state.
    setOpenState(OpenUndefined);
    refreshPlayState();
}

void FakePlayer::setVolume(int volume) {
    calls_.append(QStringLiteral("volume ") + QString::number(volume));
    // The log keeps the number as given: 150 is recorded, 100 is stored.
    volume_ = std::clamp(volume, 0, 100);
}

void FakePlayer::setMute(bool mute) {
    calls_.append(mute ? QStringLiteral("mute 1") : QStringLiteral("mute 0"));
    mute_ = mute;
}

void FakePlayer::setOpenState(int state) {
    if (state == openState_)
        return;
    openState_ = state;
    emit openStateChanged(state);
}

void FakePlayer::refreshPlayState() {
    int state = PlayUndefined;
    if (used_)
        state = !isOpen() ? Stopped : paused_ ? Paused : Playing;
    if (state == playState_)
        return;
    playState_ = state;
    emit playStateChanged(state);
}

} // namespace korvane
