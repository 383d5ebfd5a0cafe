#pragma once

// Start codes and headers of MPEG-1/2 and MPEG-4 part 2 video packets.

#include <QByteArray>

#include <cstdint>
#include <functional>

extern "C" {
#include <libavcodec/codec_id.h>
#include <libavcodec/packet.h>
}

namespace korvane::builtin {

// Whether the packet holds a start code (00 00 01) followed by a byte code accepts.
bool hasStartCode(const AVPacket* packet, const std::function<bool(uint8_t)>& code);

// MPEG-1 or MPEG-2 video.
bool isMpeg12(AVCodecID codec);

// Parameter headers a decoder needs before a picture: the VOL of MPEG-4 part 2, the
// sequence header of MPEG-1/2.
bool carriesHeaders(AVCodecID codec, const AVPacket* packet);

// The headers at the start of a packet, up to its first picture (or GOP) start code.
QByteArray leadingHeaders(AVCodecID codec, const AVPacket* packet);

// Bytes before an MPEG-1/2 packet's picture start code: its sequence and GOP headers.
int picturePrefix(const AVPacket* packet);

// Its leading B-frames are gone, so the GOP no longer refers to the one before it.
void markGopClosed(AVPacket* packet);

} // namespace korvane::builtin
