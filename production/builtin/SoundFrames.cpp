/*
 * Reads compressed sound packets just far enough to count their samples, and rebuilds MP3 frames
 * so that they carry bytes a later frame reads. Counting picks a header reader by codec and
 * answers 0 when the packet gives no usable count. For MP3, the bytes behind each frame's side
 * information are gathered in a rolling tail as packets pass in source order. The end of such a
 * tail is then put behind a frame's own data, or into a silent frame. Both go through one search
 * for a fitting bit rate, and give an empty array when the input does not parse or no rate fits.
 */
#include "production/builtin/SoundFrames.h"

extern "C" {
#include <libavcodec/codec_id.h>
}

#include <algorithm>

namespace korvane::sound {

namespace {

// Reads bits from the highest of each byte down, as these formats store them.
class BitReader {
public:
    explicit BitReader(QByteArrayView data, int fromByte = 0) : data_(data), bit_(fromByte * 8) {}
    bool enough(int bits) const { return bit_ + bits <= int(data_.size()) * 8; }
    unsigned read(int bits) {
        unsigned value = 0;
        for (int i = 0; i < bits; ++i, ++bit_) {
            const int byte = bit_ / 8;
            // Bits past the end read as 0 while the position still moves on, so a short packet
            // gives wrong values but no read outside the data.
            const int bit = byte < data_.size() ? (uint8_t(data_[byte]) >> (7 - bit_ % 8)) & 1 : 0;
            value = (value << 1) | unsigned(bit);
        }
        return value;
    }
    void skip(int bits) { bit_ += bits; }

private:
    QByteArrayView data_;
    int bit_;
};

// The first byte's top five bits choose coding and frame length, its low two how the frames are
// packed. For 0x79, config is 15, a hybrid frame of 960 samples, and the low bits 1 mean two
// frames: 1920 samples.
int opusSamples(QByteArrayView packet) {
    if (packet.isEmpty())
        return 0;
    const auto toc = uint8_t(packet[0]);
    const int config = toc >> 3;
    // A frame's length in 48 kHz samples: SILK 10/20/40/60 ms, hybrid 10/20, CELT 2.5-20.
    static const int kSilk[] = {480, 960, 1920, 2880};
    static const int kCelt[] = {120, 240, 480, 960};
    const int frame = config < 12   ? kSilk[config % 4]
                      : config < 16 ? (config % 2 ? 960 : 480)
                                    : kCelt[config % 4];
    int frames = 1;
    switch (toc & 3) {
    case 0:
        frames = 1;
        break;
    case 1:
    case 2:
        frames = 2;
        break;
    default:
        if (packet.size() < 2)
            return 0;
        // The low six bits hold the count; the two above them are flags.
        frames = uint8_t(packet[1]) & 0x3F;
        break;
    }
    return frames * frame;
}

// The upper half of the third byte codes the block size: 2 to 5 give 576 to 4608, 8 to 15 give 256
// to 32768, each step doubling. Codes 6 and 7 store the size less one in 8 or 16 bits further on.
int flacSamples(QByteArrayView packet) {
    if (packet.size() < 5 || uint8_t(packet[0]) != 0xFF || (uint8_t(packet[1]) & 0xFC) != 0xF8)
        return 0;
    const int code = uint8_t(packet[2]) >> 4;
    if (code == 1)
        return 192;
    if (code >= 2 && code <= 5)
        return 576 << (code - 2);
    if (code >= 8)
        return 256 << (code - 8);
    if (code != 6 && code != 7)
        return 0;
    // The size follows the frame or sample number, coded like UTF-8 in 1 to 7 bytes.
    const auto lead = uint8_t(packet[4]);
    int numberBytes = 1;
    // The leading one bits of the first byte count the bytes: 0xC4 begins with two, so the number
    // takes 2 and the size is read at byte 6.
    if (lead >= 0x80) {
        numberBytes = 0;
        for (int mask = 0x80; lead & mask; mask >>= 1)
            ++numberBytes;
    }
    const int at = 4 + numberBytes;
    if (code == 6)
        return at < packet.size() ? uint8_t(packet[at]) + 1 : 0;
    return at + 1 < packet.size() ? ((uint8_t(packet[at]) << 8) | uint8_t(packet[at + 1])) + 1 : 0;
}

// A packet may hold several sync frames (of 1, 2, 3 or 6 blocks of 256 samples), and
// dependent streams beside the independent one: the first independent stream's count.
int eac3Samples(QByteArrayView packet) {
    int samples = 0;
    // Six bytes cover all the fields read below. The coded length is at least 2 bytes, so the loop
    // always advances.
    for (qsizetype at = 0; at + 6 <= packet.size();) {
        if (uint8_t(packet[at]) != 0x0B || uint8_t(packet[at + 1]) != 0x77)
            return 0;
        BitReader bits(packet.sliced(at), 2);
        const unsigned type = bits.read(2);
        const unsigned substream = bits.read(3);
        const int bytes = 2 * (int(bits.read(11)) + 1);
        const unsigned fscod = bits.read(2);
        static const int kBlocks[] = {1, 2, 3, 6};
        // With fscod 3 the next two bits are a second rate code instead of a block count, and the
        // frame always has six blocks.
        if (type != 1 && substream == 0)
            samples += fscod == 3 ? 1536 : 256 * kBlocks[bits.read(2)];
        at += bytes;
    }
    return samples;
}

struct Mp3Header {
    bool mpeg1 = true;
    bool protectedByCrc = false;
    int bitrateIndex = 0;
    int sampleRate = 0;
    bool padding = false;
    int channels = 2;
};

// Accepts layer III only. Refusing bit rate indexes 0 and 15 keeps later table lookups in range
// and the computed frame size above zero.
std::optional<Mp3Header> parseHeader(QByteArrayView data) {
    if (data.size() < 4 || uint8_t(data[0]) != 0xFF || (uint8_t(data[1]) & 0xE0) != 0xE0)
        return std::nullopt;
    const int version = (uint8_t(data[1]) >> 3) & 3; // 0: 2.5, 2: 2, 3: 1
    const int layer = (uint8_t(data[1]) >> 1) & 3;   // 1: layer III
    if (version == 1 || layer != 1)
        return std::nullopt;
    Mp3Header header;
    header.mpeg1 = version == 3;
    header.protectedByCrc = !(uint8_t(data[1]) & 1);
    header.bitrateIndex = uint8_t(data[2]) >> 4;
    const int rateIndex = (uint8_t(data[2]) >> 2) & 3;
    if (header.bitrateIndex == 0 || header.bitrateIndex == 15 || rateIndex == 3)
        return std::nullopt; // free format, or not a header
    static const int kRates[] = {44100, 48000, 32000};
    header.sampleRate = kRates[rateIndex] >> (version == 3 ? 0 : version == 2 ? 1 : 2);
    header.padding = (uint8_t(data[2]) >> 1) & 1;
    header.channels = (uint8_t(data[3]) >> 6) == 3 ? 1 : 2;
    return header;
}

int kbps(bool mpeg1, int index) {
    static const int kMpeg1[] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
    static const int kMpeg2[] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};
    return mpeg1 ? kMpeg1[index] : kMpeg2[index];
}

// The factor is samples per frame / 8 * 1000, from 1152 or 576 samples. At 128 kbps and 44100 Hz:
// 144000 * 128 / 44100 = 417 rounded down, 418 with padding.
int frameBytes(const Mp3Header& header, int bitrateIndex, bool padding) {
    const int factor = header.mpeg1 ? 144000 : 72000;
    return factor * kbps(header.mpeg1, bitrateIndex) / header.sampleRate + (padding ? 1 : 0);
}

int sideInfoBytes(const Mp3Header& header) {
    if (header.mpeg1)
        return header.channels == 1 ? 17 : 32;
    return header.channels == 1 ? 9 : 17;
}

// MPEG audio's CRC-16 (polynomial 0x8005, from 0xFFFF) over the header's last two bytes
// and the side information.
void updateCrc(QByteArray& frame, int sideInfoEnd) {
    unsigned crc = 0xFFFF;
    const auto feed = [&](uint8_t byte) {
        for (int i = 7; i >= 0; --i) {
            const bool top = ((crc >> 15) ^ (byte >> i)) & 1;
            crc = (crc << 1) & 0xFFFF;
            if (top)
                crc ^= 0x8005;
        }
    };
    feed(uint8_t(frame[2]));
    feed(uint8_t(frame[3]));
    // Bytes 4 and 5 hold the checksum itself and are left out of it.
    for (int i = 6; i < sideInfoEnd; ++i)
        feed(uint8_t(frame[i]));
    frame[4] = char(crc >> 8);
    frame[5] = char(crc & 0xFF);
}

// A frame of the header and side information of `start` (up to sideInfoEnd), its main
// data `own`, and a reservoir that ends with `tail`: at the bit rate that leaves the most
// of it, within what a decoder keeps, and at least `needed`. Empty when none fits.
QByteArray rebuild(QByteArrayView start, const Mp3Header& header, int sideInfoEnd,
                   QByteArrayView own, const QByteArray& tail, int needed, int maxReservoir) {
    int bestIndex = -1;
    bool bestPadding = false;
    int bestLeft = -1;
    // For example, MPEG-1 at 44100 Hz with sideInfoEnd 36, 300 own bytes and a limit of 511: 256
    // kbps with padding makes 836 bytes and leaves 500, while 320 kbps would leave 708, too many.
    for (int index = 1; index <= 14; ++index) {
        for (const bool padding : {false, true}) {
            const int left = frameBytes(header, index, padding) - sideInfoEnd - int(own.size());
            if (left >= needed && left <= maxReservoir && left > bestLeft) {
                bestIndex = index;
                bestPadding = padding;
                bestLeft = left;
            }
        }
    }
    if (bestIndex < 0)
        return QByteArray();
    QByteArray frame(start.data(), sideInfoEnd);
    // The mask keeps the sample rate and private bits and clears bit rate and padding. This must
    // come before the checksum, which covers this byte.
    frame[2] = char((uint8_t(frame[2]) & 0x0D) | (bestIndex << 4) | (bestPadding ? 2 : 0));
    frame.append(own.data(), own.size());
    // The reservoir: the source's bytes, what it lacks of them as zeros before.
    const int have = std::min<int>(bestLeft, int(tail.size()));
    frame.append(QByteArray(bestLeft - have, '\0'));
    // The next frame counts its reservoir backwards from its own start, so the tail's newest bytes
    // must come last.
    frame.append(tail.right(have));
    if (header.protectedByCrc)
        updateCrc(frame, sideInfoEnd);
    return frame;
}

} // namespace

