/*
 * Reads, and in one case rewrites, fields of H.264 headers bit by bit. A NAL unit is first
 * stripped of its emulation prevention bytes, then walked by a BitReader that starts at bit 8,
 * past the header byte. Fields before the wanted one have to be read too, as many vary in length.
 * Slice fields take widths from the SPS, so a caller finds the slice's PPS id first, then the SPS
 * that PPS refers to, and passes its Sps in.
 */
#include "production/builtin/H264Headers.h"

#include <vector>

namespace korvane::h264 {

namespace {

// The payload without its emulation prevention bytes (the 3 of each 00 00 03).
std::vector<uint8_t> unescape(QByteArrayView nal) {
    std::vector<uint8_t> out;
    out.reserve(size_t(nal.size()));
    int zeros = 0;
    for (const char c : nal) {
        const auto byte = uint8_t(c);
        if (zeros >= 2 && byte == 3) {
            // Counting starts afresh after a dropped byte: 00 00 03 00 00 03 01 gives 00 00 00 00
            // 01.
            zeros = 0;
            continue;
        }
        zeros = byte == 0 ? zeros + 1 : 0;
        out.push_back(byte);
    }
    return out;
}

// The reverse of unescape: a 3 goes in before a byte of 0 to 3 that follows two zeros, so that no
// start code appears inside the payload. The byte itself still counts: four zeros become 00 00 03
// 00 00.
QByteArray escape(const std::vector<uint8_t>& payload) {
    QByteArray out;
    out.reserve(qsizetype(payload.size() + payload.size() / 64 + 4));
    int zeros = 0;
    for (const uint8_t byte : payload) {
        if (zeros >= 2 && byte <= 3) {
            out.append(char(3));
            zeros = 0;
        }
        out.append(char(byte));
        zeros = byte == 0 ? zeros + 1 : 0;
    }
    return out;
}

// Reads from the highest bit of each byte down. Past the end it yields zeros and failed() stays
// true, so a caller can read a whole header and check once. It keeps a reference: the data must
// outlive it.
class BitReader {
public:
    explicit BitReader(const std::vector<uint8_t>& data, int bit = 0) : data_(data), bit_(bit) {}

    bool failed() const { return failed_; }
    int position() const { return bit_; }

    unsigned bits(int count) {
        unsigned value = 0;
        for (int i = 0; i < count; ++i)
            value = (value << 1) | bit();
        return value;
    }
    // An Exp-Golomb code: n zeros, a one, then n more bits. 00101 has n = 2 and gives 3 + 1 = 4.
    // More than 31 zeros fail, which keeps the shift within 32 bits.
    unsigned ue() {
        int zeros = 0;
        while (!failed_ && bit() == 0) {
            if (++zeros > 31) {
                failed_ = true;
                return 0;
            }
        }
        return (1u << zeros) - 1 + bits(zeros);
    }
    // Codes 1, 2, 3, 4 stand for 1, -1, 2, -2.
    int se() {
        const unsigned code = ue();
        return code & 1 ? int((code + 1) / 2) : -int(code / 2);
    }

private:
    unsigned bit() {
        if (size_t(bit_) >= data_.size() * 8) {
            failed_ = true;
            return 0;
        }
        const unsigned value = (data_[size_t(bit_ / 8)] >> (7 - bit_ % 8)) & 1;
        ++bit_;
        return value;
    }

