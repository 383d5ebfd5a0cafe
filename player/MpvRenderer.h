#pragma once

// Draws an mpv core's video into memory with mpv's software renderer, on a thread of its
// own, and hands out the latest picture. mpv's video output waits for each new frame to be
// drawn before the core goes on, so drawing must never wait for the thread that calls the
// rest of the client API (the GUI thread here): that thread may itself be waiting for the
// core.

#include <QImage>
#include <QSize>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

struct mpv_handle;
struct mpv_render_context;

namespace korvane {

class MpvRenderer {
public:
    // Must be made before the core loads its first file, or the core gets no video
    // output. onFrame is called on the render thread whenever a new picture is kept.
    // Raises PlayerError when mpv refuses the render context.
    MpvRenderer(mpv_handle* mpv, std::function<void()> onFrame);
    // Stops the thread and frees the render context; the core must still exist.
    ~MpvRenderer();
    MpvRenderer(const MpvRenderer&) = delete;
    MpvRenderer& operator=(const MpvRenderer&) = delete;

    // Size to draw pictures at, as the file stores them, and the quarter turns (degrees
    // clockwise: 0, 90, 180, 270) that set them upright before they are kept: mpv's
    // software renderer cannot turn a picture itself. An empty size forgets the picture
    // kept and drops new ones (frames are still taken from mpv, so its video output never
    // waits); a valid size draws the current frame again at that size.
    void setFrameSize(QSize size, int rotation = 0);

    // The latest picture kept, or a null image. When a frame has been announced but not
    // drawn yet, waits up to `wait` for it, so that a caller who has just been told a
    // seek landed gets that picture and not the one before.
    QImage frame(std::chrono::milliseconds wait = std::chrono::milliseconds(0)) const;

private:
    struct ContextDeleter {
        void operator()(mpv_render_context* context) const;
    };

    static void onUpdate(void* self);
    void run();
    QImage draw(QSize size, int rotation);

    std::unique_ptr<mpv_render_context, ContextDeleter> context_;
    std::function<void()> onFrame_;

    // Shared with the render thread and mpv's update callback, under mutex_.
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::uint64_t requested_ = 0; // update callbacks and redraws asked for so far
    std::uint64_t handled_ = 0;   // how many of them the thread has dealt with
    bool redraw_ = false;         // draw even when mpv has no new frame
    bool quit_ = false;
    QSize size_;
    int rotation_ = 0;
    std::uint64_t generation_ = 0; // bumped by setFrameSize: older drawings are dropped
    QImage frame_;

    std::thread thread_; // last: starts once everything above exists
};

} // namespace korvane
