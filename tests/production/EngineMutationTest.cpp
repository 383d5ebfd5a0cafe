// The built-in engine on damaged files of every container it reads, each damaged in its
// own way with a fixed seed so that every run sees the same bytes. Whatever the damage,
// the engine keeps its promises: a production that succeeds holds every picture its plan
// says it wrote (counted by decoding the output); one that fails says why, leaves no
// file behind and keeps the file the user chose to replace.

#include "ProduceTestSupport.h"
#include "QtPrinters.h"
#include "production/Engine.h"
#include "production/Production.h"
#include "project/TimeCode.h"
#include "support/RunTool.h"
#include "support/TempDir.h"

#include <QFile>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <random>

namespace korvane::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// 2 s of 160x120 at 25 frames a second with sound, a keyframe every 12 frames.
QString makeSource(const TempDir& folder, const QString& name, const QStringList& coding) {
    const QString path = folder.file(name);
    QStringList arguments{
        "-v", "error", "-nostdin", "-y",
        "-f", "lavfi", "-i",       "testsrc2=size=160x120:rate=25:duration=2",
        "-f", "lavfi", "-i",       "sine=frequency=440:sample_rate=44100:duration=2",
        "-g", "12"};
    arguments << coding << path;
    const ToolRun run = RunTool(QStringLiteral("ffmpeg"), arguments);
    EXPECT_TRUE(run.finished && run.exitCode == 0) << run.err.toStdString();
    return path;
}

const QStringList kH264{"-c:v", "libx264", "-preset",  "veryfast",
                        "-bf",  "2",       "-pix_fmt", "yuv420p"};

// Where a four-byte tag (a box or element id) first lies at or after from; -1 if nowhere.
qsizetype find(const QByteArray& bytes, const char* tag, qsizetype from = 0) {
    return bytes.indexOf(QByteArray(tag, 4), from);
}

// The damage kinds. Each returns the damaged bytes, or empty when the file is not laid out
// as expected (which fails the row: the damage would not be what it says).
using Damage = std::function<QByteArray(QByteArray, std::mt19937&)>;

// The MP4's index (its moov box, written last) cut off halfway.
QByteArray cutMoov(QByteArray bytes, std::mt19937&) {
    const qsizetype moov = find(bytes, "moov");
    if (moov < 4)
        return {};
    bytes.truncate(moov + (bytes.size() - moov) / 2);
    return bytes;
}

// A Matroska cluster in the middle of the file overwritten with zeros, its header too.
QByteArray zeroCluster(QByteArray bytes, std::mt19937&) {
    const qsizetype first = find(bytes, "\x1F\x43\xB6\x75");
    const qsizetype middle = find(bytes, "\x1F\x43\xB6\x75", bytes.size() / 3);
    if (first < 0 || middle <= first)
        return {};
    const qsizetype next = find(bytes, "\x1F\x43\xB6\x75", middle + 4);
    const qsizetype end = next > middle ? next : std::min(bytes.size(), middle + 4096);
    std::fill(bytes.begin() + middle, bytes.begin() + end, '\0');
    return bytes;
}

// One in twenty MPEG-TS packets after the first tenth of the file lost, as on a bad
// reception.
QByteArray loseTsPackets(QByteArray bytes, std::mt19937& random) {
    constexpr qsizetype kPacket = 188;
    if (bytes.size() % kPacket != 0 || bytes.isEmpty() || bytes[0] != 0x47)
        return {};
    QByteArray kept;
    const qsizetype count = bytes.size() / kPacket;
    for (qsizetype i = 0; i < count; ++i) {
        if (i > count / 10 && random() % 20 == 0)
            continue;
        kept += bytes.mid(i * kPacket, kPacket);
    }
    return kept;
}

// Random bytes over a few stretches in the middle of the MP4's media data: NAL units
// that decode to garbage or not at all, their sizes kept.
QByteArray garbageNals(QByteArray bytes, std::mt19937& random) {
    const qsizetype mdat = find(bytes, "mdat");
    const qsizetype moov = find(bytes, "moov");
    if (mdat < 0 || moov < mdat)
        return {};
    const qsizetype from = mdat + (moov - mdat) / 3;
    const qsizetype to = mdat + 2 * (moov - mdat) / 3;
    for (int stretch = 0; stretch < 6; ++stretch) {
        const qsizetype at = from + qsizetype(random() % quint32(to - from - 64));
        for (qsizetype i = 0; i < 64; ++i)
            bytes[at + i] = char(random());
    }
    return bytes;
}

// An AVI whose headers claim ten times the frames it holds.
QByteArray lyingAviHeader(QByteArray bytes, std::mt19937&) {
    const qsizetype avih = find(bytes, "avih");
    const qsizetype strh = find(bytes, "strh");
    if (avih < 0 || strh < 0)
        return {};
    const auto times10 = [&bytes](qsizetype at) {
        quint32 value = 0;
        for (int i = 3; i >= 0; --i)
            value = (value << 8) | quint8(bytes[at + i]);
        value *= 10;
        for (int i = 0; i < 4; ++i)
            bytes[at + i] = char((value >> (8 * i)) & 0xFF);
    };
    times10(avih + 8 + 16); // dwTotalFrames
    times10(strh + 8 + 32); // the video stream's dwLength
    return bytes;
}

