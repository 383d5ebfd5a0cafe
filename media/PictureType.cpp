/*
 * Scans a packet's bytes for the first MPEG-4 or MPEG-1/2 picture start code and maps the
 * coding-type bits behind it to a Picture, keeping no state between calls.
 */
#include "media/PictureType.h"

namespace korvane::libav {

Picture PictureTypeOf(AVCodecID codec, const uint8_t* data, int size) {
    const bool mpeg4 = codec == AV_CODEC_ID_MPEG4;
    const bool mpeg12 = codec == AV_CODEC_ID_MPEG1VIDEO || codec == AV_CODEC_ID_MPEG2VIDEO;
    if (!mpeg4 && !mpeg12)
        return Picture::Unknown;
    // The furthest byte read below is i + 5, so this bound keeps every access inside the packet; a
    // size under 6, zero included, gives Unknown.
    for (int i = 0; i + 5 < size; ++i) {
        if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1)
            continue;
        if (mpeg4 && data[i + 3] == 0xB6) {
            // vop_coding_type: the first two bits after the start code.
            static constexpr Picture kTypes[] = {Picture::I, Picture::P, Picture::B, Picture::S};
            // A byte of 0x40 shifts down to 1, which is P.
            return kTypes[data[i + 4] >> 6];
        }
        if (mpeg12 && data[i + 3] == 0x00) {
            // 10 bits temporal_reference, then 3 bits picture_coding_type.
            switch ((data[i + 5] >> 3) & 7) {
            case 1:
                return Picture::I;
            case 2:
                return Picture::P;
            case 3:
                return Picture::B;
            default:
                return Picture::Unknown;
            }
        }
    }
    return Picture::Unknown;
}

} // namespace korvane::libav
