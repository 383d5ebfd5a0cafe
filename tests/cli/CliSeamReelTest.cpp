// korvane-cli produce --seams: the seam reel, judged against the film it stands for by
// decoding both.
#include "project/ProjectFile.h"
#include "support/NumberedVideos.h"
#include "support/RunTool.h"
#include "support/TempDir.h"
#include "support/TimeCodeLiteral.h"
#include "support/ToolJson.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <optional>
#include <ostream>
#include <vector>

using namespace korvane;
using namespace korvane::test;

namespace {

const QString kCli = QStringLiteral(KORVANE_CLI);
constexpr int kSampleRate = 44100;

struct Workspace {
    Workspace() : out(root.file(QStringLiteral("out"))), temp(root.file(QStringLiteral("tmp"))) {
        QDir().mkpath(out);
        QDir().mkpath(temp);
    }
    QString project(const QList<SegmentRow>& segments,
                    const QString& name = QStringLiteral("film.kvp")) const {
        const QString path = root.file(name);
        WriteProjectFile(path, BuildProjectFile({}, segments, path, QStringLiteral("1/1/26")));
        return path;
    }
    ToolRun run(const QStringList& arguments) const {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
        environment.insert(QStringLiteral("TMPDIR"), temp);
        return RunTool(kCli, QStringList{QStringLiteral("produce")} + arguments, environment,
                       600000);
    }
    QStringList temporaries() const {
        return QDir(temp).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }

