/*
 * Checks ProbeFile, and ScanPackets on odd names and special files, against media that the shared
 * fixtures made once for the program. The expected values come from ffprobe, from constants, or
 * from an earlier probe of the same data, so a comparison with an earlier probe shows agreement
 * rather than correctness. Tests that need unusual input derive it from the fixture AVI by
 * copying, hard linking or patching its bytes under the fixture folder, and leave the fixture
 * itself unchanged. The rotation test makes its own videos instead. A result's info is read only
 * once ok() has held, because it is an optional.
 */
#include "media/MediaProbe.h"
#include "MediaFixtures.h"
#include "base/FileNames.h"
#include "support/NumberedVideos.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <future>
#include <ostream>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace korvane {
namespace {

using test::Fixtures;
using test::MediaFixtures;

struct ValidCase {
    const char* label;
    // A pointer to the member, not the path itself: googletest builds the parameters before it
    // runs the environment's SetUp, when the paths are still empty. The test body applies it to
    // Fixtures(), by then filled in.
    QString MediaFixtures::*file;
    int width;
    int height;
    const char* format;
    const char* videoCodec;
    const char* audioCodec; // nullptr: the AVI's, which depends on the encoders at hand
};

// googletest finds this by argument-dependent lookup. Without it a failure would print the
// struct's raw bytes, mostly pointers.
void PrintTo(const ValidCase& c, std::ostream* os) {
    *os << c.label;
}

class ProbeValidFile : public ::testing::TestWithParam<ValidCase> {};

TEST_P(ProbeValidFile, ReportsSizeFormatStreamsAndFfprobesLength) {
    const ValidCase& c = GetParam();
    const QString file = Fixtures().*c.file;
    const ProbeResult result = ProbeFile(file);
    ASSERT_TRUE(result.ok()) << result.error.toStdString();
    EXPECT_TRUE(result.error.isEmpty());
    const MediaInfo& info = *result.info;

    EXPECT_EQ(info.width, c.width);
    EXPECT_EQ(info.height, c.height);
    EXPECT_EQ(info.format, QString::fromLatin1(c.format));

    // Agreeing with ffprobe to the millisecond matters most for the MPEG program stream,
    // whose timestamps start near 0.5 s: its length is not its last timestamp.
    const double expected = test::FfprobeDuration(file);
    // The clips last 3 s. Without this floor, a failed ffprobe reading of 0 could agree with an
    // equally wrong probe.
    EXPECT_GT(expected, 2.9);
    EXPECT_NEAR(info.duration, expected, 0.001);

    const QString audio = c.audioCodec ? QString::fromLatin1(c.audioCodec) : Fixtures().audioCodec;
    // Sorted by type and then codec, so the order of the streams in the container does not matter.
    // The expected list is not sorted, so it has to be written in StreamType's order, Video before
    // Audio.
    std::vector<std::pair<StreamType, QString>> streams;
    for (const StreamInfo& stream : info.streams) {
        EXPECT_FALSE(stream.attachedPicture);
        streams.emplace_back(stream.type, stream.codec);
    }
    std::sort(streams.begin(), streams.end());
    const std::vector<std::pair<StreamType, QString>> expectedStreams = {
        {StreamType::Video, QString::fromLatin1(c.videoCodec)}, {StreamType::Audio, audio}};
    EXPECT_EQ(streams, expectedStreams);

    // The bounds are asserted, not just expected, because the value is used as a subscript right
    // after.
    ASSERT_GE(info.videoStream, 0);
    ASSERT_LT(info.videoStream, info.streams.size());
    EXPECT_EQ(info.streams[info.videoStream].type, StreamType::Video);
    // A stream's index equals its place in the list, so videoStream can serve as either.
    EXPECT_EQ(info.streams[info.videoStream].index, info.videoStream);
}

// The label becomes the end of the test's name, as in Formats/ProbeValidFile.<test>/avi, so it
// must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Formats, ProbeValidFile,
    ::testing::Values(ValidCase{"avi", &MediaFixtures::avi, 320, 240, "avi", "mpeg4", nullptr},
                      ValidCase{"mpg", &MediaFixtures::mpg, 352, 288, "mpeg", "mpeg1video", "mp2"}),
    [](const auto& info) { return std::string(info.param.label); });

struct FailureCase {
    const char* label;
    QString MediaFixtures::*file; // nullptr: the empty path
    const char* error;
};

void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.label;
}

class ProbeFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(ProbeFailure, GivesAClearReason) {
    const FailureCase& c = GetParam();
    // Applying a null member pointer is undefined, so it is tested first and stands for a null
    // QString.
    const ProbeResult result = ProbeFile(c.file ? Fixtures().*c.file : QString());
    EXPECT_FALSE(result.ok());
    EXPECT_FALSE(result.info.has_value());
    // The whole text is compared, so rewording a message in the prober means changing it here as
    // well.
    EXPECT_EQ(result.error, QString::fromLatin1(c.error));
}

