// The production engines against each other and against plain tools: three
// segments covering 80 % of a large source (about 1 GB, 1280x720, B-frames and
// a keyframe every 10 s), marks off the keyframes, for two kinds of source:
// MPEG-4 part 2 with MP3 in AVI, and H.264 with AAC in MP4. Timed as
//   (a) Produce() with the built-in engine, in process,
//   (b) Produce() with the MEncoder engine (AVI only: it takes no MP4),
//   (c) ffmpeg's stream copy: each segment cut with "-ss START -i SRC -t LEN
//       -c copy", then joined by the concat demuxer with "-c copy",
//   (d) copying the built-in output's bytes (read + write),
// in an order that turns round every round, with the medians and ratios at the end.
// Then each side's peak memory, measured in a child: korvane-cli produce for the
// engines, on the large source and, for the built-in engine, on one a quarter as
// long, to show whether the peak grows with the source.
//
//   bench_engines [rounds, default 3] [cache folder]
//
// The sources are made once with ffmpeg (a few minutes on two cores) and kept
// in the cache folder: $XDG_CACHE_HOME/korvane-bench, else
// ~/.cache/korvane-bench, else /var/tmp/korvane-bench. Everything else is
// written there too and removed afterwards, but for bench_engines.log, the
// children's output of the last run.

#include "BenchSupport.h"
#include "media/MediaProbe.h"
#include "project/ProjectFile.h"
#include "project/TimeCode.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

using namespace korvane;
using namespace korvane::bench;

// Enough bits per frame that 12 minutes of the test picture come to about 1 GB;
// a keyframe every 10 s, as common encoders place them, so that a cut has
// frames to re-encode.
SourceRecipe aviRecipe(const QString& fileName, int seconds) {
    return {fileName,
            1280,
            720,
            seconds,
            {QStringLiteral("-q:v"), QStringLiteral("2"), QStringLiteral("-bf"),
             QStringLiteral("2"), QStringLiteral("-g"), QStringLiteral("250")},
            QStringLiteral("mpeg4"),
            {}};
}