int PacketSamples(int codec, QByteArrayView packet) {
    switch (codec) {
    case AV_CODEC_ID_OPUS:
        return opusSamples(packet);
    case AV_CODEC_ID_FLAC:
        return flacSamples(packet);
    case AV_CODEC_ID_EAC3:
        return eac3Samples(packet);
    default:
        return 0;
    }
}

// The packet must be exactly one frame: a computed size that differs from the packet's is refused.
std::optional<Mp3Frame> ParseMp3Frame(QByteArrayView packet) {
    const std::optional<Mp3Header> header = parseHeader(packet);
    if (!header)
        return std::nullopt;
    Mp3Frame frame;
    frame.mpeg1 = header->mpeg1;
    frame.size = frameBytes(*header, header->bitrateIndex, header->padding);
    frame.sideInfoEnd = 4 + (header->protectedByCrc ? 2 : 0) + sideInfoBytes(*header);
    if (frame.size != packet.size() || frame.sideInfoEnd > frame.size)
        return std::nullopt;
    BitReader bits(packet, 4 + (header->protectedByCrc ? 2 : 0));
    const int granules = header->mpeg1 ? 2 : 1;
    frame.mainDataBegin = int(bits.read(header->mpeg1 ? 9 : 8));
    // The skipped bits bring the reader to the first granule's 12-bit length. In MPEG-1 stereo, 9
    // + 3 + 8 bits and four entries of 12 + 47 fill the 256 bits of side information.
    if (header->mpeg1)
        bits.skip((header->channels == 1 ? 5 : 3) + 4 * header->channels); // private, scfsi
    else
        bits.skip(header->channels == 1 ? 1 : 2);
    int mainBits = 0;
    for (int granule = 0; granule < granules; ++granule) {
        for (int channel = 0; channel < header->channels; ++channel) {
            mainBits += int(bits.read(12));
            bits.skip(header->mpeg1 ? 47 : 51);
        }
    }
    // The lengths are in bits and are rounded up to whole bytes: 2401 bits take 301.
    frame.mainDataBytes = (mainBits + 7) / 8;
    if (frame.leftover() < 0)
        return std::nullopt;
    return frame;
}

