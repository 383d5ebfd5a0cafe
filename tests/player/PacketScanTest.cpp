#include "MediaFixtures.h"
#include "media/MediaProbe.h"

#include <gtest/gtest.h>

#include <QMap>

#include <algorithm>
#include <limits>
#include <string>

namespace korvane {
namespace {

using test::Fixtures;
using test::MediaFixtures;

// ffprobe prints times with six decimals.
constexpr double kPrinted = 2e-6;

// What ffprobe lists for one stream, summed up by the rules ScanPackets states: first and
// last time by pts (dts where a packet has none), the span by dts (pts where it has none).
struct ProbedStream {
    qint64 packets = 0;
    qint64 keyframes = 0;
    double firstPts = std::numeric_limits<double>::max();
    double lastPts = std::numeric_limits<double>::lowest();
    double start = std::numeric_limits<double>::max();
    double end = std::numeric_limits<double>::lowest();
};

QMap<int, ProbedStream> ffprobeStreams(const QString& file) {
    QMap<int, ProbedStream> streams;
    for (const test::ProbedPacket& packet : test::FfprobePackets(file)) {
        ProbedStream& stream = streams[packet.stream];
        ++stream.packets;
        stream.keyframes += packet.key;
        if (const auto pts = packet.pts ? packet.pts : packet.dts) {
            stream.firstPts = std::min(stream.firstPts, *pts);
            stream.lastPts = std::max(stream.lastPts, *pts);
        }
        if (const auto dts = packet.dts ? packet.dts : packet.pts) {
            stream.start = std::min(stream.start, *dts);
            stream.end = std::max(stream.end, *dts + packet.duration);
        }
    }
    return streams;
}

// Every stream agrees with ffprobe, except AVI video, which ScanPackets takes from the
// chunks as stored: those agree with the file's own index, and ffprobe lists the same
// chunks less the empty ones.
void expectMatchesFfprobeAndIndex(const QString& file, bool avi) {
    const PacketScan scan = ScanPackets(file);
    ASSERT_TRUE(scan.ok()) << scan.error.toStdString();
    const QMap<int, ProbedStream> probed = ffprobeStreams(file);
    ASSERT_EQ(scan.streams.size(), probed.size());
    const QMap<int, test::IndexCount> index =
        avi ? test::ReadAviIndex(file) : QMap<int, test::IndexCount>();

    for (const StreamScan& stream : scan.streams) {
        SCOPED_TRACE("stream " + std::to_string(stream.index) + " " + stream.codec.toStdString());
        ASSERT_TRUE(probed.contains(stream.index));
        const ProbedStream& want = probed[stream.index];
        EXPECT_GT(stream.packets, 0);
        EXPECT_EQ(stream.packets - stream.zeroSizePackets, want.packets);
        if (avi && stream.type == StreamType::Video) {
            const test::IndexCount stored = index.value(stream.index);
            EXPECT_EQ(stream.packets, stored.chunks);
            EXPECT_EQ(stream.zeroSizePackets, stored.empty);
            EXPECT_EQ(stream.keyframes, stored.keyframes);
        } else {
            EXPECT_EQ(stream.zeroSizePackets, 0);
            EXPECT_EQ(stream.keyframes, want.keyframes);
        }
        ASSERT_TRUE(stream.firstPts && stream.lastPts);
        EXPECT_NEAR(*stream.firstPts, want.firstPts, kPrinted);
        EXPECT_NEAR(*stream.lastPts, want.lastPts, kPrinted);
        EXPECT_NEAR(stream.duration, want.end - want.start, 2 * kPrinted);
    }

    const ProbeResult probe = ProbeFile(file);
    ASSERT_TRUE(probe.ok());
    ASSERT_EQ(scan.videoStream, probe.info->videoStream);
    const StreamScan& video = scan.streams[scan.videoStream];
    EXPECT_EQ(video.type, StreamType::Video);
    EXPECT_EQ(scan.videoPackets, video.packets);
    EXPECT_EQ(scan.zeroSizeVideoPackets, video.zeroSizePackets);
    EXPECT_EQ(scan.videoDuration, video.duration);
    for (const StreamScan& stream : scan.streams) {
        EXPECT_EQ(stream.type, probe.info->streams[stream.index].type);
        EXPECT_EQ(stream.codec, probe.info->streams[stream.index].codec);
    }
}

TEST(ScanPackets, AviAgreesWithFfprobeAndItsIndex) {
    expectMatchesFfprobeAndIndex(Fixtures().avi, true);
}

TEST(ScanPackets, MpegProgramStreamAgreesWithFfprobe) {
    const PacketScan scan = ScanPackets(Fixtures().mpg);
    // Its clock starts near 0.5 s; the video still covers the 3 s made.
    ASSERT_GE(scan.videoStream, 0);
    EXPECT_GT(*scan.streams[scan.videoStream].firstPts, 0.3);
    EXPECT_NEAR(scan.videoDuration, 3.0, 0.001);
    EXPECT_EQ(scan.videoPackets, 75);
    expectMatchesFfprobeAndIndex(Fixtures().mpg, false);
}

TEST(ScanPackets, AudioOnlyIsScannedWithoutVideo) {
    const PacketScan scan = ScanPackets(Fixtures().audioOnly);
    ASSERT_TRUE(scan.ok()) << scan.error.toStdString();
    EXPECT_EQ(scan.videoStream, -1);
    EXPECT_EQ(scan.videoPackets, 0);
    EXPECT_EQ(scan.zeroSizeVideoPackets, 0);
    EXPECT_EQ(scan.videoDuration, 0.0);
    ASSERT_EQ(scan.streams.size(), 1);
    EXPECT_EQ(scan.streams[0].type, StreamType::Audio);
    EXPECT_EQ(scan.streams[0].packets, ffprobeStreams(Fixtures().audioOnly).value(0).packets);
    EXPECT_NEAR(scan.streams[0].duration, 2.0, 0.05);
}

TEST(ScanPackets, UnreadableFilesGiveTheProbersReasons) {
    const struct {
        QString MediaFixtures::*file;
        const char* error;
    } cases[] = {
        {&MediaFixtures::missing, "No such file or directory"},
        {&MediaFixtures::folder, "Is a directory"},
        {&MediaFixtures::empty, "empty file"},
        {&MediaFixtures::text, "Invalid data found when processing input"},
    };
    for (const auto& c : cases) {
        const PacketScan scan = ScanPackets(Fixtures().*c.file);
        EXPECT_FALSE(scan.ok());
        EXPECT_EQ(scan.error, QString::fromLatin1(c.error));
        EXPECT_TRUE(scan.streams.isEmpty());
        EXPECT_EQ(scan.videoStream, -1);
    }
}

class MencoderCut : public ::testing::Test {
protected:
    void SetUp() override {
        if (!Fixtures().mencoderError.isEmpty())
            GTEST_SKIP() << Fixtures().mencoderError.toStdString();
    }
};

// Copying video after -ss without -mc 0 pads the picture with empty duplicate frames to
// keep up with the sound; -mc 0 does not. The scan must tell the two apart.
TEST_F(MencoderCut, EmptyDuplicateFramesOnlyWithoutMc0) {
    const PacketScan plain = ScanPackets(Fixtures().cut);
    const PacketScan mc0 = ScanPackets(Fixtures().cutMc0);
    ASSERT_TRUE(plain.ok()) << plain.error.toStdString();
    ASSERT_TRUE(mc0.ok()) << mc0.error.toStdString();

    EXPECT_GT(plain.zeroSizeVideoPackets, 0);
    EXPECT_EQ(mc0.zeroSizeVideoPackets, 0);

    // A duplicate takes the place of a frame: both cuts span the same frames.
    EXPECT_EQ(plain.videoPackets, mc0.videoPackets);
    EXPECT_DOUBLE_EQ(plain.videoDuration, mc0.videoDuration);
    // -endpos 1 plus one frame of 1/25 s.
    EXPECT_NEAR(mc0.videoDuration, 1.04, 0.02);

    expectMatchesFfprobeAndIndex(Fixtures().cut, true);
    expectMatchesFfprobeAndIndex(Fixtures().cutMc0, true);
}

// MEncoder stores MPEG sound in AVI chunks of many frames. The sound is still counted
// frame by frame, with its true length, while the video is counted chunk by chunk.
TEST_F(MencoderCut, SoundInLargeAviChunksCountsFrames) {
    const QMap<int, test::IndexCount> index = test::ReadAviIndex(Fixtures().cutOfMpg);
    const PacketScan scan = ScanPackets(Fixtures().cutOfMpg);
    ASSERT_TRUE(scan.ok()) << scan.error.toStdString();
    ASSERT_EQ(scan.streams.size(), 2);
    const StreamScan& sound = scan.streams[1 - scan.videoStream];
    ASSERT_EQ(sound.type, StreamType::Audio);
    ASSERT_LT(index.value(sound.index).chunks * 4, sound.packets)
        << "chunks no longer hold many frames";
    EXPECT_NEAR(sound.duration, scan.videoDuration, 0.1);
    expectMatchesFfprobeAndIndex(Fixtures().cutOfMpg, true);
}

} // namespace
} // namespace korvane
