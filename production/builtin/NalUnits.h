#pragma once

// NAL units of H.264 and HEVC data, framed by start codes or by lengths.

#include <QByteArray>
#include <QByteArrayView>

#include <cstdint>
#include <vector>

extern "C" {
#include <libavcodec/codec_id.h>
}

namespace korvane::builtin {

// H.264 or HEVC: video framed in NAL units.
bool isNalCodec(AVCodecID codec);

// The NAL units of H.264/HEVC data, framed by start codes (nalLength 0) or by a big-endian
// length of nalLength bytes (MP4, Matroska). Stops at a length that overruns the data.
std::vector<QByteArrayView> splitNals(const uint8_t* data, int size, int nalLength);

// The NAL units framed again, by four-byte start codes (nalLength 0) or by lengths of
// nalLength bytes.
QByteArray joinNals(const std::vector<QByteArrayView>& nals, int nalLength);

} // namespace korvane::builtin