// MPEG-TS H.264 whose keyframes after the first lost their PPS (turned into filler data),
// so that they carry an SPS alone; a decoder reading from the start still knows the PPS.
QByteArray lostPps(QByteArray bytes, std::mt19937&) {
    const QByteArray pps("\x00\x00\x01\x68", 4);
    qsizetype at = bytes.indexOf(pps);
    if (at < 0)
        return {};
    int lost = 0;
    while ((at = bytes.indexOf(pps, at + 4)) >= 0) {
        bytes[at + 3] = 0x0C;
        ++lost;
    }
    return lost > 0 ? bytes : QByteArray();
}

// A WebM cut off two thirds of the way in, as a download that stopped.
QByteArray cutShort(QByteArray bytes, std::mt19937&) {
    bytes.truncate(bytes.size() * 2 / 3);
    return bytes;
}

// Pictures a decoder gets from the file's first video stream; -1 when it cannot say.
qint64 decodedPictures(const QString& path) {
    const ToolRun probe =
        RunTool(QStringLiteral("ffprobe"),
                {"-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                 "stream=nb_read_frames", "-of", "default=nw=1:nk=1", path});
    if (!probe.finished || probe.exitCode != 0)
        return -1;
    // An MPEG-TS lists its stream again under its program: the first number tells.
    for (const QByteArray& line : probe.out.split('\n')) {
        bool ok = false;
        if (const qint64 count = line.trimmed().toLongLong(&ok); ok)
            return count;
    }
    return -1;
}

struct Row {
    const char* damage;
    const char* name;
    QStringList coding;
    Damage apply;
};

TEST(EngineMutation, DamagedFilesGiveAllThePlannedPicturesOrAFailureThatLeavesNothing) {
    const TempDir sources;
    const Row rows[] = {
        {"cut moov", "cut.mp4", kH264 + QStringList{"-c:a", "aac"}, cutMoov},
        {"zeroed cluster", "zeroed.mkv", kH264 + QStringList{"-c:a", "libopus"}, zeroCluster},
        {"lost TS packets", "lost.ts", kH264 + QStringList{"-c:a", "mp2"}, loseTsPackets},
        {"keyframes without their PPS", "nopps.ts", kH264 + QStringList{"-c:a", "mp2"}, lostPps},
        {"garbage NAL units", "garbage.mp4", kH264 + QStringList{"-c:a", "aac"}, garbageNals},
        {"lying header", "lying.avi",
         QStringList{"-c:v", "mpeg4", "-bf", "1", "-q:v", "4", "-c:a", "mp2"}, lyingAviHeader},
        {"cut short", "short.webm",
         QStringList{"-c:v", "libvpx", "-b:v", "300k", "-c:a", "libopus"}, cutShort},
    };
    std::mt19937 random(20261216);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.damage);
        const QString path = makeSource(sources, QString::fromLatin1(row.name), row.coding);
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray damaged = row.apply(file.readAll(), random);
        file.close();
        ASSERT_FALSE(damaged.isEmpty()) << "the file is not laid out as the damage expects";
        sources.write(QString::fromLatin1(row.name), damaged);

        const TempDir space;
        QDir().mkpath(space.file(QStringLiteral("temp")));
        QDir().mkpath(space.file(QStringLiteral("out")));
        const QString extension = path.mid(path.lastIndexOf(u'.'));
        const QString replaced = space.write(QStringLiteral("out/film") + extension, "precious");
        ProductionRequest request;
        request.engine = ProductionEngine::Builtin;
        request.acceptedOutputPath = replaced;
        request.tempFolder = space.file(QStringLiteral("temp"));
        request.segments = {{path, FileTime::fromSeconds(0.3), FileTime::fromSeconds(0.5)},
                            {path, FileTime::fromSeconds(1.0), FileTime::fromSeconds(0.9)}};

        RecordingObserver recorder;
        const ProductionOutcome outcome = Produce(request, recorder);
        const std::string pane = recorder.lines.join(u'\n').toStdString();
        EXPECT_THAT(FolderEntries(request.tempFolder), IsEmpty());
        if (outcome.status != ProductionOutcome::Status::Succeeded) {
            EXPECT_FALSE(outcome.problem.isEmpty() && outcome.errorMessage.isEmpty()) << pane;
            // The damage is the cause, and no disk here is full.
            EXPECT_THAT(outcome.problem.toStdString(), Not(HasSubstr("disk"))) << pane;
            EXPECT_THAT(FolderEntries(space.file(QStringLiteral("out"))),
                        ElementsAre(QStringLiteral("film") + extension));
            EXPECT_EQ(readAll(replaced), QByteArray("precious"));
            continue;
        }
        qint64 planned = 0;
        for (const SegmentPlan& segment : outcome.plan)
            planned += segment.framesCopied + segment.framesReencoded;
        EXPECT_GT(planned, 0) << pane;
        EXPECT_EQ(decodedPictures(outcome.output), planned) << pane;
    }
}

} // namespace
} // namespace korvane::test
