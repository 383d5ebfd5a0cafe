/*
 * Converts H.264/HEVC data between its two framings: splitNals cuts a buffer into views without
 * the framing, and joinNals copies such views into a new buffer with the framing asked for. The
 * views point into the caller's buffer, which has to outlive them.
 */
#include "production/builtin/NalUnits.h"

#include <cstring>

namespace korvane::builtin {

bool isNalCodec(AVCodecID codec) {
    return codec == AV_CODEC_ID_H264 || codec == AV_CODEC_ID_HEVC;
}

std::vector<QByteArrayView> splitNals(const uint8_t* data, int size, int nalLength) {
    std::vector<QByteArrayView> nals;
    const auto* bytes = reinterpret_cast<const char*>(data);
    if (nalLength > 0) {
        for (int at = 0; at + nalLength <= size;) {
            uint32_t length = 0;
            for (int i = 0; i < nalLength; ++i)
                length = (length << 8) | data[at + i];
            at += nalLength;
            // The loop condition left room for the length field, so size - at cannot be negative
            // and the cast is exact.
            if (length > uint32_t(size - at))
                break;
            if (length > 0)
                nals.emplace_back(bytes + at, qsizetype(length));
            at += int(length);
        }
        return nals;
    }
    int start = -1;
    for (int i = 0; i + 2 < size; ++i) {
        // Coded data holds few zero bytes (a start code's pattern is escaped inside a NAL
        // unit): jump from one to the next instead of looking at every byte.
        const auto* zero =
            static_cast<const uint8_t*>(std::memchr(data + i, 0, size_t(size - 2 - i)));
        if (!zero)
            break;
        i = int(zero - data);
        if (data[i + 1] != 0 || data[i + 2] != 1)
            continue;
        if (start >= 0) {
            int end = i;
            // With 00 00 00 01 at offsets 10 to 13 the match is at 11; end steps back to 10 and
            // the next unit starts at 14.
            while (end > start && data[end - 1] == 0) // a four-byte start code's zero
                --end;
            if (end > start)
                nals.emplace_back(bytes + start, end - start);
        }
        start = i + 3;
        i += 2;
    }
    // No start code follows the last unit, so it runs to the end of the data, trailing zeros
    // included.
    if (start >= 0 && start < size)
        nals.emplace_back(bytes + start, size - start);
    return nals;
}

QByteArray joinNals(const std::vector<QByteArrayView>& nals, int nalLength) {
    QByteArray out;
    for (const QByteArrayView nal : nals) {
        if (nalLength > 0) {
            // Highest byte first: a size of 300 with nalLength 2 gives 01 2C.
            for (int i = nalLength - 1; i >= 0; --i)
                out.append(char((uint64_t(nal.size()) >> (8 * i)) & 0xFF));
        } else {
            // The explicit count is needed because the literal begins with a zero byte, which
            // would end a C string.
            out.append("\0\0\0\1", 4);
        }
        out.append(nal.data(), nal.size());
    }
    return out;
}

} // namespace korvane::builtin
