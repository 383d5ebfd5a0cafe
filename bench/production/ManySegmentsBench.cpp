// The built-in engine's plan of a project with very many short segments: korvane-cli
// produce --plan in a child, its wall time and peak memory for 1 000, 10 000 and
// 100 000 segments (or up to the count given), of one source and of two sources taken
// in turns of three segments. Opening each source only while its segments are cut keeps
// both close to flat per segment; a segment's plan reads its few packets.
//
//   bench_many_segments [largest count, default 100000] [cache folder]
//
// The sources (20 s of 320x240 H.264 with B-frames and AAC in MP4, a keyframe a second)
// are made once with ffmpeg and kept in the cache folder (see CacheFolder()); the
// projects and the children's output (bench_many_segments.log) are written there too.

#include "BenchSupport.h"
#include "project/ProjectFile.h"
#include "project/TimeCode.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {

using namespace korvane;
using namespace korvane::bench;

SourceRecipe recipe(const QString& fileName) {
    return {fileName,
            320,
            240,
            20,
            {QStringLiteral("-preset"), QStringLiteral("veryfast"), QStringLiteral("-g"),
             QStringLiteral("25"), QStringLiteral("-bf"), QStringLiteral("2"),
             QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p")},
            QStringLiteral("libx264"),
            QStringLiteral("aac")};
}

// count segments of 0.4 s, starting 0.37 s apart round the sources' first 18 s.
QString writeProject(const QString& dir, const QStringList& sources, int count) {
    const QString path = dir + QStringLiteral("/many-%1-of-%2.kvp").arg(count).arg(sources.size());
    QList<SegmentRow> segments;
    segments.reserve(count);
    for (int i = 0; i < count; ++i) {
        const int milliseconds = (i * 370) % 18000;
        segments.append({sources[(i / 3) % sources.size()],
                         TimeCode(FileTime::fromMilliseconds(milliseconds)),
                         TimeCode(FileTime::fromMilliseconds(400)), QString(), 0});
    }
    WriteProjectFile(path, BuildProjectFile({}, segments, path, QStringLiteral("1/1/26")));
    return path;
}

} // namespace

int main(int argc, char** argv) {
    if (const std::optional<int> code = RunAsGoBetween(argc, argv))
        return *code;
    qputenv("LC_ALL", "C");
    QCoreApplication app(argc, argv);
    const int largest = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100000;
    const QString dir = argc > 2 ? QString::fromLocal8Bit(argv[2]) : CacheFolder();
    if (!QDir().mkpath(dir)) {
        std::fprintf(stderr, "cannot make %s\n", qPrintable(dir));
        return 1;
    }
    QStringList sources;
    for (const char* name : {"many-segments-a.mp4", "many-segments-b.mp4"}) {
        sources.append(CachedSource(dir, recipe(QString::fromLatin1(name))));
        if (sources.last().isEmpty())
            return 1;
    }
    const QString log = dir + QStringLiteral("/bench_many_segments.log");
    QFile::remove(log);
    const QString output = dir + QStringLiteral("/many-segments-out.mp4");

    std::printf("%-10s %-8s %10s %12s %14s\n", "segments", "sources", "seconds", "peak MiB",
                "KiB/segment");
    bool ok = true;
    for (int count = 1000; count <= largest; count *= 10) {
        for (const qsizetype used : {1, 2}) {
            const QString project = writeProject(dir, sources.mid(0, used), count);
            const ChildRun run = RunChild(QStringLiteral(KORVANE_CLI),
                                          {QStringLiteral("produce"), project, output,
                                           QStringLiteral("--engine"), QStringLiteral("builtin"),
                                           QStringLiteral("--plan"), QStringLiteral("--json")},
                                          log);
            QFile::remove(project);
            if (!run.ok) {
                std::printf("%-10d %-8lld failed (see %s)\n", count, static_cast<long long>(used),
                            qPrintable(log));
                ok = false;
                continue;
            }
            std::printf("%-10d %-8lld %10.2f %12.1f %14.2f\n", count, static_cast<long long>(used),
                        run.seconds, double(run.maxRssKiB) / 1024.0,
                        double(run.maxRssKiB) / double(count));
            std::fflush(stdout);
        }
    }
    return ok ? 0 : 1;
}