INSTANTIATE_TEST_SUITE_P(
    Files, ProbeFailure,
    ::testing::Values(FailureCase{"missing", &MediaFixtures::missing, "No such file or directory"},
                      FailureCase{"emptyPath", nullptr, "No such file or directory"},
                      FailureCase{"folder", &MediaFixtures::folder, "Is a directory"},
                      FailureCase{"emptyFile", &MediaFixtures::empty, "empty file"},
                      FailureCase{"text", &MediaFixtures::text,
                                  "Invalid data found when processing input"},
                      FailureCase{"audioOnly", &MediaFixtures::audioOnly, "no video stream"}),
    [](const auto& info) { return std::string(info.param.label); });

// Restores the working directory when a test that changed it ends.
class CurrentDirectory {
public:
    // The old directory is saved in the initialiser, before the body changes it.
    explicit CurrentDirectory(const QString& path) : saved_(QDir::currentPath()) {
        changed_ = QDir::setCurrent(path);
    }
    // Runs on an early return from a failed ASSERT too, so later tests do not inherit the
    // directory.
    ~CurrentDirectory() { QDir::setCurrent(saved_); }
    // To be checked before using relative names: if the change failed, they would be looked up in
    // the old directory.
    bool changed() const { return changed_; }

private:
    QString saved_;
    bool changed_ = false;
};

// Names that a shell, a URL parser or an option parser would each get wrong.
TEST(ProbeFileNames, AnyCharactersAbsoluteOrRelative) {
    const ProbeResult original = ProbeFile(Fixtures().avi);
    ASSERT_TRUE(original.ok()) << original.error.toStdString();

    // libavformat takes text before a colon for a protocol: given bare, the "http:" name would be
    // fetched and the "file:" one would lose its prefix and point to another file.
    const QStringList names = {
        QStringLiteral("with  two spaces.avi"),      QStringLiteral("it's a \"quoted\" name.avi"),
        QStringLiteral("ünïcødé 视频.avi"),          QStringLiteral("-starts-with-a-dash.avi"),
        QStringLiteral("http:looks-like-a-url.avi"), QStringLiteral("file:already-prefixed.avi"),
        QStringLiteral("100% sure?#not.avi"),        QStringLiteral("back\\slash;and|pipe.avi"),
    };
    const QString dir = Fixtures().dir + QStringLiteral("/names");
    ASSERT_TRUE(QDir().mkpath(dir));
    for (const QString& name : names) {
        ASSERT_TRUE(QFile::copy(Fixtures().avi, dir + u'/' + name)) << name.toStdString();
    }

    // An ASSERT in a lambda returns from the lambda only, so one bad name does not keep the others
    // from being checked.
    const auto expectSameAsOriginal = [&](const QString& path) {
        const ProbeResult result = ProbeFile(path);
        ASSERT_TRUE(result.ok()) << path.toStdString() << ": " << result.error.toStdString();
        EXPECT_EQ(result.info->width, original.info->width) << path.toStdString();
        EXPECT_EQ(result.info->height, original.info->height) << path.toStdString();
        EXPECT_DOUBLE_EQ(result.info->duration, original.info->duration) << path.toStdString();
    };
    for (const QString& name : names)
        expectSameAsOriginal(dir + u'/' + name);

    // The absolute paths above start with a slash, which hides a leading dash or a protocol-like
    // prefix. Only from inside the folder do the names stand bare.
    const CurrentDirectory inDir(dir);
    ASSERT_TRUE(inDir.changed());
    for (const QString& name : names)
        expectSameAsOriginal(name);
    expectSameAsOriginal(QStringLiteral("./-starts-with-a-dash.avi"));
    expectSameAsOriginal(QStringLiteral("../names/http:looks-like-a-url.avi"));
}

// A file name is bytes: one that is not UTF-8 is probed like any other.
TEST(ProbeFileNames, BytesThatAreNotUtf8) {
    const ProbeResult original = ProbeFile(Fixtures().avi);
    ASSERT_TRUE(original.ok()) << original.error.toStdString();
    const QByteArray folder = EncodeFileName(Fixtures().dir) + "/bytes";
    ASSERT_TRUE(QDir().mkpath(DecodeFileName(folder)));
    // The first three are invalid UTF-8: stray bytes, a lone Latin-1 letter, and a three-byte
    // character cut after two. The last is valid, encoding the private-use character U+EF80, and
    // must also come back as the same three bytes.
    for (const QByteArray& name :
         {QByteArray("bad\xff\xfe.avi"), QByteArray("latin1 caf\xe9.avi"),
          QByteArray("half \xe8\xa7.avi"), QByteArray("escape-like \xee\xbe\x80.avi")}) {
        const QByteArray path = folder + '/' + name;
        // The link is made from the raw bytes, so the probe finds it only if decoding the name and
        // encoding it again changes nothing.
        ASSERT_EQ(::link(EncodeFileName(Fixtures().avi).constData(), path.constData()), 0);
        const ProbeResult result = ProbeFile(DecodeFileName(path));
        ASSERT_TRUE(result.ok()) << name.toHex().toStdString() << ": "
                                 << result.error.toStdString();
        EXPECT_DOUBLE_EQ(result.info->duration, original.info->duration);
        EXPECT_TRUE(ScanPackets(DecodeFileName(path)).ok()) << name.toHex().toStdString();
    }
}

