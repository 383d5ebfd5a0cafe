#pragma once

// The coding type of a picture, read from a few header bits of its packet (MPEG-1/2 and
// MPEG-4 part 2 video), without decoding. Shared by the keyframe index and the cutter
// (not a public interface: it takes libav types).

#include <cstdint>

extern "C" {
#include <libavcodec/codec_id.h>
}

namespace korvane::libav {

enum class Picture { Unknown, I, P, B, S };

// Unknown for other codecs and for packets without a picture header.
Picture PictureTypeOf(AVCodecID codec, const uint8_t* data, int size);

} // namespace korvane::libav