void Mp3Reservoir::pass(QByteArrayView packet) {
    const std::optional<Mp3Frame> frame = ParseMp3Frame(packet);
    if (!frame) {
        // Bytes from before an unreadable packet would no longer adjoin those after it, so the
        // tail starts afresh.
        tail_.clear();
        return;
    }
    tail_.append(packet.data() + frame->sideInfoEnd, frame->size - frame->sideInfoEnd);
    // 511 is the furthest back a frame can point, with MPEG-1's 9-bit field.
    if (tail_.size() > 511)
        tail_ = tail_.right(511);
}

// The side information is copied unchanged, so the rebuilt frame still reads its own reservoir
// from whatever frame precedes it. Version and sample rate stay too, and with them its duration.
QByteArray CarryReservoir(QByteArrayView frame, const QByteArray& tail, int needed) {
    const std::optional<Mp3Frame> parsed = ParseMp3Frame(frame);
    const std::optional<Mp3Header> header = parseHeader(frame);
    if (!parsed || !header)
        return QByteArray();
    // The frame's own main data: what its granules read from it, after what they read
    // from the frames before it.
    const int ownBytes = std::max(0, parsed->mainDataBytes - parsed->mainDataBegin);
    return rebuild(frame, *header, parsed->sideInfoEnd, frame.sliced(parsed->sideInfoEnd, ownBytes),
                   tail, needed, parsed->maxReservoir());
}

QByteArray SilentCarrier(QByteArrayView like, const QByteArray& tail, int needed) {
    const std::optional<Mp3Frame> parsed = ParseMp3Frame(like);
    const std::optional<Mp3Header> header = parseHeader(like);
    if (!parsed || !header)
        return QByteArray();
    // Side information of zeros: no reservoir read, granules of no bits, which decode
    // as silence.
    QByteArray start(like.data(), parsed->sideInfoEnd);
    // Clearing starts behind the header and any checksum, which rebuild computes anew.
    std::fill(start.begin() + (header->protectedByCrc ? 6 : 4), start.end(), '\0');
    return rebuild(start, *header, parsed->sideInfoEnd, QByteArrayView(), tail, needed,
                   parsed->maxReservoir());
}

} // namespace korvane::sound
