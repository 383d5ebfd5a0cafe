#include "player/MpvPlayer.h"

#include "media/PreviewKeyframes.h"

#include "base/FileNames.h"
#include "player/MpvRenderer.h"

#include <mpv/client.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPainter>
#include <QtConcurrent/QtConcurrentRun>
#include <QtGlobal>

#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace korvane {

namespace {

// mpv's exact seek also accepts a picture up to 5 ms before the target. Aiming that much
// later (less a hair, so a picture exactly on the target still counts despite rounding)
// makes it the first picture at or after the target.
constexpr double kSeekTolerance = 0.005 - 1e-6;

// A time code has whole milliseconds: a picture whose time rounds to the one asked for
// counts as at or before it (4.3199999 s shows as, and is found again by, 04.320).
constexpr double kTimeCodeSlack = 0.0005 + 1e-6;

// mpv lands on the first picture at or after where it is sent. Sent this many frames
// before the target, that is the picture on screen at the target (the last one at or
// before it) whenever the frame rate holds; where it does not, the landing is corrected.
constexpr double kSeekLead = 0.9;

// Used for frame steps when the file does not say its frame rate.
constexpr double kFallbackFrameDuration = 1.0 / 25;

// How long currentFrame() waits for a frame mpv has already announced.
constexpr std::chrono::milliseconds kFrameWait(1000);

std::string errorText(int error) {
    return mpv_error_string(error);
}

void setOption(mpv_handle* mpv, const char* name, const QByteArray& value) {
    const int error = mpv_set_option_string(mpv, name, value.constData());
    if (error < 0)
        throw PlayerError("The video player refused its option " + std::string(name) + "=" +
                          value.toStdString() + ": " + errorText(error));
}

std::optional<double> doubleProperty(mpv_handle* mpv, const char* name) {
    double value = 0;
    if (mpv_get_property(mpv, name, MPV_FORMAT_DOUBLE, &value) < 0 || !std::isfinite(value))
        return std::nullopt;
    return value;
}

std::optional<std::int64_t> intProperty(mpv_handle* mpv, const char* name) {
    std::int64_t value = 0;
    if (mpv_get_property(mpv, name, MPV_FORMAT_INT64, &value) < 0)
        return std::nullopt;
    return value;
}

bool flagProperty(mpv_handle* mpv, const char* name) {
    int value = 0;
    return mpv_get_property(mpv, name, MPV_FORMAT_FLAG, &value) >= 0 && value != 0;
}

void setMpvProperty(mpv_handle* mpv, const char* name, mpv_format format, void* value) {
    const int error = mpv_set_property(mpv, name, format, value);
    if (error < 0)
        throw PlayerError("The video player could not set " + std::string(name) + ": " +
                          errorText(error));
}

void setMpvFlag(mpv_handle* mpv, const char* name, bool on) {
    int value = on ? 1 : 0;
    setMpvProperty(mpv, name, MPV_FORMAT_FLAG, &value);
}

// A sound server's socket or an ALSA playback device. Without one mpv tries every output
// in turn on each open before giving up.
bool soundDeviceAvailable() {
    if (qEnvironmentVariableIsSet("PULSE_SERVER"))
        return true;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && (QFileInfo::exists(runtime + QStringLiteral("/pulse/native")) ||
                               QFileInfo::exists(runtime + QStringLiteral("/pipewire-0"))))
        return true;
    return !QDir(QStringLiteral("/dev/snd"))
                .entryList({QStringLiteral("pcmC*p")}, QDir::System)
                .isEmpty();
}

QByteArray chooseAudioOutput(const QString& requested) {
    if (!requested.isEmpty())
        return requested.toUtf8();
    const QByteArray fromEnvironment = qgetenv("KORVANE_AO");
    if (!fromEnvironment.isEmpty())
        return fromEnvironment;
    return soundDeviceAvailable() ? QByteArray() : QByteArrayLiteral("null");
}

// loadfile answers with the id of the playlist entry it made.
std::int64_t entryOf(const mpv_node& result) {
    if (result.format != MPV_FORMAT_NODE_MAP || result.u.list == nullptr)
        return 0;
    const mpv_node_list& map = *result.u.list;
    for (int i = 0; i < map.num; ++i) {
        if (std::strcmp(map.keys[i], "playlist_entry_id") == 0 &&
            map.values[i].format == MPV_FORMAT_INT64)
            return map.values[i].u.int64;
    }
    return 0;
}