    TempDir root;
    QString out;
    QString temp;
};

// Each picture's time in seconds from the file's start, in the order ffmpeg shows them.
QList<double> PictureTimes(const QString& path) {
    const ToolRun start =
        RunTool(QStringLiteral("ffprobe"), {"-v", "error", "-show_entries", "format=start_time",
                                            "-of", "default=noprint_wrappers=1:nokey=1", path});
    const ToolRun frames = RunTool(QStringLiteral("ffprobe"),
                                   {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                    "frame=best_effort_timestamp_time", "-of", "csv=p=0", path});
    EXPECT_EQ(frames.exitCode, 0) << frames.err.toStdString();
    const double fileStart = QString::fromLatin1(start.out).trimmed().toDouble();
    QList<double> times;
    // A picture with side data (an encoder's SEI) ends its line with a comma, and an empty
    // line follows.
    for (const QByteArray& line : frames.out.split('\n')) {
        if (const QByteArray time = line.split(',').first().trimmed(); !time.isEmpty())
            times.append(QString::fromLatin1(time).toDouble() - fileStart);
    }
    return times;
}

// Every picture a video shows, as ffmpeg decodes it, in grey at the numbered videos' size.
QList<QByteArray> Pictures(const QString& path) {
    const ToolRun ffmpeg = RunTool(QStringLiteral("ffmpeg"),
                                   {"-v", "error", "-nostdin", "-i", path, "-fps_mode",
                                    "passthrough", "-f", "rawvideo", "-pix_fmt", "gray", "-"});
    EXPECT_EQ(ffmpeg.exitCode, 0) << ffmpeg.err.toStdString();
    constexpr qsizetype kPictureBytes = 320 * 240;
    QList<QByteArray> pictures;
    for (qsizetype at = 0; at + kPictureBytes <= ffmpeg.out.size(); at += kPictureBytes)
        pictures.append(ffmpeg.out.mid(at, kPictureBytes));
    return pictures;
}

// The first sound track as mono samples, sample 0 at the file's start.
std::vector<float> Sound(const QString& path) {
    const ToolRun ffmpeg = RunTool(QStringLiteral("ffmpeg"),
                                   {"-v", "error", "-nostdin", "-i", path, "-map", "0:a:0", "-af",
                                    "aresample=async=1:first_pts=0", "-ac", "1", "-ar",
                                    QString::number(kSampleRate), "-f", "f32le", "-"});
    EXPECT_EQ(ffmpeg.exitCode, 0) << ffmpeg.err.toStdString();
    std::vector<float> samples(size_t(ffmpeg.out.size()) / sizeof(float));
    std::memcpy(samples.data(), ffmpeg.out.constData(), samples.size() * sizeof(float));
    return samples;
}

// How far (seconds) the reel's sound at `reelAt` lies from the film's at `filmAt`, searched
// within `reach`, with the correlation found; nothing when either runs out there.
struct SoundMatch {
    double offset = 0;
    double correlation = 0;
};
std::optional<SoundMatch> MatchSound(const std::vector<float>& reel, double reelAt,
                                     const std::vector<float>& film, double filmAt, double reach) {
    const int64_t window = kSampleRate / 10;
    const int64_t from = int64_t(std::llround(reelAt * kSampleRate));
    const int64_t around = int64_t(std::llround(filmAt * kSampleRate));
    const int64_t lag = int64_t(std::llround(reach * kSampleRate));
    if (from < 0 || from + window > int64_t(reel.size()) || around - lag < 0 ||
        around + lag + window > int64_t(film.size()))
        return std::nullopt;
    SoundMatch best{0, -2};
    for (int64_t shift = -lag; shift <= lag; ++shift) {
        double dot = 0, a = 0, b = 0;
        for (int64_t i = 0; i < window; ++i) {
            const double x = reel[size_t(from + i)], y = film[size_t(around + shift + i)];
            dot += x * y;
            a += x * x;
            b += y * y;
        }
        const double correlation = a > 0 && b > 0 ? dot / std::sqrt(a * b) : 0;
        if (correlation > best.correlation)
            best = {double(shift) / kSampleRate, correlation};
    }
    return best;
}

// Where the pictures jump in the source: the first picture of each stretch after the first.
// A frame the source dropped is no jump.
QList<qsizetype> Jumps(const QList<int>& numbers, const QList<int>& source) {
    QList<qsizetype> jumps;
    for (qsizetype i = 1; i < numbers.size(); ++i) {
        const qsizetype before = source.indexOf(numbers[i - 1]);
        if (before < 0 || before + 1 >= source.size() || source[before + 1] != numbers[i])
            jumps.append(i);
    }
    return jumps;
}

// Every 40th frame dropped, as a phone does under load.
QList<int> EveryFortieth(int frames) {
    QList<int> dropped;
    for (int n = 39; n < frames; n += 40)
        dropped.append(n);
    return dropped;
}

struct ReelCase {
    const char* name;
    NumberedFormat format;
    const char* extension;
    double soundFrame; // seconds one sound frame lasts
    const char* rate = "25";
    const char* timing = ""; // each frame's time in ms, as an expression of its number N
    bool drops = false;      // every 40th frame left out
};

void PrintTo(const ReelCase& c, std::ostream* os) {
    *os << c.name;
}

class CliSeamReel : public testing::TestWithParam<ReelCase> {};

// Three segments of one numbered source: a long one, one shorter than a reel's two sides
// (it serves both its seams whole) and another long one. The reel holds the very pictures
// the film holds either side of each seam, its sound there is the film's to within a sound
// frame, and the seam times it reports are where its pictures change segment.
TEST_P(CliSeamReel, HoldsThePicturesAndSoundTheFilmHoldsAtEachSeam) {
    const ReelCase& c = GetParam();
    const Workspace space;
    NumberedCoding coding;
    coding.noiseSeed = 7;
    coding.gop = 10;
    coding.frameRate = QString::fromLatin1(c.rate);
    coding.timing = QString::fromLatin1(c.timing);
    const int frames = int(std::lround(14 * coding.frameRate.split(u'/').value(0).toDouble() /
                                       coding.frameRate.split(u'/').value(1, "1").toDouble()));
    const NumberedVideo video =
        MakeNumberedVideo(space.root.file(QStringLiteral("source") + QLatin1String(c.extension)),
                          c.format, 14, c.drops ? EveryFortieth(frames) : QList<int>{}, coding);
    ASSERT_TRUE(QFileInfo::exists(video.path));
    const QString length = QStringLiteral("14");
    const QString project = space.project({
        {video.path, "00:00:00.560"_tc, "00:00:04.800"_tc, length, 0}, // to 5.36
        {video.path, "00:00:06.120"_tc, "00:00:01.400"_tc, length, 0}, // to 7.52, under 2 x 1 s
        {video.path, "00:00:08.280"_tc, "00:00:05.000"_tc, length, 0}, // to 13.28
    });
    const QString film = space.out + QStringLiteral("/film") + QLatin1String(c.extension);
    const QString reel = space.out + QStringLiteral("/reel") + QLatin1String(c.extension);

    const ToolRun made = space.run({project, film, "--engine", "builtin"});
    ASSERT_EQ(made.exitCode, 0) << made.out.toStdString() << made.err.toStdString();
    const ToolRun reeled = space.run({project, reel, "--seams", "1", "--json"});
    ASSERT_EQ(reeled.exitCode, 0) << reeled.out.toStdString() << reeled.err.toStdString();
    const QJsonObject json = ParseJson(reeled);
    EXPECT_TRUE(json["ok"].toBool()) << reeled.out.toStdString();
    EXPECT_EQ(json["engine"].toString(), QStringLiteral("builtin"));
    EXPECT_TRUE(space.temporaries().isEmpty()) << space.temporaries().join(u' ').toStdString();

    const QList<int> filmNumbers = DecodedNumbers(film);
    const QList<int> reelNumbers = DecodedNumbers(reel);
    const QList<qsizetype> filmSeams = Jumps(filmNumbers, video.frames);
    ASSERT_EQ(filmSeams.size(), 2) << "the film's pictures jump elsewhere than at its seams";
    // A long segment is in the reel twice over, its head and its tail: a jump of its own.
    const QList<qsizetype> reelJumps = Jumps(reelNumbers, video.frames);
    ASSERT_LT(reelNumbers.size(), filmNumbers.size() * 3 / 4) << "the reel is not short";
    EXPECT_FALSE(reelNumbers.contains(-1));

    const QJsonArray seamTimes = json["seams"].toArray();
    ASSERT_EQ(seamTimes.size(), 2) << reeled.out.toStdString();
    const QList<double> reelTimes = PictureTimes(reel);
    const QList<double> filmTimes = PictureTimes(film);
    ASSERT_EQ(reelTimes.size(), reelNumbers.size());
    ASSERT_EQ(filmTimes.size(), filmNumbers.size());
    const std::vector<float> reelSound = Sound(reel);
    const std::vector<float> filmSound = Sound(film);

    // Cut the same way, the pictures made anew at a seam are coded alike: the same pixels.
    const QList<QByteArray> filmPictures = Pictures(film);
    const QList<QByteArray> reelPictures = Pictures(reel);
    ASSERT_EQ(filmPictures.size(), filmNumbers.size());
    ASSERT_EQ(reelPictures.size(), reelNumbers.size());
    const int side = int(std::lround(video.frameRate)); // a second of pictures
    for (qsizetype seam = 0; seam < 2; ++seam) {
        SCOPED_TRACE(testing::Message() << "seam " << seam + 1);
        const qsizetype atFilm = filmSeams[seam];
        // The reel's seam: where it jumps to the picture the film's seam jumps to.
        qsizetype atReel = -1;
        for (const qsizetype jump : reelJumps) {
            if (reelNumbers[jump] == filmNumbers[atFilm])
                atReel = jump;
        }
        ASSERT_GE(atReel, 0) << "no seam in the reel leads to picture " << filmNumbers[atFilm];
        for (int k = -side; k < side; ++k) {
            if (atReel + k < 0 || atReel + k >= reelNumbers.size())
                continue;
            ASSERT_EQ(reelNumbers[atReel + k], filmNumbers[atFilm + k]) << "picture " << k;
            EXPECT_TRUE(reelPictures[atReel + k] == filmPictures[atFilm + k])
                << "picture " << k << " (number " << reelNumbers[atReel + k]
                << ") is coded otherwise than in the film";
        }
        // The reported time is the first picture after the seam, to the millisecond.
        EXPECT_NEAR(seamTimes[seam].toDouble(), reelTimes[atReel], 0.0015);

        for (const double from : {-0.45, -0.2, 0.05, 0.3}) {
            SCOPED_TRACE(testing::Message() << "sound from " << from << " s");
            const std::optional<SoundMatch> match =
                MatchSound(reelSound, reelTimes[atReel] + from, filmSound, filmTimes[atFilm] + from,
                           c.soundFrame * 2);
            ASSERT_TRUE(match.has_value());
            EXPECT_GT(match->correlation, 0.9);
            EXPECT_LE(std::abs(match->offset), c.soundFrame) << match->offset;
        }
    }
}

// What cannot be a reel is refused by name, and nothing is left behind.
TEST(CliSeamReelRefusals, NamesWhyNoReelIsWritten) {
    const Workspace space;
    const NumberedVideo video =
        MakeNumberedVideo(space.root.file(QStringLiteral("clip.avi")), NumberedFormat::Avi, 3);
    const QString two = space.project({{video.path, "00:00:00.000"_tc, "00:00:01.000"_tc, "3", 0},
                                       {video.path, "00:00:01.500"_tc, "00:00:01.000"_tc, "3", 0}});
    const QString output = space.out + QStringLiteral("/reel.avi");
    const struct {
        QStringList arguments;
        int exitCode;
        const char* message; // part of what standard error says
    } cases[] = {
        {{two, output, "--seams=0"}, 2, "--seams needs a number of seconds above 0"},
        {{two, output, "--seams=two"}, 2, "not \"two\""},
        {{two, output, "--seams", "--engine", "mencoder"}, 2, "built-in engine only"},
        {{two, output, "--seams", "--plan"}, 2, "cannot be combined with --plan"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.join(u' ').toStdString());
        const ToolRun run = space.run(c.arguments);
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(run.exitCode, c.exitCode);
        EXPECT_TRUE(run.err.contains(c.message)) << run.err.toStdString();
    }
    // One segment has no seam.
    const QString one = space.project({{video.path, "00:00:00.000"_tc, "00:00:01.000"_tc, "3", 0}},
                                      QStringLiteral("one.kvp"));
    const ToolRun single = space.run({one, output, "--seams", "1"});
    EXPECT_EQ(single.exitCode, 1);
    EXPECT_TRUE(single.err.contains("at least two segments")) << single.err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(output));
    EXPECT_TRUE(space.temporaries().isEmpty()) << space.temporaries().join(u' ').toStdString();

