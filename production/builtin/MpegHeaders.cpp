/*
 * Finds MPEG start codes by scanning a packet for 00 00 01 and judging the byte after it. No state
 * is kept between calls. markGopClosed alone changes the packet, in place, so its caller must hold
 * data it may write to.
 */
#include "production/builtin/MpegHeaders.h"

namespace korvane::builtin {

bool hasStartCode(const AVPacket* packet, const std::function<bool(uint8_t)>& code) {
    const uint8_t* data = packet->data;
    for (int i = 0; i + 3 < packet->size; ++i) {
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1 && code(data[i + 3]))
            return true;
    }
    return false;
}

bool isMpeg12(AVCodecID codec) {
    return codec == AV_CODEC_ID_MPEG1VIDEO || codec == AV_CODEC_ID_MPEG2VIDEO;
}

bool carriesHeaders(AVCodecID codec, const AVPacket* packet) {
    if (codec == AV_CODEC_ID_MPEG4)
        return hasStartCode(packet, [](uint8_t code) { return code >= 0x20 && code <= 0x2F; });
    if (isMpeg12(codec))
        return hasStartCode(packet, [](uint8_t code) { return code == 0xB3; });
    return true;
}

QByteArray leadingHeaders(AVCodecID codec, const AVPacket* packet) {
    const uint8_t* data = packet->data;
    for (int i = 0; i + 3 < packet->size; ++i) {
        if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1)
            continue;
        const uint8_t code = data[i + 3];
        // B3 begins a group of pictures in MPEG-4 but the sequence header in MPEG-1/2, where it
        // must not end the headers.
        const bool picture = codec == AV_CODEC_ID_MPEG4 ? (code == 0xB3 || code == 0xB6)
                                                        : (code == 0xB8 || code == 0x00);
        if (picture)
            return QByteArray(reinterpret_cast<const char*>(data), i);
    }
    return QByteArray();
}

int picturePrefix(const AVPacket* packet) {
    const uint8_t* data = packet->data;
    for (int i = 0; i + 3 < packet->size; ++i) {
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1 && data[i + 3] == 0x00)
            return i;
    }
    // 0 stands both for a picture code at the very start and for none found.
    return 0;
}

void markGopClosed(AVPacket* packet) {
    uint8_t* data = packet->data;
    for (int i = 0; i + 7 < packet->size; ++i) {
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1 && data[i + 3] == 0xB8) {
            // Bytes i + 4 to i + 6 hold 24 of those bits and the top bit of i + 7 the last, so the
            // flag is the next bit, 0x40.
            data[i + 7] |= 0x40; // closed_gop, after the 25 bits of time code
            return;
        }
    }
}

} // namespace korvane::builtin
