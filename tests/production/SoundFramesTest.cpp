// The sound frame headers the built-in engine reads: how long a packet plays, and MP3
// frames rewritten to carry the bit reservoir across a seam.

#include "production/builtin/SoundFrames.h"

#include "support/BitWriter.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/codec_id.h>
}

#include <string>
#include <vector>

using namespace korvane;

namespace {

using test::BitWriter;

QByteArray bytesOf(std::initializer_list<int> values) {
    QByteArray bytes;
    for (const int value : values)
        bytes.append(char(value));
    return bytes;
}

// An E-AC-3 sync frame of `blocks` blocks (1, 2, 3 or 6) at 48 kHz, of stream type `type`
// (0 independent, 1 dependent), padded to its size.
QByteArray eac3Frame(int blocks, int type = 0) {
    const int code = blocks == 6 ? 3 : blocks - 1;
    const int words = 16;
    BitWriter bits;
    bits.put(0x0B77, 16);
    bits.put(unsigned(type), 2);
    bits.put(0, 3);                    // substream
    bits.put(unsigned(words - 1), 11); // frame size in 16-bit words, less one
    bits.put(0, 2);                    // 48 kHz
    bits.put(unsigned(code), 2);       // blocks
    QByteArray frame = bits.bytes();
    frame.append(QByteArray(2 * words - frame.size(), '\0'));
    return frame;
}

TEST(SoundPacketSamples, ReadsTheFrameHeadersOfCodecsWhoseFramesVary) {
    struct Case {
        std::string name;
        AVCodecID codec;
        QByteArray packet;
        int samples;
    };
    const std::vector<Case> cases = {
        // Opus: the TOC byte's configuration gives a frame's length, its code the count.
        {"Opus CELT 20 ms", AV_CODEC_ID_OPUS, bytesOf({0xF8, 0x00}), 960},
        {"Opus CELT 2.5 ms", AV_CODEC_ID_OPUS, bytesOf({0x80, 0x00}), 120},
        {"Opus two CELT 10 ms frames", AV_CODEC_ID_OPUS, bytesOf({0xF1, 0x00}), 960},
        {"Opus hybrid 10 ms", AV_CODEC_ID_OPUS, bytesOf({0x60}), 480},
        {"Opus three SILK 60 ms frames", AV_CODEC_ID_OPUS, bytesOf({0x1B, 0x03}), 3 * 2880},
        {"Opus code 3 without its count", AV_CODEC_ID_OPUS, bytesOf({0x1B}), 0},
        // FLAC: the block size code, or a size of 8 or 16 bits after the coded number.
        {"FLAC 4608", AV_CODEC_ID_FLAC, bytesOf({0xFF, 0xF8, 0x59, 0x08, 0x00, 0x00}), 4608},
        {"FLAC 4096", AV_CODEC_ID_FLAC, bytesOf({0xFF, 0xF8, 0xC9, 0x08, 0x00, 0x00}), 4096},
        {"FLAC 192", AV_CODEC_ID_FLAC, bytesOf({0xFF, 0xF8, 0x19, 0x08, 0x00, 0x00}), 192},
        {"FLAC 8-bit size", AV_CODEC_ID_FLAC, bytesOf({0xFF, 0xF8, 0x69, 0x08, 0x00, 0xFF}), 256},
        {"FLAC 16-bit size", AV_CODEC_ID_FLAC, bytesOf({0xFF, 0xF8, 0x79, 0x08, 0x00, 0x12, 0x33}),
         0x1234},
        {"FLAC size after a two-byte number", AV_CODEC_ID_FLAC,
         bytesOf({0xFF, 0xF8, 0x69, 0x08, 0xC2, 0x80, 0x3F}), 64},
        {"FLAC without a sync code", AV_CODEC_ID_FLAC, bytesOf({0x00, 0xF8, 0x59, 0x08, 0x00}), 0},
        // E-AC-3: blocks of 256 samples, summed over the independent stream's frames.
        {"E-AC-3 one block", AV_CODEC_ID_EAC3, eac3Frame(1), 256},
        {"E-AC-3 three blocks", AV_CODEC_ID_EAC3, eac3Frame(3), 768},
        {"E-AC-3 six blocks", AV_CODEC_ID_EAC3, eac3Frame(6), 1536},
        {"E-AC-3 two frames and a dependent one", AV_CODEC_ID_EAC3,
         eac3Frame(2) + eac3Frame(6, 1) + eac3Frame(2), 1024},
        {"E-AC-3 damaged", AV_CODEC_ID_EAC3, eac3Frame(3) + bytesOf({0x12, 0x34, 0, 0, 0, 0}), 0},
        // Others are left to their fixed frame or their size.
        {"AAC", AV_CODEC_ID_AAC, bytesOf({0xFF, 0xF1, 0x50, 0x80}), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(sound::PacketSamples(c.codec, c.packet), c.samples);
    }
}

// An MPEG-1 layer III frame, mono, 44.1 kHz, at a bit rate index: main_data_begin and
// each granule's part2_3_length as given, its main data counting up from `fill`.
QByteArray mp3Frame(int bitrateIndex, int mainDataBegin, int granule0Bits, int granule1Bits,
                    int fill = 0) {
    BitWriter bits;
    bits.put(0xFFFB, 16); // MPEG-1 layer III, no CRC
    bits.put(unsigned(bitrateIndex), 4);
    bits.put(0, 2);    // 44.1 kHz
    bits.put(0, 2);    // no padding, private
    bits.put(0xC0, 8); // mono
    bits.put(unsigned(mainDataBegin), 9);
    bits.put(0, 5 + 4); // private bits, scfsi
    for (const int part : {granule0Bits, granule1Bits}) {
        bits.put(unsigned(part), 12);
        bits.put(0, 47);
    }
    QByteArray frame = bits.bytes();
    static const int kKbps[] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
    const int size = 144000 * kKbps[bitrateIndex] / 44100;
    for (int i = 0; frame.size() < size; ++i)
        frame.append(char(fill + i));
    return frame;
}

TEST(Mp3Frames, TellWhatTheirGranulesReadFromTheReservoir) {
    const QByteArray frame = mp3Frame(9, 100, 800, 1200); // 128 kb/s: 417 bytes
    const std::optional<sound::Mp3Frame> parsed = sound::ParseMp3Frame(frame);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->size, 417);
    EXPECT_EQ(parsed->sideInfoEnd, 4 + 17);
    EXPECT_EQ(parsed->mainDataBegin, 100);
    EXPECT_EQ(parsed->mainDataBytes, 250);
    // 396 bytes of main data in the frame, 150 of them its own.
    EXPECT_EQ(parsed->leftover(), 246);
    // Not one whole frame: cut short, two frames, another layer.
    EXPECT_FALSE(sound::ParseMp3Frame(frame.left(300)).has_value());
    EXPECT_FALSE(sound::ParseMp3Frame(frame + frame).has_value());
    QByteArray layer2 = frame;
    layer2[1] = char(0xFD);
    EXPECT_FALSE(sound::ParseMp3Frame(layer2).has_value());
}

TEST(Mp3Frames, TheReservoirKeepsTheLastMainDataBytesOfTheFramesPassed) {
    sound::Mp3Reservoir reservoir;
    const QByteArray a = mp3Frame(9, 0, 800, 800, 1);
    const QByteArray b = mp3Frame(9, 0, 800, 800, 2);
    reservoir.pass(a);
    EXPECT_EQ(reservoir.tail(), a.mid(21));
    reservoir.pass(b);
    EXPECT_EQ(reservoir.tail(), (a.mid(21) + b.mid(21)).right(511));
    // Something else breaks the chain: what came before it is no use.
    reservoir.pass(bytesOf({1, 2, 3}));
    EXPECT_TRUE(reservoir.tail().isEmpty());
}

TEST(Mp3Frames, ACarrierKeepsItsOwnSoundAndEndsWithTheReservoirAsked) {
    QByteArray tail;
    for (int i = 0; i < 511; ++i)
        tail.append(char(0x80 + i % 97));
    const QByteArray frame = mp3Frame(9, 100, 800, 1200);
    struct Case {
        std::string name;
        QByteArray made;
        int ownBytes;
        int needed;
    };
    const std::vector<Case> cases = {
        {"the last frame before a seam, more than its own leftover",
         sound::CarryReservoir(frame, tail, 300), 150, 300},
        {"the same, less than its leftover", sound::CarryReservoir(frame, tail, 10), 150, 10},
        {"a silent first frame", sound::SilentCarrier(frame, tail, 0), 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<sound::Mp3Frame> made = sound::ParseMp3Frame(c.made);
        ASSERT_TRUE(made.has_value());
        // The same kind of frame: a rate, channels and length of its own header.
        EXPECT_EQ(c.made.at(1), frame.at(1));
        EXPECT_EQ(uint8_t(c.made.at(2)) & 0x0C, uint8_t(frame.at(2)) & 0x0C);
        EXPECT_EQ(c.made.at(3), frame.at(3));
        EXPECT_EQ(made->mainDataBegin, c.ownBytes ? 100 : 0);
        EXPECT_EQ(made->mainDataBytes, c.ownBytes ? 250 : 0);
        EXPECT_EQ(c.made.mid(21, c.ownBytes), frame.mid(21, c.ownBytes));
        // What it leaves: within what a decoder keeps, ending with the source's bytes.
        EXPECT_GE(made->leftover(), c.needed);
        EXPECT_LE(made->leftover(), 511);
        EXPECT_EQ(c.made.right(made->leftover()), tail.right(made->leftover()));
    }
    // A short tail: the reservoir begins with zeros, and ends with it.
    const QByteArray shortTail = tail.left(40);
    const QByteArray made = sound::CarryReservoir(frame, shortTail, 20);
    ASSERT_FALSE(made.isEmpty());
    EXPECT_TRUE(made.endsWith(shortTail));
    // No bit rate leaves more than a decoder keeps: nothing is made.
    EXPECT_TRUE(sound::CarryReservoir(frame, tail, 512).isEmpty());
    EXPECT_TRUE(sound::CarryReservoir(bytesOf({1, 2, 3}), tail, 10).isEmpty());
}

} // namespace