// A FIFO would block the open for ever and a device never end: both are refused before
// anything is opened, so the calls come back at once.
TEST(ProbeHostileFiles, FifosAndDevicesAreRefusedWithoutBlocking) {
    const QString dir = Fixtures().dir + QStringLiteral("/hostile");
    ASSERT_TRUE(QDir().mkpath(dir));
    const QByteArray fifo = EncodeFileName(dir + QStringLiteral("/pipe.avi"));
    ASSERT_EQ(::mkfifo(fifo.constData(), 0600), 0);
    const QByteArray zero = EncodeFileName(dir + QStringLiteral("/zero.avi"));
    ASSERT_EQ(::symlink("/dev/zero", zero.constData()), 0);

    for (const QByteArray& path : {fifo, zero, QByteArray("/dev/null")}) {
        // Run on another thread so that a blocked call becomes a failure after 30 s instead of a
        // hang.
        auto probed = std::async(std::launch::async, [path] {
            return std::make_pair(ProbeFile(DecodeFileName(path)),
                                  ScanPackets(DecodeFileName(path)));
        });
        // On Linux, opening a FIFO for both reading and writing does not wait for a peer, and it
        // releases a reader stuck in open. Returning without that would hang, since the future of
        // std::async waits for its task when destroyed.
        if (probed.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
            // Let a blocked open go on, so the test can end.
            const int writer = ::open(fifo.constData(), O_RDWR | O_NONBLOCK);
            ::close(writer);
            probed.wait();
            FAIL() << path.toStdString() << " blocked";
        }
        const auto [result, scan] = probed.get();
        EXPECT_FALSE(result.ok());
        EXPECT_EQ(result.error, QStringLiteral("not a regular file")) << path.toStdString();
        EXPECT_EQ(scan.error, QStringLiteral("not a regular file")) << path.toStdString();
    }
}

// A copy of the fixture AVI with 32-bit header fields overwritten: (chunk id, which
// occurrence, offset from the chunk's data).
struct HeaderPatch {
    const char* chunk;
    // Counted from 0: {"strh", 1, 32} is the second stream header.
    int occurrence;
    int offset;
};

// Returns the new file's path, or an empty string when a chunk is not found or the file cannot be
// written in full. The four bytes at each offset must lie inside the file.
QString PatchedAvi(const QString& name, std::initializer_list<HeaderPatch> patches) {
    QByteArray bytes = test::readAll(Fixtures().avi);
    for (const HeaderPatch& patch : patches) {
        // Starting at -1 makes the first search begin at 0 and each later one just past the last
        // match.
        qsizetype at = -1;
        for (int k = 0; k <= patch.occurrence; ++k)
            at = bytes.indexOf(patch.chunk, at + 1);
        if (at < 0)
            return {};
        // Still positive as a signed 32-bit number; as a frame count at 25 a second it means about
        // 2.7 years.
        const std::uint32_t huge = 0x7FFFFFF0u;
        // The 8 skips the chunk's four-byte id and four-byte size. memcpy because the field need
        // not be aligned.
        std::memcpy(bytes.data() + at + 8 + patch.offset, &huge, sizeof huge);
    }
    const QString path = Fixtures().dir + u'/' + name;
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size())
        return {};
    // Leaving the function closes the file, which flushes it before the caller probes the path.
    return path;
}

