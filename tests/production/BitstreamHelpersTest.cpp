// The built-in engine's byte-level helpers on small hand-made packets: NAL unit framing,
// MPEG-1/2 and MPEG-4 part 2 headers, and the H.264/HEVC header fields it reads.

#include "production/LibavHandles.h"
#include "production/builtin/H264Headers.h"
#include "production/builtin/HevcHeaders.h"
#include "production/builtin/MpegHeaders.h"
#include "production/builtin/NalUnits.h"

#include "support/BitWriter.h"

#include <gtest/gtest.h>

#include <QByteArray>

#include <cstring>
#include <string>
#include <vector>

using namespace korvane;
using namespace korvane::builtin;

namespace {

// Takes ints so that byte values above 0x7F can be listed without a narrowing error; the cast to
// char keeps the low eight bits.
QByteArray bytes(std::initializer_list<int> values) {
    QByteArray out;
    for (int value : values)
        out.append(char(value));
    return out;
}

// A packet holding a copy of data, padded as libavcodec expects.
libav::PacketPtr packetOf(const QByteArray& data) {
    libav::PacketPtr packet = libav::NewPacket();
    // av_new_packet allocates the payload with zeroed padding after it. Any failure gives a null
    // packet, which callers must check before they use its data.
    if (!packet || av_new_packet(packet.get(), int(data.size())) < 0)
        return nullptr;
    if (!data.isEmpty())
        std::memcpy(packet->data, data.constData(), size_t(data.size()));
    return packet;
}

// Copies the views into owned arrays so that results compare by content with the expected lists.
// The buffer behind the views must still be alive when this is called.
std::vector<QByteArray> asArrays(const std::vector<QByteArrayView>& views) {
    std::vector<QByteArray> out;
    for (const QByteArrayView view : views)
        out.emplace_back(view.toByteArray());
    return out;
}

using test::BitWriter;

// A nalLength of 0 means units separated by start codes; 2 or 4 means a big-endian length field of
// that many bytes before each unit.
TEST(NalUnits, SplitTable) {
    struct Case {
        const char* name;
        QByteArray data;
        int nalLength;
        std::vector<QByteArray> expected;
    };
    // The expected units hold neither start codes nor length fields. In 65 09 00 00 00 01 41 the
    // first unit ends after 09, because all three zeros belong to the next start code. Damaged
    // input keeps what came before the damage: after the unit 41, a length of 9 with one byte left
    // ends the list, as does a length field with two of its four bytes. A start code with nothing
    // after it adds no empty unit.
    const std::vector<Case> cases = {
        {"three- and four-byte start codes",
         bytes({0, 0, 1, 0x67, 1, 0, 0, 0, 1, 0x68, 2}),
         0,
         {bytes({0x67, 1}), bytes({0x68, 2})}},
        {"zeros before a start code belong to it",
         bytes({0, 0, 0, 1, 0x65, 9, 0, 0, 0, 1, 0x41}),
         0,
         {bytes({0x65, 9}), bytes({0x41})}},
        {"no start code", bytes({0x65, 1, 2}), 0, {}},
        {"a start code at the very end", bytes({0, 0, 1, 0x65, 0, 0, 1}), 0, {bytes({0x65})}},
        {"four-byte lengths",
         bytes({0, 0, 0, 2, 0x67, 1, 0, 0, 0, 1, 0x68}),
         4,
         {bytes({0x67, 1}), bytes({0x68})}},
        {"two-byte lengths", bytes({0, 3, 0x65, 1, 2}), 2, {bytes({0x65, 1, 2})}},
        {"a zero length is skipped", bytes({0, 0, 0, 0, 0, 0, 0, 1, 0x41}), 4, {bytes({0x41})}},
        {"a length past the end stops",
         bytes({0, 0, 0, 1, 0x41, 0, 0, 0, 9, 0x65}),
         4,
         {bytes({0x41})}},
        {"a truncated length field", bytes({0, 0, 0, 1, 0x41, 0, 0}), 4, {bytes({0x41})}},
        {"empty data", QByteArray(), 4, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto* data = reinterpret_cast<const uint8_t*>(c.data.constData());
        EXPECT_EQ(asArrays(splitNals(data, int(c.data.size()), c.nalLength)), c.expected);
    }
}

TEST(NalUnits, JoinFramesEachUnitAndSplitsBack) {
    const QByteArray sps = bytes({0x67, 0x42, 0, 0x1e});
    const QByteArray slice(300, '\x41'); // longer than one length byte holds
    // The views borrow from sps and slice, so both arrays must outlive the loop below.
    const std::vector<QByteArrayView> nals = {sps, slice};
    struct Case {
        int nalLength;
        QByteArray prefixOfFirst;
        QByteArray prefixOfSecond;
    };
    // The slice's 300 bytes are 1 * 256 + 44, so its length is written 01 2C, with two leading
    // zeros in the four-byte form. With nalLength 0 both units get the four-byte start code, not
    // just the first.
    const std::vector<Case> cases = {
        {0, bytes({0, 0, 0, 1}), bytes({0, 0, 0, 1})},
        {4, bytes({0, 0, 0, 4}), bytes({0, 0, 1, 0x2c})},
        {2, bytes({0, 4}), bytes({1, 0x2c})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.nalLength);
        const QByteArray joined = joinNals(nals, c.nalLength);
        EXPECT_EQ(joined, c.prefixOfFirst + sps + c.prefixOfSecond + slice);
        const auto* data = reinterpret_cast<const uint8_t*>(joined.constData());
        // Splitting with the same nalLength must give back the same units. Neither unit contains a
        // start code of its own, which would break this for nalLength 0.
        EXPECT_EQ(asArrays(splitNals(data, int(joined.size()), c.nalLength)),
                  (std::vector<QByteArray>{sps, slice}));
    }
}

// MPEG-2 and MPEG-4 part 2 also use 00 00 01 start codes, but what follows them is not a NAL unit,
// so they must answer false.
TEST(NalUnits, CodecsFramedInNalUnits) {
    EXPECT_TRUE(isNalCodec(AV_CODEC_ID_H264));
    EXPECT_TRUE(isNalCodec(AV_CODEC_ID_HEVC));
    EXPECT_FALSE(isNalCodec(AV_CODEC_ID_MPEG4));
    EXPECT_FALSE(isNalCodec(AV_CODEC_ID_MPEG2VIDEO));
}

// MPEG-1/2: a sequence header (B3), a GOP header (B8), a picture (00); MPEG-4 part 2: a
// visual object sequence (B0), a VOL (20), a VOP (B6).
const QByteArray kSequence = bytes({0, 0, 1, 0xB3, 0x14, 0x00, 0xF0, 0x13});
const QByteArray kGop = bytes({0, 0, 1, 0xB8, 0x00, 0x08, 0x00, 0x00});
const QByteArray kPicture = bytes({0, 0, 1, 0x00, 0x00, 0x0F, 0xFF, 0xF8});
const QByteArray kVisualSequence = bytes({0, 0, 1, 0xB0, 0xF5});
const QByteArray kVol = bytes({0, 0, 1, 0x20, 0x00, 0x84});
const QByteArray kVop = bytes({0, 0, 1, 0xB6, 0x10, 0x60});

// Three questions about one packet: whether it has its decoding headers, which header bytes stand
// before the picture, and how many bytes precede the picture in MPEG-1/2.
TEST(MpegHeaders, HeadersTable) {
    struct Case {
        const char* name;
        AVCodecID codec;
        QByteArray packet;
        bool carries;
        QByteArray leading;
        int prefix; // MPEG-1/2 only
    };
    // The answers differ on purpose. In the first row the leading headers are the 8-byte sequence
    // header alone, while the prefix also counts the GOP header: 8 + 8 = 16. A GOP header alone
    // has a prefix of 8 but does not count as carrying headers. A sequence header with no picture
    // after it is carried, yet gives no leading bytes and a prefix of 0. The H.264 packet holds
    // just a slice and still answers true.
    const std::vector<Case> cases = {
        {"MPEG-2 keyframe with its headers", AV_CODEC_ID_MPEG2VIDEO, kSequence + kGop + kPicture,
         true, kSequence, int(kSequence.size() + kGop.size())},
        {"MPEG-1 keyframe with a GOP header only", AV_CODEC_ID_MPEG1VIDEO, kGop + kPicture, false,
         QByteArray(), int(kGop.size())},
        {"MPEG-2 picture alone", AV_CODEC_ID_MPEG2VIDEO, kPicture, false, QByteArray(), 0},
        {"MPEG-2 sequence header without a picture", AV_CODEC_ID_MPEG2VIDEO, kSequence, true,
         QByteArray(), 0},
        {"MPEG-4 VOP after its VOL", AV_CODEC_ID_MPEG4, kVisualSequence + kVol + kVop, true,
         kVisualSequence + kVol, 0},
        {"MPEG-4 VOP alone", AV_CODEC_ID_MPEG4, kVop, false, QByteArray(), 0},
        {"H.264 carries its own", AV_CODEC_ID_H264, bytes({0, 0, 1, 0x65}), true, QByteArray(), 0},
        {"a start code cut short", AV_CODEC_ID_MPEG2VIDEO, bytes({0, 0, 1}), false, QByteArray(),
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const libav::PacketPtr packet = packetOf(c.packet);
        ASSERT_TRUE(packet);
        EXPECT_EQ(carriesHeaders(c.codec, packet.get()), c.carries);
        if (c.codec != AV_CODEC_ID_H264) {
            EXPECT_EQ(leadingHeaders(c.codec, packet.get()), c.leading);
        }
        // The prefix is defined by the MPEG-1/2 picture start code, so the MPEG-4 and H.264 rows
        // skip this check.
        if (isMpeg12(c.codec)) {
            EXPECT_EQ(picturePrefix(packet.get()), c.prefix);
        }
    }
}

TEST(MpegHeaders, MarkGopClosedSetsOnlyTheClosedGopBit) {
    struct Case {
        const char* name;
        QByteArray packet;
        QByteArray expected;
    };
    QByteArray closed = kSequence + kGop + kPicture;
    // The flags are the last of the GOP header's 8 bytes, here at index 8 + 7 = 15. Bit 0x40 is
    // closed_gop; the broken_link bit 0x20 below it must stay clear.
    closed[int(kSequence.size()) + 7] = char(0x40);
    QByteArray truncated = kGop.left(7); // its flags byte is missing
    const std::vector<Case> cases = {
        {"open GOP becomes closed", kSequence + kGop + kPicture, closed},
        {"already closed stays so", closed, closed},
        {"no GOP header: unchanged", kSequence + kPicture, kSequence + kPicture},
        {"a GOP header cut short: unchanged", truncated, truncated},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const libav::PacketPtr packet = packetOf(c.packet);
        ASSERT_TRUE(packet);
        markGopClosed(packet.get());
        // The packet is changed in place, so comparing all its bytes also shows that nothing but
        // the flag was touched.
        EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(packet->data), packet->size),
                  c.expected);
    }
}

TEST(MpegHeaders, Mpeg12Codecs) {
    EXPECT_TRUE(isMpeg12(AV_CODEC_ID_MPEG1VIDEO));
    EXPECT_TRUE(isMpeg12(AV_CODEC_ID_MPEG2VIDEO));
    EXPECT_FALSE(isMpeg12(AV_CODEC_ID_MPEG4));
}

// An H.264 SPS of the baseline profile with the fields the engine reads.
QByteArray h264Sps(int id, int log2MaxFrameNum, int pocType, int log2MaxPocLsb, bool frameMbsOnly) {
    BitWriter bits;
    bits.put(0x67, 8); // nal_ref_idc 3, type 7
    // Profile 66 has no chroma format or bit depth fields after the SPS id. A High profile number
    // here would need them written too.
    bits.put(66, 8);   // baseline
    bits.put(0, 8);    // constraint flags
    bits.put(30, 8);   // level
    bits.ue(unsigned(id));
    // The syntax stores this value less 4, so 8 is written as 4. An argument below 4 would wrap
    // around as unsigned.
    bits.ue(unsigned(log2MaxFrameNum - 4));
    bits.ue(unsigned(pocType));
    // Only type 0 has this field, and type 2 adds none. Type 1 needs further offset fields that
    // are not written here, so pass only 0 or 2.
    if (pocType == 0)
        bits.ue(unsigned(log2MaxPocLsb - 4));
    bits.ue(1);     // max_num_ref_frames
    bits.put(0, 1); // gaps_in_frame_num_value_allowed_flag
    bits.ue(19);    // width in macroblocks - 1
    // A map unit is 16 rows in frame-only coding and 32 otherwise, so 14 means 240 rows or 480.
    // The width is 20 * 16 = 320 in both.
    bits.ue(14);    // height in map units - 1
    bits.put(frameMbsOnly ? 1 : 0, 1);
    if (!frameMbsOnly)
        bits.put(0, 1); // mb_adaptive_frame_field_flag
    bits.put(1, 1);     // direct_8x8_inference_flag
    bits.put(0, 1);     // frame_cropping_flag
    bits.put(0, 1);     // vui_parameters_present_flag
    return bits.finished();
}

TEST(H264Headers, SpsTable) {
    struct Case {
        int id, log2MaxFrameNum, pocType, log2MaxPocLsb;
        bool frameMbsOnly;
    };
    // The last row takes the highest SPS id, 31, and the largest field width, 16; the first takes
    // the lowest of both, 0 and 4. The type 2 row's log2MaxPocLsb never reaches the SPS, so it is
    // not compared.
    const std::vector<Case> cases = {
        {0, 4, 0, 4, true},
        {3, 8, 0, 10, true},
        {1, 6, 2, 4, false},
        {31, 16, 0, 16, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "id " << c.id << " poc " << c.pocType);
        const QByteArray nal =
            h264Sps(c.id, c.log2MaxFrameNum, c.pocType, c.log2MaxPocLsb, c.frameMbsOnly);
        EXPECT_EQ(h264::NalType(nal), 7);
        const std::optional<h264::Sps> sps = h264::ParseSps(nal);
        ASSERT_TRUE(sps);
        EXPECT_EQ(sps->id, c.id);
        EXPECT_EQ(sps->log2MaxFrameNum, c.log2MaxFrameNum);
        EXPECT_EQ(sps->pocType, c.pocType);
        if (c.pocType == 0) {
            EXPECT_EQ(sps->log2MaxPocLsb, c.log2MaxPocLsb);
        }
        EXPECT_EQ(sps->frameMbsOnly, c.frameMbsOnly);
    }
    // These two bytes end after the profile, before the SPS id, so there is nothing to return.
    EXPECT_FALSE(h264::ParseSps(bytes({0x67, 66})));
    EXPECT_EQ(h264::NalType(QByteArray()), -1);
}

TEST(H264Headers, PpsAndSliceTable) {
    // The slices below have no field_pic_flag and do have a picture order count, so the members
    // left at their defaults must describe frame-only coding with order count type 0.
    h264::Sps sps;
    sps.log2MaxFrameNum = 5;
    sps.log2MaxPocLsb = 6;
    struct Case {
        int ppsId;
        int frameNum;
        int pocLsb;
        bool idr;
    };
    // Frame numbers take 5 bits and order counts 6, so 31 and 63 in the last row fill their fields
    // with ones.
    const std::vector<Case> cases = {{0, 0, 0, true}, {2, 17, 40, false}, {7, 31, 63, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "pps " << c.ppsId << " frame " << c.frameNum);
        BitWriter pps;
        pps.put(0x68, 8);
        pps.ue(unsigned(c.ppsId));
        pps.ue(1); // the SPS it refers to
        const auto ids = h264::ParsePpsIds(pps.finished());
        ASSERT_TRUE(ids);
        EXPECT_EQ(ids->first, c.ppsId);
        EXPECT_EQ(ids->second, 1);

        BitWriter slice;
        // 0x65 is an IDR slice (type 5) and 0x41 a non-IDR one (type 1). Only the IDR slice has
        // idr_pic_id before the order count, so a reader must go by the type to find the right
        // bit.
        slice.put(c.idr ? 0x65 : 0x41, 8);
        slice.ue(0);             // first_mb_in_slice
        slice.ue(c.idr ? 7 : 5); // slice_type: I or P, all of the picture
        slice.ue(unsigned(c.ppsId));
        // Fixed-width field whose size only the SPS tells; reading it with another width would
        // shift everything after it.
        slice.put(unsigned(c.frameNum), sps.log2MaxFrameNum);
        if (c.idr)
            slice.ue(0); // idr_pic_id
        slice.put(unsigned(c.pocLsb), sps.log2MaxPocLsb);
        const QByteArray nal = slice.finished();
        EXPECT_EQ(h264::SlicePpsId(nal), c.ppsId);
        EXPECT_EQ(h264::SliceFrameNum(nal, sps), c.frameNum);
        EXPECT_FALSE(h264::SliceOfField(nal, sps));
        const std::optional<h264::PocField> poc = h264::SlicePocLsb(nal, sps);
        ASSERT_TRUE(poc);
        EXPECT_EQ(poc->value, c.pocLsb);
        EXPECT_EQ(poc->width, sps.log2MaxPocLsb);
        // 9 fits the 6-bit field and differs from the order count in each row, so a rewrite that
        // did nothing would show. The frame number before it must survive.
        const QByteArray rewritten = h264::WithPocLsb(nal, sps, 9);
        const std::optional<h264::PocField> again = h264::SlicePocLsb(rewritten, sps);
        ASSERT_TRUE(again);
        EXPECT_EQ(again->value, 9);
        EXPECT_EQ(h264::SliceFrameNum(rewritten, sps), c.frameNum);
    }
    EXPECT_EQ(h264::SlicePpsId(bytes({0x41})), -1);
}

TEST(HevcHeaders, NalTypesAndConfigurationRecord) {
    struct Case {
        QByteArray nal;
        int type;
        bool parameterSet;
    };
    // The type is the six bits after the top bit of the first byte: 0x26 >> 1 is 19. The header is
    // two bytes long, so a single byte gives -1, which is not a parameter set either.
    const std::vector<Case> cases = {
        {bytes({0x40, 0x01}), hevc::kVps, true},
        {bytes({0x42, 0x01}), hevc::kSps, true},
        {bytes({0x44, 0x01}), hevc::kPps, true},
        {bytes({0x2A, 0x01}), hevc::kCra, false},
        {bytes({0x26, 0x01}), 19, false}, // IDR_W_RADL
        {bytes({0x40}), -1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        EXPECT_EQ(hevc::NalTypeOf(c.nal), c.type);
        EXPECT_EQ(hevc::IsParameterSet(c.type), c.parameterSet);
    }

    const QByteArray vps = bytes({0x40, 0x01, 0x0C});
    const QByteArray sps = bytes({0x42, 0x01, 0x01, 0x02});
    // The record's fixed part is 22 bytes, followed by the number of arrays.
    QByteArray record(22, '\0');
    record[0] = 1;
    record[21] = char(0x03); // four-byte lengths
    record.append(char(2));  // two arrays
    for (const QByteArray& set : {vps, sps}) {
        record.append(char(hevc::NalTypeOf(set)));
        // One unit in this array, then its length in two bytes. The high byte is fixed at 0, so a
        // set must stay under 256 bytes.
        record.append(bytes({0, 1, 0, int(set.size())}));
        record.append(set);
    }
    EXPECT_EQ(hevc::ConfigurationParameterSets(record), (std::vector<QByteArray>{vps, sps}));
    // The second set's length runs past the record.
    const QByteArray cut = record.left(record.size() - 1);
    // The 4-byte SPS now has 3 bytes left. The whole record is then refused: the intact VPS before
    // it is not returned either.
    EXPECT_TRUE(hevc::ConfigurationParameterSets(cut).empty());

    const QByteArray cra = bytes({0x2A, 0x01, 0xAF});
    // The type sits in the first byte, so turning a CRA into a broken link picture leaves the rest
    // as it was. A unit of another type, such as the VPS, comes back unchanged.
    EXPECT_EQ(hevc::NalTypeOf(hevc::AsBrokenLink(cra)), hevc::kBlaWithLeading);
    EXPECT_EQ(hevc::AsBrokenLink(cra).mid(1), cra.mid(1));
    EXPECT_EQ(hevc::AsBrokenLink(vps), vps);
}

} // namespace
