#pragma once

// Owning handles for the libav objects the built-in engine uses (not a public interface).

#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

namespace korvane::libav {

struct PacketFree {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct FrameFree {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct CodecContextFree {
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};

using PacketPtr = std::unique_ptr<AVPacket, PacketFree>;
using FramePtr = std::shared_ptr<AVFrame>; // one decoded picture may fill several frame times
using CodecContextPtr = std::unique_ptr<AVCodecContext, CodecContextFree>;

inline PacketPtr NewPacket() {
    return PacketPtr(av_packet_alloc());
}
// A new reference to the same data; null when out of memory.
inline PacketPtr RefPacket(const AVPacket* source) {
    return PacketPtr(av_packet_clone(source));
}
inline FramePtr RefFrame(const AVFrame* source) {
    return FramePtr(av_frame_clone(source), FrameFree{});
}

} // namespace korvane::libav