// Why a path cannot be opened at all, or empty when it can be tried.
QString unopenableReason(const QString& path) {
    if (path.isEmpty())
        return QStringLiteral("No file given");
    // By the name's own bytes, which QFileInfo cannot carry for names that are not UTF-8.
    const QByteArray name = EncodeFileName(path);
    struct stat status {};
    if (::stat(name.constData(), &status) != 0)
        return path + QStringLiteral(": No such file or directory");
    if (S_ISDIR(status.st_mode))
        return path + QStringLiteral(": Is a directory");
    if (::access(name.constData(), R_OK) != 0)
        return path + QStringLiteral(": Permission denied");
    return {};
}

} // namespace

void MpvPlayer::MpvDeleter::operator()(mpv_handle* mpv) const {
    mpv_terminate_destroy(mpv);
}

MpvPlayer::MpvPlayer(QWidget* parent, const MpvPlayerOptions& options) : MediaPlayer(parent) {
    std::setlocale(LC_NUMERIC, "C"); // see the header
    mpv_.reset(mpv_create());
    if (!mpv_)
        throw PlayerError("The video player could not be started");
    mpv_handle* mpv = mpv_.get();

    setOption(mpv, "config", "no");
    setOption(mpv, "terminal", "no");
    setOption(mpv, "idle", "yes");
    setOption(mpv, "keep-open", "yes");
    setOption(mpv, "pause", "yes");
    setOption(mpv, "hr-seek", "yes");
    setOption(mpv, "hr-seek-demuxer-offset", "1"); // exact seeks in MPEG program streams
    setOption(mpv, "hwdec", "no");
    // The software renderer cannot turn a picture: told to show a file's quarter turn (a
    // phone's display matrix) it aborts the whole process. The renderer turns the
    // pictures itself (onVideoReconfig).
    setOption(mpv, "video-rotate", "no");
    // Frames go to the video output only when due. By default mpv hands over the next
    // one up to 50 ms early, and time-pos, the position the label shows, names it while
    // the one before is still on screen.
    setOption(mpv, "video-timing-offset", "0");
    setOption(mpv, "vo", "libmpv");
    setOption(mpv, "volume", QByteArray::number(kDefaultVolume));
    // Nothing but the file's own picture: it is what a frame capture saves.
    setOption(mpv, "osd-level", "0");
    setOption(mpv, "sub-auto", "no");
    setOption(mpv, "audio-display", "no");
    // No helper scripts, no key bindings, no downloader: only local files are played.
    setOption(mpv, "load-scripts", "no");
    setOption(mpv, "ytdl", "no");
    setOption(mpv, "load-stats-overlay", "no");
    setOption(mpv, "load-osd-console", "no");
    setOption(mpv, "input-default-bindings", "no");
    // A sound device that fails to open must not stop the picture.
    setOption(mpv, "audio-fallback-to-null", "yes");
    const QByteArray audioOutput = chooseAudioOutput(options.audioOutput);
    if (!audioOutput.isEmpty())
        setOption(mpv, "ao", audioOutput);

    const int error = mpv_initialize(mpv);
    if (error < 0)
        throw PlayerError("The video player could not be started: " + errorText(error));

    renderer_ = std::make_unique<MpvRenderer>(mpv, [this] {
        QMetaObject::invokeMethod(
            this, [this] { update(); }, Qt::QueuedConnection);
    });
    mpv_observe_property(mpv, 0, "pause", MPV_FORMAT_FLAG);
    mpv_set_wakeup_callback(mpv, &MpvPlayer::wakeUp, this);

    setAttribute(Qt::WA_OpaquePaintEvent);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

MpvPlayer::~MpvPlayer() {
    // No more calls into this object from mpv's threads, then the renderer before the core.
    mpv_set_wakeup_callback(mpv_.get(), nullptr, nullptr);
    renderer_.reset();
    mpv_.reset();
    releaseHeldFiles(false);
}

void MpvPlayer::releaseHeldFiles(bool keepNewest) {
    const std::size_t keep = keepNewest && !heldFiles_.empty() ? 1 : 0;
    while (heldFiles_.size() > keep) {
        ::close(heldFiles_.front());
        heldFiles_.erase(heldFiles_.begin());
    }
}

void MpvPlayer::wakeUp(void* self) {
    // On one of mpv's threads: only hand over to the GUI thread, once per batch.
    auto* player = static_cast<MpvPlayer*>(self);
    if (!player->drainQueued_.exchange(true))
        QMetaObject::invokeMethod(player, &MpvPlayer::drainEvents, Qt::QueuedConnection);
}

void MpvPlayer::drainEvents() {
    drainQueued_.store(false);
    for (;;) {
        const mpv_event* event = mpv_wait_event(mpv_.get(), 0);
        if (event->event_id == MPV_EVENT_NONE)
            return;
        handleEvent(*event);
    }
}

// Handlers copy what they need out of the event before emitting anything: a slot that
// runs a nested event loop drains again, and that invalidates the event.
void MpvPlayer::handleEvent(const mpv_event& event) {
    switch (event.event_id) {
    case MPV_EVENT_START_FILE:
        startedEntry_ = static_cast<const mpv_event_start_file*>(event.data)->playlist_entry_id;
        if (startedEntry_ == entry_)
            setOpenState(MediaLoading);
        break;
    case MPV_EVENT_FILE_LOADED:
        if (startedEntry_ == entry_ && hasFile())
            setOpenState(MediaOpening);
        break;
    case MPV_EVENT_VIDEO_RECONFIG:
        onVideoReconfig();
        break;
    case MPV_EVENT_PLAYBACK_RESTART:
        onPlaybackRestart();
        break;
    case MPV_EVENT_END_FILE: {
        const auto* end = static_cast<const mpv_event_end_file*>(event.data);
        onEndFile(end->playlist_entry_id, end->reason, end->error);
        break;
    }
    case MPV_EVENT_PROPERTY_CHANGE:
        refreshPlayState(); // "pause": the end of the file pauses by itself
        break;
    default:
        break;
    }
}

void MpvPlayer::onVideoReconfig() {
    if (!hasFile())
        return;
    // The display size: the picture size with the file's pixel aspect applied, not yet
    // turned upright.
    const auto width = intProperty(mpv_.get(), "dwidth");
    const auto height = intProperty(mpv_.get(), "dheight");
    rotation_ = fileRotation();
    if (width && height && *width > 0 && *height > 0)
        renderer_->setFrameSize(QSize(int(*width), int(*height)), rotation_);
    else
        renderer_->setFrameSize(QSize());
    update();
}

void MpvPlayer::onPlaybackRestart() {
    // The first restart of a file means its first picture is up: only then is it open.
    if (openState_ == MediaOpening && startedEntry_ == entry_) {
        const auto playerStart = doubleProperty(mpv_.get(), "demuxer-start-time");
        // Read while mpv opened the file; by its first picture the read is long over.
        const std::optional<double> fileStart =
            fileStart_.isValid() ? fileStart_.result() : std::nullopt;
        clockShift_ = playerStart && fileStart ? *playerStart - *fileStart : 0;
        releaseHeldFiles(false); // mpv holds the file itself now
        setOpenState(MediaOpen);
        refreshPlayState();
        return;
    }
    if (!seekInFlight_)
        return;
    if (queuedSeek_) {
        const Seek next = *std::exchange(queuedSeek_, std::nullopt);
        if (issueSeek(next))
            return;
    }
    if (seekTarget_ && landedPastTarget() && stepBackOnce())
        return;
    seekInFlight_ = false;
    seekTarget_.reset();
    emit seekFinished(currentPosition());
}

// The frame rate did not hold where the seek went (a gap, a changed rate): mpv shows a
// picture after the target. While paused, the picture before it is the one wanted, and
// mpv's own step back finds it whatever the timing. While playing the next picture
// follows anyway.
bool MpvPlayer::landedPastTarget() const {
    if (!mayStepBack_ || !flagProperty(mpv_.get(), "pause"))
        return false;
    const auto landed = doubleProperty(mpv_.get(), "time-pos");
    return landed && *landed + clockShift_ > *seekTarget_ + kTimeCodeSlack;
}

bool MpvPlayer::stepBackOnce() {
    const char* command[] = {"frame-back-step", nullptr};
    const bool sent = mpv_command(mpv_.get(), command) >= 0;
    mayStepBack_ = false;
    return sent;
}

void MpvPlayer::onEndFile(std::int64_t entry, int reason, int error) {
    // A file replaced by setUrl, or stopped by close(), ends too: only the file asked for
    // last counts.
    if (entry == 0 || entry != entry_)
        return;
    const QString failed = url_; // a slot of openStateChanged may open another file
    forgetFile();
    setOpenState(OpenUndefined);
    refreshPlayState();
    if (reason == MPV_END_FILE_REASON_ERROR)
        emit mediaError(failed + QStringLiteral(": ") + QString::fromUtf8(mpv_error_string(error)));
}

void MpvPlayer::forgetFile() {
    entry_ = 0;
    rotation_ = 0;
    seekInFlight_ = false;
    seekTarget_.reset();
    queuedSeek_.reset();
    renderer_->setFrameSize(QSize());
    update();
}

void MpvPlayer::setOpenState(int state) {
    if (state == openState_)
        return;
    openState_ = state;
    emit openStateChanged(state);
}

void MpvPlayer::refreshPlayState() {
    int state = PlayUndefined;
    if (used_)
        state = !isOpen() ? Stopped : flagProperty(mpv_.get(), "pause") ? Paused : Playing;
    if (state == playState_)
        return;
    playState_ = state;
    emit playStateChanged(state);
}

void MpvPlayer::setUrl(const QString& path) {
    const QString reason = unopenableReason(path);
    if (!reason.isEmpty())
        throw PlayerError(reason.toStdString());

    mpv_handle* mpv = mpv_.get();
    setMpvFlag(mpv, "pause", true); // every file opens paused, whatever came before
    // Absolute, so mpv never reads the name as a URL or an option.
    QByteArray file = EncodeFileName(QFileInfo(path).absoluteFilePath());
    int held = -1;
    if (QString::fromUtf8(file).toUtf8() != file) {
        held = ::open(file.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (held < 0)
            throw PlayerError(path.toStdString() + ": " + std::strerror(errno));
        file = "/proc/self/fd/" + QByteArray::number(held);
    }
    const char* command[] = {"loadfile", file.constData(), "replace", nullptr};
    mpv_node result{};
    const int error = mpv_command_ret(mpv, command, &result);
    if (error < 0) {
        if (held >= 0)
            ::close(held);
        throw PlayerError(path.toStdString() + ": " + errorText(error));
    }
    if (held >= 0)
        heldFiles_.push_back(held);
    const std::int64_t entry = entryOf(result);
    mpv_free_node_contents(&result);

    forgetFile();
    entry_ = entry;
    url_ = path;
    clockShift_ = 0;
    // libavformat's start of the file, read off the GUI thread: finding a TS file's
    // streams can take longer than a frame.
    fileStart_ = QtConcurrent::run(FileStartTime, path);
    used_ = true;
    setOpenState(MediaChanging);
    refreshPlayState();
}

void MpvPlayer::close() {
    if (!hasFile() && url_.isEmpty())
        return;
    const char* command[] = {"stop", nullptr};
    mpv_command(mpv_.get(), command);
    forgetFile();
    releaseHeldFiles(false);
    url_.clear();
    setOpenState(OpenUndefined);
    refreshPlayState();
}

void MpvPlayer::play() {
    if (!hasFile())
        return;
    setMpvFlag(mpv_.get(), "pause", false);
    refreshPlayState();
}

void MpvPlayer::pause() {
    if (!hasFile())
        return;
    setMpvFlag(mpv_.get(), "pause", true);
    refreshPlayState();
}

double MpvPlayer::currentPosition() const {
    if (!hasFile())
        return 0;
    if (seekTarget_)
        return *seekTarget_;
    const auto position = doubleProperty(mpv_.get(), "time-pos");
    return position ? std::max(0.0, *position + clockShift_) : 0;
}

void MpvPlayer::setCurrentPosition(double seconds) {
    requestSeek(seconds, Landing::OnScreenAt);
}

void MpvPlayer::showPictureAt(double seconds) {
    requestSeek(seconds, Landing::Picture);
}

void MpvPlayer::requestSeek(double seconds, Landing landing) {
    if (!isOpen())
        return;
    if (!(seconds >= 0)) // also NaN
        seconds = 0;
    seconds = std::min(seconds, duration());
    seekTarget_ = seconds;
    if (seekInFlight_) {
        queuedSeek_ = Seek{seconds, landing};
        return;
    }
    if (!issueSeek(Seek{seconds, landing})) {
        seekTarget_.reset();
        throw PlayerError("The video player could not seek to " + std::to_string(seconds));
    }
}

bool MpvPlayer::issueSeek(const Seek& seek) {
    const double frame = frameDuration();
    // A picture's own time is aimed at directly: a lead of most of a frame would land on
    // the picture before it where the pictures come closer than the nominal rate.
    const double before = seek.landing == Landing::OnScreenAt ? kSeekLead * frame - kTimeCodeSlack
                          : seek.landing == Landing::Picture  ? kTimeCodeSlack
                                                              : frame / 2;
    const double aim = std::max(0.0, seek.seconds - before - clockShift_);
    // Never negative (above): mpv counts a negative absolute time from the end. Sent to
    // the start, it shows the first picture, and there is none before it to go back to.
    mayStepBack_ = seek.landing == Landing::OnScreenAt && aim > 0;
    const QByteArray target = QByteArray::number(aim + kSeekTolerance, 'f', 6);
    const char* command[] = {"seek", target.constData(), "absolute+exact", nullptr};
    seekInFlight_ = mpv_command(mpv_.get(), command) >= 0;
    return seekInFlight_;
}

double MpvPlayer::frameDuration() const {
    if (!hasFile())
        return 0;
    const auto fps = doubleProperty(mpv_.get(), "container-fps");
    return fps && *fps > 0 ? 1.0 / *fps : kFallbackFrameDuration;
}

// Steps are seeks aimed between pictures, so they land on the neighbour even when the
// frame rate is slightly off: forward the first picture after the one shown, back the one
// on screen just before it (both across any gap). From a pending seek (which lands on the
// picture on screen at its target) the neighbour is the picture on screen at target +- one
// frame.
void MpvPlayer::frameStep() {
    if (!isOpen())
        return;
    const double frame = frameDuration();
    if (seekTarget_)
        requestSeek(*seekTarget_ + frame, Landing::OnScreenAt);
    else
        requestSeek(currentPosition() + frame, Landing::NextPicture);
}

void MpvPlayer::frameBackStep() {
    if (!isOpen())
        return;
    const double frame = frameDuration();
    requestSeek(seekTarget_ ? *seekTarget_ - frame : currentPosition() - frame / 2,
                Landing::OnScreenAt);
}

double MpvPlayer::duration() const {
    if (!hasFile())
        return 0;
    const auto duration = doubleProperty(mpv_.get(), "duration");
    return duration ? std::max(0.0, *duration + clockShift_) : 0;
}

QString MpvPlayer::pictureType() const {
    if (!isOpen())
        return QString();
    char* type = nullptr;
    if (mpv_get_property(mpv_.get(), "video-frame-info/picture-type", MPV_FORMAT_STRING, &type) <
            0 ||
        type == nullptr)
        return QString();
    const QString text = QString::fromUtf8(type);
    mpv_free(type);
    return text;
}

int MpvPlayer::fileRotation() const {
    // mpv's own rotation is switched off (see the constructor); the track still tells
    // the file's, in degrees clockwise.
    const auto degrees = intProperty(mpv_.get(), "current-tracks/video/demux-rotation");
    return degrees ? int((*degrees % 360 + 360) % 360 / 90 * 90) : 0;
}

int MpvPlayer::imageWidth() const {
    if (!hasFile())
        return 0;
    return int(intProperty(mpv_.get(), rotation_ % 180 ? "height" : "width").value_or(0));
}

int MpvPlayer::imageHeight() const {
    if (!hasFile())
        return 0;
    return int(intProperty(mpv_.get(), rotation_ % 180 ? "width" : "height").value_or(0));
}

int MpvPlayer::volume() const {
    return int(std::lround(doubleProperty(mpv_.get(), "volume").value_or(0)));
}

void MpvPlayer::setVolume(int volume) {
    double value = std::clamp(volume, 0, 100);
    setMpvProperty(mpv_.get(), "volume", MPV_FORMAT_DOUBLE, &value);
}

bool MpvPlayer::mute() const {
    return flagProperty(mpv_.get(), "mute");
}

void MpvPlayer::setMute(bool mute) {
    setMpvFlag(mpv_.get(), "mute", mute);
}

QRect MpvPlayer::videoArea(QSize picture) const {
    QRect area(QPoint(), picture.scaled(size(), Qt::KeepAspectRatio));
    area.moveCenter(rect().center());
    return area;
}

QImage MpvPlayer::currentFrame() const {
    const QImage picture = renderer_->frame(kFrameWait);
    if (picture.isNull() || !isVisible() || size().isEmpty())
        return picture;
    const QSize shown = videoArea(picture.size()).size();
    if (shown.isEmpty() || shown == picture.size())
        return picture;
    return picture.scaled(shown, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

void MpvPlayer::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    const QImage picture = renderer_->frame();
    if (picture.isNull())
        return;
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(videoArea(picture.size()), picture);
}

} // namespace korvane