// A damaged header claiming years for a file of a few hundred kilobytes: the length
// reported is what the data holds, from the streams, the index or the size.
TEST(ProbeDamagedHeader, ImplausibleLengthsAreReplacedByWhatTheDataHolds) {
    const double real = test::FfprobeDuration(Fixtures().avi);
    ASSERT_GT(real, 1.0);
    struct Case {
        const char* label;
        // Only refers to its array. Brace-initialising the struct as an aggregate keeps that array
        // alive as long as the case; passing the list through a constructor would not.
        std::initializer_list<HeaderPatch> patches;
    };
    // avih: dwTotalFrames at 16; strh: dwLength at 32 (video first, then sound).
    const Case cases[] = {
        {"total frames", {{"avih", 0, 16}}},
        {"video length", {{"strh", 0, 32}}},
        {"every length", {{"avih", 0, 16}, {"strh", 0, 32}, {"strh", 1, 32}}},
    };
    // The first case leaves both stream lengths intact, the second the frame total and the sound's
    // length, the third none of them.
    for (const Case& c : cases) {
        const QString path =
            PatchedAvi(QString::fromLatin1(c.label) + QStringLiteral(".avi"), c.patches);
        ASSERT_FALSE(path.isEmpty()) << c.label;
        const ProbeResult result = ProbeFile(path);
        ASSERT_TRUE(result.ok()) << c.label << ": " << result.error.toStdString();
        // Ten times the tolerance of the undamaged file below, since a length worked out from the
        // index or the size is less exact.
        EXPECT_NEAR(result.info->duration, real, 0.5) << c.label;
    }
    // The undamaged file keeps libavformat's own length.
    EXPECT_NEAR(ProbeFile(Fixtures().avi).info->duration, real, 0.05);
}

// Several probes at once, as from worker threads: each call must stand alone.
TEST(ProbeConcurrency, ParallelProbesAgreeWithASingleOne) {
    // The text file puts the failure path under parallel load too.
    const QStringList files = {Fixtures().avi, Fixtures().mpg, Fixtures().text};
    std::vector<ProbeResult> expected;
    for (const QString& file : files)
        expected.push_back(ProbeFile(file));

    constexpr int kThreads = 4;
    constexpr int kRounds = 3;
    // Sized before the threads start and not resized after, so each thread appends to its own
    // inner vector without a lock.
    std::vector<std::vector<ProbeResult>> seen(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop goes on changing it; the rest outlives the
        // threads, which are joined below.
        threads.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round) {
                for (const QString& file : files)
                    seen[size_t(t)].push_back(ProbeFile(file));
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();

    for (const auto& results : seen) {
        ASSERT_EQ(results.size(), size_t(kRounds) * size_t(files.size()));
        for (size_t i = 0; i < results.size(); ++i) {
            // Each thread went through the files in order, so the position gives the file: result
            // 7 is 7 % 3 = 1, the MPEG.
            const ProbeResult& want = expected[i % expected.size()];
            const ProbeResult& got = results[i];
            EXPECT_EQ(got.ok(), want.ok());
            EXPECT_EQ(got.error, want.error);
            // If only one succeeded, the check of ok() has already reported it, and the other has
            // no info to read.
            if (got.ok() && want.ok()) {
                EXPECT_EQ(got.info->width, want.info->width);
                // Exact equality on purpose: the same file probed by the same code should give the
                // same double.
                EXPECT_EQ(got.info->duration, want.info->duration);
            }
        }
    }
}

// A phone stores a video shot upright sideways, with a display matrix that turns it: the
// size reported is the one shown, and the turn agrees with ffprobe's (which counts it the
// other way round).
TEST(ProbeRotatedFile, ReportsTheSizeAsShown) {
    const test::TempDir folder;
    for (const int tag : {90, 180, 270}) {
        SCOPED_TRACE(tag);
        test::NumberedCoding coding;
        coding.rotation = tag;
        const test::NumberedVideo video =
            test::MakeNumberedVideo(folder.path() + QStringLiteral("/turned-%1.mp4").arg(tag),
                                    test::NumberedFormat::Mp4H264, 1, {}, coding);
        ASSERT_FALSE(video.path.isEmpty());
        const QStringList arguments{"-v",  "error",         "-select_streams",
                                    "v:0", "-show_entries", "stream_side_data=rotation",
                                    "-of", "csv=p=0",       video.path};
        const test::ToolRun ffprobe = test::RunTool(QStringLiteral("ffprobe"), arguments);
        ASSERT_TRUE(ffprobe.finished && ffprobe.exitCode == 0);
        // toInt gives 0 for text that is not a number, which would pass for a real angle without
        // this flag.
        bool number = false;
        const int counterclockwise = ffprobe.out.trimmed().toInt(&number);
        ASSERT_TRUE(number) << ffprobe.out.toStdString();
        const ProbeResult result = ProbeFile(video.path);
        ASSERT_TRUE(result.ok()) << result.error.toStdString();
        // Flips the direction and brings it into 0 to 359: -90 gives 90, 90 gives -90 and then
        // 270, and both 180 and -180 give 180. The added 360 is needed because % keeps the sign in
        // C++.
        EXPECT_EQ(result.info->rotation, ((-counterclockwise) % 360 + 360) % 360);
        // A quarter turn swaps the stored 320x240 to 240x320; a half turn leaves the size alone.
        const bool sideways = tag != 180;
        EXPECT_EQ(result.info->width, sideways ? 240 : 320);
        EXPECT_EQ(result.info->height, sideways ? 320 : 240);
    }
}

} // namespace
} // namespace korvane
