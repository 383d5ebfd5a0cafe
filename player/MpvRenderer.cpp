#include "player/MpvRenderer.h"

#include "player/MediaPlayer.h"

#include <mpv/render.h>

#include <QTransform>
#include <QtGlobal>

#include <cstdlib>
#include <utility>

namespace korvane {

namespace {

// mpv's software renderer is fastest with rows and buffer on 64-byte boundaries.
constexpr int kAlignment = 64;

// "bgr0" is 0xXXRRGGBB as a little-endian word: Qt's RGB32 once the X byte (garbage)
// is set to 0xff.
constexpr const char* kPixelFormat = Q_BYTE_ORDER == Q_LITTLE_ENDIAN ? "bgr0" : "0rgb";

// Where frames go while there is no size to draw them at.
constexpr QSize kScratchSize(16, 16);

} // namespace

void MpvRenderer::ContextDeleter::operator()(mpv_render_context* context) const {
    mpv_render_context_free(context);
}

MpvRenderer::MpvRenderer(mpv_handle* mpv, std::function<void()> onFrame)
    : onFrame_(std::move(onFrame)) {
    mpv_render_param params[] = {
        {MPV_RENDER_PARAM_API_TYPE, const_cast<char*>(MPV_RENDER_API_TYPE_SW)},
        {MPV_RENDER_PARAM_INVALID, nullptr},
    };
    mpv_render_context* context = nullptr;
    const int error = mpv_render_context_create(&context, mpv, params);
    if (error < 0)
        throw PlayerError(std::string("The video renderer could not be started: ") +
                          mpv_error_string(error));
    context_.reset(context);
    mpv_render_context_set_update_callback(context_.get(), &MpvRenderer::onUpdate, this);
    thread_ = std::thread([this] { run(); });
}

MpvRenderer::~MpvRenderer() {
    {
        std::lock_guard lock(mutex_);
        quit_ = true;
    }
    changed_.notify_all();
    thread_.join();
    // Only one mpv_render_* call at a time: the thread is gone, so these are safe.
    mpv_render_context_set_update_callback(context_.get(), nullptr, nullptr);
    context_.reset();
}

void MpvRenderer::onUpdate(void* self) {
    // Called on one of mpv's threads; no mpv call allowed here.
    auto* renderer = static_cast<MpvRenderer*>(self);
    {
        std::lock_guard lock(renderer->mutex_);
        ++renderer->requested_;
    }
    renderer->changed_.notify_all();
}

void MpvRenderer::setFrameSize(QSize size, int rotation) {
    {
        std::lock_guard lock(mutex_);
        size_ = size;
        rotation_ = (rotation % 360 + 360) % 360 / 90 * 90;
        ++generation_;
        if (size.isEmpty()) {
            frame_ = QImage();
        } else {
            redraw_ = true;
            ++requested_;
        }
    }
    changed_.notify_all();
}

QImage MpvRenderer::frame(std::chrono::milliseconds wait) const {
    std::unique_lock lock(mutex_);
    const std::uint64_t announced = requested_;
    changed_.wait_for(lock, wait, [&] { return quit_ || handled_ >= announced; });
    return frame_;
}

void MpvRenderer::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [&] { return quit_ || handled_ != requested_; });
        if (quit_)
            return;
        const std::uint64_t upTo = requested_;
        const bool redraw = std::exchange(redraw_, false);
        const QSize size = size_;
        const int rotation = rotation_;
        const std::uint64_t generation = generation_;
        lock.unlock();

        QImage picture;
        const bool newFrame = mpv_render_context_update(context_.get()) & MPV_RENDER_UPDATE_FRAME;
        if (newFrame || redraw)
            picture = draw(size, rotation);

        lock.lock();
        const bool keep = !picture.isNull() && generation == generation_;
        if (keep)
            frame_ = picture;
        handled_ = upTo;
        changed_.notify_all();
        if (keep) {
            lock.unlock();
            onFrame_();
            lock.lock();
        }
    }
}

QImage MpvRenderer::draw(QSize size, int rotation) {
    const bool wanted = !size.isEmpty();
    if (!wanted)
        size = kScratchSize;
    const std::size_t stride =
        (std::size_t(size.width()) * 4 + kAlignment - 1) & ~std::size_t(kAlignment - 1);
    void* pixels = std::aligned_alloc(kAlignment, stride * std::size_t(size.height()));
    if (pixels == nullptr)
        return {};
    // The image owns the buffer from here on.
    QImage image(
        static_cast<uchar*>(pixels), size.width(), size.height(), qsizetype(stride),
        QImage::Format_RGB32, [](void* buffer) { std::free(buffer); }, pixels);

    int sizeParam[2] = {size.width(), size.height()};
    std::size_t strideParam = stride;
    mpv_render_param params[] = {
        {MPV_RENDER_PARAM_SW_SIZE, sizeParam},
        {MPV_RENDER_PARAM_SW_FORMAT, const_cast<char*>(kPixelFormat)},
        {MPV_RENDER_PARAM_SW_STRIDE, &strideParam},
        {MPV_RENDER_PARAM_SW_POINTER, pixels},
        {MPV_RENDER_PARAM_INVALID, nullptr},
    };
    if (mpv_render_context_render(context_.get(), params) < 0 || !wanted)
        return {};

    // Without this, anything that honours alpha (a saved grab, say) comes out transparent.
    auto* row = static_cast<uchar*>(pixels);
    for (int y = 0; y < size.height(); ++y, row += stride) {
        auto* pixel = reinterpret_cast<quint32*>(row);
        for (int x = 0; x < size.width(); ++x)
            pixel[x] |= 0xff000000u;
    }
    if (rotation == 0)
        return image;
    // Quarter turns move pixels without resampling.
    return image.transformed(QTransform().rotate(rotation));
}

} // namespace korvane
