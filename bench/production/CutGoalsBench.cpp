// The built-in engine against the usual ways of cutting with other tools, on the
// sources people have: 720p MPEG-4 part 2 with MP3 in AVI (a keyframe every 10 s),
// 1080p H.264 with AAC in MP4 and 1080p HEVC with Opus in Matroska (a keyframe every
// 2 s, B-frames in all three). Every mark lies off the keyframes. Each case is timed
// round by round, in an order that turns round every round, with the medians and
// ratios at the end:
//   built-in    korvane-cli produce --engine builtin, in a child, which also gives
//               its peak memory and its CPU use (user + system time over wall time:
//               how many cores were busy),
//   ffmpeg      each segment cut with "ffmpeg -ss START -i SRC -t LEN -c copy", then
//               joined by the concat demuxer with "-c copy",
//   mkvmerge    (Matroska only) "mkvmerge --split parts:A-B,+C-D,..." which cuts the
//               stretches and joins them into one file,
//   copy        a read + write copy of the built-in output, as cp does it.
// The cases: three segments covering 80 % of the source, a 10 s clip from the
// middle, and 20 and 200 segments covering 80 % (H.264 MP4 timed; HEVC for the peak
// memory and CPU use only, one run each).
//
//   bench_cut_goals [rounds, default 3] [cache folder]
//   bench_cut_goals --make-sources [cache folder]
//   bench_cut_goals --help
//
// The sources are made once with ffmpeg and kept in the cache folder (see
// CacheFolder()); --make-sources only makes them, so that a run pinned to two cores
// need not encode them there. Outputs are written there too and removed; the
// children's output of the last run is kept in bench_cut_goals.log.

#include "BenchSupport.h"
#include "media/MediaProbe.h"
#include "project/ProjectFile.h"
#include "project/TimeCode.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <vector>