    const std::vector<uint8_t>& data_;
    int bit_;
    bool failed_ = false;
};

// Profiles whose SPS has chroma format, bit depths and scaling matrices ahead of the frame
// number's width. With a wrong answer here all later fields would be read from the wrong bits.
bool hasChromaFormat(unsigned profile) {
    switch (profile) {
    case 100:
    case 110:
    case 122:
    case 244:
    case 44:
    case 83:
    case 86:
    case 118:
    case 128:
    case 138:
    case 139:
    case 134:
    case 135:
        return true;
    default:
        return false;
    }
}

// The list's length in bits depends on its values, so the deltas are decoded to be skipped: once
// next is 0 no more are coded. A first delta of -8 makes (8 - 8 + 256) % 256 = 0 and ends the list
// after one code.
void skipScalingList(BitReader& reader, int size) {
    int last = 8, next = 8;
    for (int j = 0; j < size && !reader.failed(); ++j) {
        if (next != 0)
            next = (last + reader.se() + 256) % 256;
        last = next == 0 ? last : next;
    }
}

} // namespace

int NalType(QByteArrayView nal) {
    return nal.isEmpty() ? -1 : uint8_t(nal[0]) & 0x1F;
}

std::optional<Sps> ParseSps(QByteArrayView nal) {
    const std::vector<uint8_t> payload = unescape(nal);
    BitReader reader(payload, 8);
    Sps sps;
    const unsigned profile = reader.bits(8);
    reader.bits(16); // constraint flags, level
    sps.id = int(reader.ue());
    if (hasChromaFormat(profile)) {
        const unsigned chroma = reader.ue();
        if (chroma == 3)
            sps.separateColourPlane = reader.bits(1);
        reader.ue(); // luma bit depth
        reader.ue(); // chroma bit depth
        reader.bits(1);
        if (reader.bits(1)) { // scaling matrices
            for (int i = 0; i < (chroma != 3 ? 8 : 12); ++i) {
                if (reader.bits(1))
                    skipScalingList(reader, i < 6 ? 16 : 64);
            }
        }
    }
    sps.log2MaxFrameNum = int(reader.ue()) + 4;
    sps.pocType = int(reader.ue());
    if (sps.pocType == 0) {
        sps.log2MaxPocLsb = int(reader.ue()) + 4;
    } else if (sps.pocType == 1) {
        reader.bits(1);
        reader.se();
        reader.se();
        const unsigned cycle = reader.ue();
        // The count comes from the file and may be huge in a damaged one; the failure check ends
        // the loop with the data.
        for (unsigned i = 0; i < cycle && !reader.failed(); ++i)
            reader.se();
    }
    sps.referenceFrames = int(reader.ue());
    reader.bits(1);
    reader.ue(); // width
    reader.ue(); // height
    sps.frameMbsOnly = reader.bits(1);
    if (reader.failed() || sps.log2MaxFrameNum > 16 || sps.log2MaxPocLsb > 16)
        return std::nullopt;
    return sps;
}

std::optional<std::pair<int, int>> ParsePpsIds(QByteArrayView nal) {
    const std::vector<uint8_t> payload = unescape(nal.first(std::min<qsizetype>(nal.size(), 16)));
    BitReader reader(payload, 8);
    const int pps = int(reader.ue());
    const int sps = int(reader.ue());
    if (reader.failed())
        return std::nullopt;
    return std::make_pair(pps, sps);
}

// Needs no Sps, since the fields up to the PPS id don't depend on one. Only the start of the slice
// is unescaped, not all its picture data.
int SlicePpsId(QByteArrayView nal) {
    const std::vector<uint8_t> payload = unescape(nal.first(std::min<qsizetype>(nal.size(), 32)));
    BitReader reader(payload, 8);
    reader.ue(); // first macroblock
    reader.ue(); // slice type
    const int pps = int(reader.ue());
    return reader.failed() ? -1 : pps;
}

namespace {

// A slice header read up to and including frame_num, which it returns.
int readToFrameNum(BitReader& reader, const Sps& sps) {
    reader.ue(); // first macroblock
    reader.ue(); // slice type
    reader.ue(); // PPS id
    if (sps.separateColourPlane)
        reader.bits(2);
    return int(reader.bits(sps.log2MaxFrameNum));
}

std::optional<PocField> pocField(const std::vector<uint8_t>& payload, int nalType, const Sps& sps) {
    if (sps.pocType != 0)
        return std::nullopt;
    BitReader reader(payload, 8);
    readToFrameNum(reader, sps);
    // The field flag is in the stream only where the SPS allows fields; the order of the && keeps
    // it from being read otherwise.
    if (!sps.frameMbsOnly && reader.bits(1)) // a field
        reader.bits(1);
    if (nalType == 5)
        reader.ue(); // idr_pic_id
    PocField field;
    field.bit = reader.position();
    field.width = sps.log2MaxPocLsb;
    field.value = int(reader.bits(field.width));
    if (reader.failed())
        return std::nullopt;
    return field;
}

} // namespace

std::optional<PocField> SlicePocLsb(QByteArrayView nal, const Sps& sps) {
    const std::vector<uint8_t> payload = unescape(nal.first(std::min<qsizetype>(nal.size(), 64)));
    return pocField(payload, NalType(nal), sps);
}

int SliceFrameNum(QByteArrayView nal, const Sps& sps) {
    const std::vector<uint8_t> payload = unescape(nal.first(std::min<qsizetype>(nal.size(), 64)));
    BitReader reader(payload, 8);
    const int frameNum = readToFrameNum(reader, sps);
    return reader.failed() ? -1 : frameNum;
}

bool SliceOfField(QByteArrayView nal, const Sps& sps) {
    if (sps.frameMbsOnly)
        return false;
    const std::vector<uint8_t> payload = unescape(nal.first(std::min<qsizetype>(nal.size(), 64)));
    BitReader reader(payload, 8);
    readToFrameNum(reader, sps);
    const bool field = reader.bits(1);
    return field && !reader.failed();
}

QByteArray WithPocLsb(QByteArrayView nal, const Sps& sps, int value) {
    std::vector<uint8_t> payload = unescape(nal);
    const std::optional<PocField> field = pocField(payload, NalType(nal), sps);
    if (!field)
        return QByteArray();
    for (int i = 0; i < field->width; ++i) {
        const int bit = field->bit + i;
        // A field at bit 29 starts in byte 3 with mask 0x80 >> 5 = 0x04. Bits of value above the
        // width are dropped: 18 in 4 bits is written as 2.
        const auto mask = uint8_t(0x80 >> (bit % 8));
        if ((value >> (field->width - 1 - i)) & 1)
            payload[size_t(bit / 8)] |= mask;
        else
            payload[size_t(bit / 8)] &= uint8_t(~mask);
    }
    return escape(payload);
}

} // namespace korvane::h264