// What a camera or phone writes: H.264 with B-frames (veryfast's three) and AAC
// in MP4, about 11 Mbit/s so that 12 minutes come to about 1 GB, a keyframe
// every 10 s.
SourceRecipe mp4Recipe(const QString& fileName, int seconds) {
    return {fileName,
            1280,
            720,
            seconds,
            {QStringLiteral("-preset"), QStringLiteral("veryfast"), QStringLiteral("-b:v"),
             QStringLiteral("11M"), QStringLiteral("-maxrate"), QStringLiteral("11M"),
             QStringLiteral("-bufsize"), QStringLiteral("22M"), QStringLiteral("-g"),
             QStringLiteral("250"), QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p")},
            QStringLiteral("libx264"),
            QStringLiteral("aac")};
}

struct Cut {
    double start = 0;
    double length = 0;
};

// 80 % of the source in three pieces; the 0.123 s keeps every mark off the
// keyframes, which lie on whole tens of seconds.
std::vector<Cut> cutsOf(double seconds) {
    constexpr std::array<Cut, 3> kShares{{{0.02, 0.28}, {0.33, 0.27}, {0.64, 0.25}}};
    std::vector<Cut> cuts;
    for (const Cut& share : kShares)
        cuts.push_back({std::round(share.start * seconds * 1000) / 1000 + 0.123,
                        std::round(share.length * seconds * 1000) / 1000});
    return cuts;
}

struct Source {
    QString path;
    double seconds = 0;
    std::vector<Cut> cuts;
    QList<ProductionSegment> segments;
};

std::optional<Source> openSource(const QString& dir, const SourceRecipe& recipe) {
    Source source;
    source.path = CachedSource(dir, recipe);
    if (source.path.isEmpty())
        return std::nullopt;
    const ProbeResult probe = ProbeFile(source.path);
    if (!probe.ok())
        return std::nullopt;
    source.seconds = probe.info->duration;
    source.cuts = cutsOf(recipe.seconds);
    for (const Cut& cut : source.cuts)
        source.segments.append({source.path, FileTime::fromSeconds(cut.start),
                                FileTime::fromSeconds(cut.length),
                                FormatDecimalSeconds(source.seconds)});
    std::printf("source: %s, %.1f MB, %.1f s\n", qPrintable(source.path),
                ReadThrough(source.path) / 1e6, source.seconds);
    return source;
}

// A project file with the source's segments, for korvane-cli.
QString writeProject(const QString& dir, const Source& source, const QString& name) {
    QList<SegmentRow> rows;
    for (const ProductionSegment& segment : source.segments)
        rows.append({segment.path, TimeCode(segment.start), TimeCode(segment.duration),
                     segment.sourceLength, 0});
    const QString path = dir + u'/' + name;
    WriteProjectFile(path, BuildProjectFile({}, rows, path, QStringLiteral("1/1/26")));
    return path;
}

double mebibytes(long kibibytes) {
    return double(kibibytes) / 1024;
}

const char* verdict(bool met) {
    return met ? "met" : "NOT met";
}

// One source kind: its large and quarter-length sources, the output's
// extension, and whether MEncoder takes part (it is offered for AVI and MPEG
// sources only).
struct BenchCase {
    const char* name;
    SourceRecipe large;
    SourceRecipe small;
    QString extension;
    bool withMEncoder = false;
};

struct BenchSetting {
    int rounds = 3;
    QString dir;
    QString encoder;
    QString ffmpeg;
    QString log;
};

// Times the sides of one case round by round, then measures their peak memory;
// false when a side failed.
bool runCase(const BenchCase& benchCase, const BenchSetting& setting) {
    const QString& dir = setting.dir;
    const QString& log = setting.log;
    std::printf("\n== %s ==\n", benchCase.name);
    const std::optional<Source> large = openSource(dir, benchCase.large);
    const std::optional<Source> small = openSource(dir, benchCase.small);
    if (!large || !small)
        return false;

    const QString& extension = benchCase.extension;
    const QString builtinOut = dir + QStringLiteral("/builtin.") + extension;
    const QString mencoderOut = dir + QStringLiteral("/mencoder.") + extension;
    const QString ffmpegOut = dir + QStringLiteral("/ffmpeg.") + extension;
    const QString copied = dir + QStringLiteral("/copied.") + extension;
    const QString concatList = dir + QStringLiteral("/ffmpeg-parts.txt");
    QStringList parts;
    for (size_t i = 0; i < large->cuts.size(); ++i)
        parts.append(dir + QStringLiteral("/ffmpeg-part%1.%2").arg(i + 1).arg(extension));
    const auto removeOutputs = [&] {
        for (const QString& path :
             QStringList{builtinOut, mencoderOut, ffmpegOut, copied, concatList} + parts)
            QFile::remove(path);
    };

    const auto produceWith = [&](ProductionEngine engine, const QString& output,
                                 ProductionOutcome& outcome) {
        ProductionRequest request{setting.encoder, large->segments, output, dir};
        request.engine = engine;
        return ProduceQuietly(request, outcome);
    };
    ProductionOutcome builtinOutcome, mencoderOutcome;
    long ffmpegPeakKiB = 0;
    const auto streamCopy = [&] {
        QByteArray list;
        for (size_t i = 0; i < large->cuts.size(); ++i) {
            const ChildRun cut = RunChild(
                setting.ffmpeg,
                {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-nostdin"),
                 QStringLiteral("-y"), QStringLiteral("-ss"),
                 QString::number(large->cuts[i].start, 'f', 3), QStringLiteral("-i"), large->path,
                 QStringLiteral("-t"), QString::number(large->cuts[i].length, 'f', 3),
                 QStringLiteral("-c"), QStringLiteral("copy"), parts[qsizetype(i)]},
                log);
            ffmpegPeakKiB = std::max(ffmpegPeakKiB, cut.maxRssKiB);
            if (!cut.ok)
                return false;
            list += "file '" + QFile::encodeName(parts[qsizetype(i)]).replace("'", "'\\''") + "'\n";
        }
        QFile listFile(concatList);
        if (!listFile.open(QIODevice::WriteOnly) || listFile.write(list) != list.size())
            return false;
        listFile.close();
        const ChildRun join =
            RunChild(setting.ffmpeg,
                     {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-nostdin"),
                      QStringLiteral("-y"), QStringLiteral("-f"), QStringLiteral("concat"),
                      QStringLiteral("-safe"), QStringLiteral("0"), QStringLiteral("-i"),
                      concatList, QStringLiteral("-c"), QStringLiteral("copy"), ffmpegOut},
                     log);
        ffmpegPeakKiB = std::max(ffmpegPeakKiB, join.maxRssKiB);
        return join.ok;
    };

    struct Side {
        const char* name;
        std::function<bool()> work;
        std::vector<double> times;
    };
    std::vector<Side> sides{
        Side{"built-in",
             [&] { return produceWith(ProductionEngine::Builtin, builtinOut, builtinOutcome); },
             {}},
        Side{"ffmpeg", streamCopy, {}},
    };
    if (benchCase.withMEncoder)
        sides.push_back(Side{
            "mencoder",
            [&] { return produceWith(ProductionEngine::MEncoder, mencoderOut, mencoderOutcome); },
            {}});
    std::vector<double> copyTimes;
    for (int round = 1; round <= setting.rounds; ++round) {
        removeOutputs();
        std::printf("round %d:", round);
        for (size_t i = 0; i < sides.size(); ++i) {
            Side& side = sides[(size_t(round) + i) % sides.size()];
            side.times.push_back(Timed(side.work));
            std::printf(" %s %.2f s,", side.name, side.times.back());
            if (side.times.back() < 0) {
                std::fprintf(stderr, "\n%s failed (see %s)\n", side.name, qPrintable(log));
                return false;
            }
        }
        copyTimes.push_back(Timed([&] { return CopyBytes(builtinOut, copied); }));
        std::printf(" copy %.2f s\n", copyTimes.back());
        std::fflush(stdout);
    }
    std::printf("outputs: built-in %.1f MB %.2f s, ffmpeg %.1f MB",
                QFileInfo(builtinOut).size() / 1e6, builtinOutcome.outputDuration,
                QFileInfo(ffmpegOut).size() / 1e6);
    if (benchCase.withMEncoder)
        std::printf(", mencoder %.1f MB %.2f s", QFileInfo(mencoderOut).size() / 1e6,
                    mencoderOutcome.outputDuration);
    std::printf("\n");
    for (const SegmentPlan& plan : builtinOutcome.plan)
        std::printf("built-in segment %d: %s, %lld frames copied, %lld re-encoded\n", plan.number,
                    plan.exact ? "exact" : "not exact", static_cast<long long>(plan.framesCopied),
                    static_cast<long long>(plan.framesReencoded));
    removeOutputs();

    // Peak memory: each engine once more, in korvane-cli; what a child that does
    // nothing shows is the floor of the measure.
    const ChildRun idle = RunChild(QStringLiteral("true"), {}, log);
    std::printf("peak of a child that does nothing (true): %.1f MiB\n", mebibytes(idle.maxRssKiB));
    const auto cliPeak = [&](const Source& source, const QString& engine) {
        const QString project = writeProject(dir, source, QStringLiteral("bench-engines.kvp"));
        const ChildRun run = RunChild(
            QStringLiteral(KORVANE_CLI),
            {QStringLiteral("produce"), QStringLiteral("--engine"), engine, project, builtinOut},
            log);
        QFile::remove(builtinOut);
        QFile::remove(project);
        if (!run.ok)
            std::fprintf(stderr, "korvane-cli produce --engine %s failed (see %s)\n",
                         qPrintable(engine), qPrintable(log));
        std::printf("korvane-cli produce --engine %s, %.0f s source: %.2f s, peak %.1f MiB\n",
                    qPrintable(engine), source.seconds, run.seconds, mebibytes(run.maxRssKiB));
        std::fflush(stdout);
        return run.ok ? run.maxRssKiB : -1;
    };
    const long builtinPeak = cliPeak(*large, QStringLiteral("builtin"));
    const long builtinSmallPeak = cliPeak(*small, QStringLiteral("builtin"));
    const long mencoderPeak =
        benchCase.withMEncoder ? cliPeak(*large, QStringLiteral("mencoder")) : 0;
    if (builtinPeak < 0 || builtinSmallPeak < 0 || mencoderPeak < 0)
        return false;

    const double builtinTime = Median(sides[0].times);
    const double ffmpegTime = Median(sides[1].times);
    const double copyTime = Median(copyTimes);
    std::printf("median of %d: built-in %.2f s, ffmpeg stream copy %.2f s, copy %.2f s",
                setting.rounds, builtinTime, ffmpegTime, copyTime);
    if (benchCase.withMEncoder)
        std::printf(", mencoder %.2f s", Median(sides[2].times));
    std::printf("\nbuilt-in / copy     = %.2f (goal <= 3: %s)\n", builtinTime / copyTime,
                verdict(builtinTime <= 3 * copyTime));
    std::printf("ffmpeg / built-in   = %.2f (goal >= 2: %s)\n", ffmpegTime / builtinTime,
                verdict(ffmpegTime >= 2 * builtinTime));
    if (benchCase.withMEncoder)
        std::printf("mencoder / built-in = %.2f\n", Median(sides[2].times) / builtinTime);
    std::printf("peak memory: built-in %.1f MiB (%.0f s source), %.1f MiB (%.0f s source) "
                "(goal < 100: %s); ffmpeg %.1f MiB",
                mebibytes(builtinPeak), large->seconds, mebibytes(builtinSmallPeak), small->seconds,
                verdict(std::max(builtinPeak, builtinSmallPeak) < 100 * 1024),
                mebibytes(ffmpegPeakKiB));
    if (benchCase.withMEncoder)
        std::printf("; mencoder engine %.1f MiB (korvane-cli or mencoder)",
                    mebibytes(mencoderPeak));
    std::printf("\n");
    std::fflush(stdout);
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (const std::optional<int> code = RunAsGoBetween(argc, argv))
        return *code;
    // Time codes in the project file and in the requests use ':' and '.'; the
    // children's segment files go to the cache folder, beside everything else.
    qputenv("LC_ALL", "C");
    QCoreApplication app(argc, argv);
    const std::optional<BenchArguments> arguments = ParseBenchArguments(argc, argv);
    if (!arguments)
        return 1;
    BenchSetting setting{arguments->rounds, arguments->dir, arguments->encoder, {}, {}};
    qputenv("TMPDIR", QFile::encodeName(setting.dir));
    setting.ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    if (setting.ffmpeg.isEmpty()) {
        std::fprintf(stderr, "ffmpeg is not installed\n");
        return 1;
    }
    setting.log = setting.dir + QStringLiteral("/bench_engines.log");
    QFile::remove(setting.log);

    const std::array<BenchCase, 2> cases{{
        {"MPEG-4 part 2 with B-frames and MP3 in AVI",
         aviRecipe(QStringLiteral("engines-1280x720-720s.avi"), 720),
         aviRecipe(QStringLiteral("engines-1280x720-180s.avi"), 180), QStringLiteral("avi"), true},
        {"H.264 with B-frames and AAC in MP4",
         mp4Recipe(QStringLiteral("engines-h264-1280x720-720s.mp4"), 720),
         mp4Recipe(QStringLiteral("engines-h264-1280x720-180s.mp4"), 180), QStringLiteral("mp4"),
         false},
    }};
    bool ok = true;
    for (const BenchCase& benchCase : cases)
        ok = runCase(benchCase, setting) && ok;
    return ok ? 0 : 1;
}