    // The default is two seconds either side, and without --json the lines say what was cut.
    const ToolRun plain = space.run({two, output, "--seams"});
    EXPECT_EQ(plain.exitCode, 0) << plain.err.toStdString();
    EXPECT_TRUE(plain.out.contains("1 seam, 2 s either side")) << plain.out.toStdString();
    EXPECT_TRUE(QFileInfo::exists(output));
}

INSTANTIATE_TEST_SUITE_P(
    Formats, CliSeamReel,
    testing::Values(
        ReelCase{"AviMpeg4", NumberedFormat::Avi, ".avi", 1152.0 / 44100},
        ReelCase{"MkvH264BFrames", NumberedFormat::MkvH264Aac, ".mkv", 1024.0 / 44100},
        ReelCase{"Mp4H264OpenGop", NumberedFormat::Mp4H264OpenGop, ".mp4", 1024.0 / 44100},
        ReelCase{"Mpeg1", NumberedFormat::Mpeg1, ".mpg", 1152.0 / 44100},
        ReelCase{"MkvNtsc", NumberedFormat::MkvH264Aac, ".mkv", 1024.0 / 44100, "30000/1001"},
        ReelCase{"Mp4PhoneJitterAndDrops", NumberedFormat::Mp4H264, ".mp4", 1024.0 / 44100, "30",
                 "N*1000/30+if(eq(mod(N,3),1),1,if(eq(mod(N,3),2),-1,0))", true}),
    [](const testing::TestParamInfo<ReelCase>& info) { return std::string(info.param.name); });

} // namespace