namespace {

using namespace korvane;
using namespace korvane::bench;

// Three minutes each: long enough that copying dominates a three-segment cut as it
// does on a real film, short enough that making the sources and the whole run fit
// in a quarter of an hour on two cores.
constexpr int kSourceSeconds = 180;

SourceRecipe aviRecipe() {
    return {QStringLiteral("goals-mpeg4-1280x720-180s.avi"),
            1280,
            720,
            kSourceSeconds,
            {QStringLiteral("-q:v"), QStringLiteral("2"), QStringLiteral("-bf"),
             QStringLiteral("2"), QStringLiteral("-g"), QStringLiteral("250")},
            QStringLiteral("mpeg4"),
            {}};
}

// A camera's H.264: B-frames, AAC, about 10 Mbit/s, a keyframe every 2 s.
SourceRecipe h264Recipe() {
    return {QStringLiteral("goals-h264-1920x1080-180s.mp4"),
            1920,
            1080,
            kSourceSeconds,
            {QStringLiteral("-preset"), QStringLiteral("veryfast"), QStringLiteral("-b:v"),
             QStringLiteral("10M"), QStringLiteral("-maxrate"), QStringLiteral("10M"),
             QStringLiteral("-bufsize"), QStringLiteral("20M"), QStringLiteral("-g"),
             QStringLiteral("50"), QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p")},
            QStringLiteral("libx264"),
            QStringLiteral("aac")};
}

// HEVC as a phone or a re-encoding tool writes it into Matroska, with Opus sound.
SourceRecipe hevcRecipe() {
    return {QStringLiteral("goals-hevc-1920x1080-180s.mkv"),
            1920,
            1080,
            kSourceSeconds,
            {QStringLiteral("-preset"), QStringLiteral("superfast"), QStringLiteral("-b:v"),
             QStringLiteral("6M"), QStringLiteral("-g"), QStringLiteral("50"),
             QStringLiteral("-x265-params"), QStringLiteral("log-level=error"),
             QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p")},
            QStringLiteral("libx265"),
            QStringLiteral("libopus")};
}

struct Cut {
    double start = 0;
    double length = 0;
};

// Moves a time off the keyframes (which lie on whole multiples of keyframeSeconds)
// by at least a few frames, and rounds it to milliseconds.
double offKeyframe(double seconds, double keyframeSeconds) {
    constexpr double kMargin = 0.15;
    const double intoGroup = std::fmod(seconds, keyframeSeconds);
    if (intoGroup < kMargin)
        seconds += kMargin;
    else if (intoGroup > keyframeSeconds - kMargin)
        seconds -= kMargin;
    return std::round(seconds * 1000) / 1000;
}

// count segments of equal length, covering 80 % of the source between the first
// and last 5 %.
std::vector<Cut> evenCuts(double seconds, int count, double keyframeSeconds) {
    const double stride = 0.9 * seconds / count;
    const double length = 0.8 * seconds / count;
    std::vector<Cut> cuts;
    for (int i = 0; i < count; ++i) {
        const double start = offKeyframe(0.05 * seconds + i * stride + 0.123, keyframeSeconds);
        const double end = offKeyframe(start + length, keyframeSeconds);
        cuts.push_back({start, std::round((end - start) * 1000) / 1000});
    }
    return cuts;
}

std::vector<Cut> middleClip(double seconds, double keyframeSeconds) {
    const double start = offKeyframe(seconds / 2 - 5 + 0.123, keyframeSeconds);
    return {{start, 10.0}};
}

struct Source {
    QString path;
    QString extension;
    double seconds = 0;
    double keyframeSeconds = 0;
};

std::optional<Source> openSource(const QString& dir, const SourceRecipe& recipe,
                                 double keyframeSeconds) {
    Source source;
    source.path = CachedSource(dir, recipe);
    if (source.path.isEmpty())
        return std::nullopt;
    const ProbeResult probe = ProbeFile(source.path);
    if (!probe.ok())
        return std::nullopt;
    source.extension = QFileInfo(source.path).suffix();
    source.seconds = probe.info->duration;
    source.keyframeSeconds = keyframeSeconds;
    std::printf("source: %s, %.1f MB, %.1f s\n", qPrintable(source.path),
                ReadThrough(source.path) / 1e6, source.seconds);
    std::fflush(stdout);
    return source;
}

QString projectOf(const QString& dir, const Source& source, const std::vector<Cut>& cuts) {
    QList<SegmentRow> rows;
    for (const Cut& cut : cuts)
        rows.append({source.path, TimeCode::ofSeconds(cut.start), TimeCode::ofSeconds(cut.length),
                     FormatDecimalSeconds(source.seconds), 0});
    const QString path = dir + QStringLiteral("/bench-cut-goals.kvp");
    WriteProjectFile(path, BuildProjectFile({}, rows, path, QStringLiteral("1/1/26")));
    return path;
}

// mkvmerge's split positions: hours, minutes and seconds to the millisecond.
QString mkvmergeTime(double seconds) {
    const long long millis = std::llround(seconds * 1000);
    return QStringLiteral("%1:%2:%3.%4")
        .arg(millis / 3'600'000, 2, 10, QLatin1Char('0'))
        .arg(millis / 60'000 % 60, 2, 10, QLatin1Char('0'))
        .arg(millis / 1000 % 60, 2, 10, QLatin1Char('0'))
        .arg(millis % 1000, 3, 10, QLatin1Char('0'));
}

double mebibytes(long kibibytes) {
    return double(kibibytes) / 1024;
}

struct Setting {
    int rounds = 3;
    QString dir;
    QString ffmpeg;
    QString mkvmerge; // empty: not installed
    QString log;
};

// One cut of one source, and what its sides took.
class CutCase {
public:
    CutCase(const Setting& setting, const Source& source, std::vector<Cut> cuts)
        : setting_(setting), source_(source), cuts_(std::move(cuts)),
          builtinOut_(outPath(QStringLiteral("builtin"))),
          ffmpegOut_(outPath(QStringLiteral("ffmpeg"))),
          mkvmergeOut_(outPath(QStringLiteral("mkvmerge"))),
          copied_(outPath(QStringLiteral("copied"))),
          concatList_(setting.dir + QStringLiteral("/ffmpeg-parts.txt")) {
        for (size_t i = 0; i < cuts_.size(); ++i)
            parts_.append(outPath(QStringLiteral("ffmpeg-part%1").arg(i + 1)));
    }
    ~CutCase() {
        removeOutputs();
        QFile::remove(project_);
    }
    CutCase(const CutCase&) = delete;
    CutCase& operator=(const CutCase&) = delete;

    // The built-in engine in korvane-cli: wall time, peak memory and CPU use.
    ChildRun builtin() {
        if (project_.isEmpty())
            project_ = projectOf(setting_.dir, source_, cuts_);
        return RunChild(QStringLiteral(KORVANE_CLI),
                        {QStringLiteral("produce"), QStringLiteral("--engine"),
                         QStringLiteral("builtin"), project_, builtinOut_},
                        setting_.log);
    }

    bool ffmpegCopy() {
        QByteArray list;
        for (size_t i = 0; i < cuts_.size(); ++i) {
            const ChildRun cut = RunChild(
                setting_.ffmpeg,
                {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-nostdin"),
                 QStringLiteral("-y"), QStringLiteral("-ss"),
                 QString::number(cuts_[i].start, 'f', 3), QStringLiteral("-i"), source_.path,
                 QStringLiteral("-t"), QString::number(cuts_[i].length, 'f', 3),
                 QStringLiteral("-c"), QStringLiteral("copy"), parts_[qsizetype(i)]},
                setting_.log);
            if (!cut.ok)
                return false;
            list +=
                "file '" + QFile::encodeName(parts_[qsizetype(i)]).replace("'", "'\\''") + "'\n";
        }
        QFile listFile(concatList_);
        if (!listFile.open(QIODevice::WriteOnly) || listFile.write(list) != list.size())
            return false;
        listFile.close();
        return RunChild(setting_.ffmpeg,
                        {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-nostdin"),
                         QStringLiteral("-y"), QStringLiteral("-f"), QStringLiteral("concat"),
                         QStringLiteral("-safe"), QStringLiteral("0"), QStringLiteral("-i"),
                         concatList_, QStringLiteral("-c"), QStringLiteral("copy"), ffmpegOut_},
                        setting_.log)
            .ok;
    }

    bool mkvmergeSplit() {
        QStringList parts;
        for (const Cut& cut : cuts_)
            parts.append((parts.isEmpty() ? QString() : QStringLiteral("+")) +
                         mkvmergeTime(cut.start) + u'-' + mkvmergeTime(cut.start + cut.length));
        // mkvmerge exits with 1 on warnings, having written the file.
        const ChildRun run = RunChild(setting_.mkvmerge,
                                      {QStringLiteral("-q"), QStringLiteral("-o"), mkvmergeOut_,
                                       QStringLiteral("--split"),
                                       QStringLiteral("parts:") + parts.join(u','), source_.path},
                                      setting_.log);
        return run.ok || QFileInfo(mkvmergeOut_).size() > 0;
    }

    bool copy() { return CopyBytes(builtinOut_, copied_); }

    // Keeps the project of a failed built-in run, to produce it again by hand.
    void keepProjectOfFailure() {
        const QString kept = setting_.dir + QStringLiteral("/failed-") +
                             QFileInfo(source_.path).completeBaseName() +
                             QStringLiteral("-%1.kvp").arg(cuts_.size());
        QFile::remove(kept);
        if (QFile::copy(project_, kept))
            std::fprintf(stderr, "korvane-cli produce failed (see %s); its project is kept as %s\n",
                         qPrintable(setting_.log), qPrintable(kept));
    }

    void removeOutputs() {
        for (const QString& path :
             QStringList{builtinOut_, ffmpegOut_, mkvmergeOut_, copied_, concatList_} + parts_)
            QFile::remove(path);
    }

    void printOutputs() const {
        std::printf("outputs: built-in %.1f MB, ffmpeg %.1f MB", size(builtinOut_),
                    size(ffmpegOut_));
        if (QFileInfo::exists(mkvmergeOut_))
            std::printf(", mkvmerge %.1f MB", size(mkvmergeOut_));
        std::printf("\n");
    }

private:
    QString outPath(const QString& stem) const {
        return setting_.dir + u'/' + stem + u'.' + source_.extension;
    }
    static double size(const QString& path) { return QFileInfo(path).size() / 1e6; }

    const Setting& setting_;
    const Source& source_;
    std::vector<Cut> cuts_;
    QString builtinOut_, ffmpegOut_, mkvmergeOut_, copied_, concatList_, project_;
    QStringList parts_;
};

struct Side {
    const char* name;
    std::function<bool()> work;
    std::vector<double> times;
};

// Times the sides round by round (each a different order), then prints medians and
// the ratios against the built-in engine, its peak memory and CPU use.
bool timeCase(const char* title, const Setting& setting, const Source& source,
              std::vector<Cut> cuts, bool withCopy, bool withMkvmerge) {
    std::printf("\n-- %s: %s --\n", qPrintable(QFileInfo(source.path).fileName()), title);
    CutCase cutCase(setting, source, std::move(cuts));
    std::vector<ChildRun> builtinRuns;
    std::vector<Side> sides{
        Side{"built-in",
             [&] {
                 builtinRuns.push_back(cutCase.builtin());
                 return builtinRuns.back().ok;
             },
             {}},
        Side{"ffmpeg", [&] { return cutCase.ffmpegCopy(); }, {}},
    };
    if (withMkvmerge)
        sides.push_back(Side{"mkvmerge", [&] { return cutCase.mkvmergeSplit(); }, {}});
    std::vector<double> copyTimes;
    for (int round = 1; round <= setting.rounds; ++round) {
        cutCase.removeOutputs();
        std::printf("round %d:", round);
        for (size_t i = 0; i < sides.size(); ++i) {
            Side& side = sides[(size_t(round) + i) % sides.size()];
            side.times.push_back(Timed(side.work));
            std::printf(" %s %.2f s,", side.name, side.times.back());
            std::fflush(stdout);
            if (side.times.back() < 0) {
                std::fprintf(stderr, "\n%s failed (see %s)\n", side.name, qPrintable(setting.log));
                if (&side == &sides[0])
                    cutCase.keepProjectOfFailure();
                return false;
            }
        }
        if (withCopy) {
            copyTimes.push_back(Timed([&] { return cutCase.copy(); }));
            std::printf(" copy %.2f s", copyTimes.back());
        }
        std::printf("\n");
        std::fflush(stdout);
    }
    cutCase.printOutputs();

    const double builtinTime = Median(sides[0].times);
    std::printf("median of %d: built-in %.2f s", setting.rounds, builtinTime);
    for (size_t i = 1; i < sides.size(); ++i)
        std::printf(", %s %.2f s", sides[i].name, Median(sides[i].times));
    if (withCopy)
        std::printf(", copy %.2f s", Median(copyTimes));
    std::printf("\n");
    for (size_t i = 1; i < sides.size(); ++i)
        std::printf("RATIO %s / built-in = %.2f\n", sides[i].name,
                    Median(sides[i].times) / builtinTime);
    if (withCopy)
        std::printf("RATIO built-in / copy = %.2f\n", builtinTime / Median(copyTimes));
    long peak = 0;
    std::vector<double> cores;
    for (const ChildRun& run : builtinRuns) {
        peak = std::max(peak, run.maxRssKiB);
        cores.push_back(run.cpuSeconds / run.seconds);
    }
    std::printf("built-in peak memory %.1f MiB, CPU use %.2f cores (median)\n", mebibytes(peak),
                Median(cores));
    std::fflush(stdout);
    return true;
}

// One run of the built-in engine for its peak memory and CPU use alone.
bool measureBuiltin(const char* title, const Setting& setting, const Source& source,
                    std::vector<Cut> cuts) {
    CutCase cutCase(setting, source, std::move(cuts));
    const ChildRun run = cutCase.builtin();
    // A failed run's peak and CPU use still say what it took until it stopped.
    std::printf("\n-- %s: %s --\nbuilt-in %s %.2f s, peak memory %.1f MiB, CPU use %.2f cores\n",
                qPrintable(QFileInfo(source.path).fileName()), title,
                run.ok ? "took" : "FAILED after", run.seconds, mebibytes(run.maxRssKiB),
                run.seconds > 0 ? run.cpuSeconds / run.seconds : 0.0);
    if (!run.ok)
        cutCase.keepProjectOfFailure();
    std::fflush(stdout);
    return run.ok;
}

void printHelp() {
    std::printf("Usage: bench_cut_goals [ROUNDS] [CACHE_FOLDER]\n"
                "       bench_cut_goals --make-sources [CACHE_FOLDER]\n"
                "\n"
                "Times korvane-cli produce --engine builtin against ffmpeg's copy cut and join,\n"
                "mkvmerge --split (Matroska) and a plain copy of the output, on three sources of\n"
                "three minutes (720p MPEG-4 AVI, 1080p H.264 MP4, 1080p HEVC Matroska), and\n"
                "prints medians, ratios, the engine's peak memory and CPU use.\n"
                "ROUNDS defaults to 3. The sources are made once by ffmpeg into CACHE_FOLDER\n"
                "(default: %s); --make-sources only makes them.\n"
                "Run it pinned to the cores it should have, e.g. taskset -c 0,1 bench_cut_goals,\n"
                "after --make-sources, so that making the sources is not done on them.\n",
                qPrintable(CacheFolder()));
}

} // namespace

int main(int argc, char** argv) {
    if (const std::optional<int> code = RunAsGoBetween(argc, argv))
        return *code;
    if (argc > 1 && (qstrcmp(argv[1], "--help") == 0 || qstrcmp(argv[1], "-h") == 0)) {
        printHelp();
        return 0;
    }
    // Anything else that is not a number of rounds is a mistake, not a run of all cases.
    if (argc > 1 && qstrcmp(argv[1], "--make-sources") != 0 && std::atoi(argv[1]) <= 0) {
        std::fprintf(stderr, "bench_cut_goals: unknown argument %s (see --help)\n", argv[1]);
        return 2;
    }
    // Time codes in the project file use ':' and '.'; the engine's own temporary
    // files go to the cache folder, beside everything else.
    qputenv("LC_ALL", "C");
    QCoreApplication app(argc, argv);
    const bool onlyMakeSources = argc > 1 && qstrcmp(argv[1], "--make-sources") == 0;
    Setting setting;
    setting.rounds = !onlyMakeSources && argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    setting.dir = argc > 2 ? QString::fromLocal8Bit(argv[2]) : CacheFolder();
    if (!QDir().mkpath(setting.dir)) {
        std::fprintf(stderr, "cannot make %s\n", qPrintable(setting.dir));
        return 1;
    }
    qputenv("TMPDIR", QFile::encodeName(setting.dir));
    setting.ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    if (setting.ffmpeg.isEmpty()) {
        std::fprintf(stderr, "ffmpeg is not installed\n");
        return 1;
    }
    setting.mkvmerge = QStandardPaths::findExecutable(QStringLiteral("mkvmerge"));
    setting.log = setting.dir + QStringLiteral("/bench_cut_goals.log");
    QFile::remove(setting.log);

    const std::optional<Source> avi = openSource(setting.dir, aviRecipe(), 10);
    const std::optional<Source> h264 = openSource(setting.dir, h264Recipe(), 2);
    const std::optional<Source> hevc = openSource(setting.dir, hevcRecipe(), 2);
    if (!avi || !h264 || !hevc)
        return 1;
    if (onlyMakeSources)
        return 0;
    if (setting.mkvmerge.isEmpty())
        std::printf("mkvmerge is not installed (Debian: mkvtoolnix): its side is left out\n");
    const ChildRun idle = RunChild(QStringLiteral("true"), {}, setting.log);
    std::printf("peak memory of a child that does nothing (true): %.1f MiB\n",
                mebibytes(idle.maxRssKiB));

    bool ok = true;
    for (const Source* source : {&*avi, &*h264, &*hevc}) {
        const bool matroska = source == &*hevc && !setting.mkvmerge.isEmpty();
        ok = timeCase("3 segments, 80 %", setting, *source,
                      evenCuts(source->seconds, 3, source->keyframeSeconds), true, matroska) &&
             ok;
        ok = timeCase("10 s from the middle", setting, *source,
                      middleClip(source->seconds, source->keyframeSeconds), false, false) &&
             ok;
    }
    for (const int count : {20, 200})
        ok = timeCase(count == 20 ? "20 segments, 80 %" : "200 segments, 80 %", setting, *h264,
                      evenCuts(h264->seconds, count, h264->keyframeSeconds), false, false) &&
             ok;
    for (const int count : {20, 200})
        ok = measureBuiltin(count == 20 ? "20 segments, 80 %" : "200 segments, 80 %", setting,
                            *hevc, evenCuts(hevc->seconds, count, hevc->keyframeSeconds)) &&
             ok;
    return ok ? 0 : 1;
}
