// Production's cost: Produce() of three segments covering most of a large AVI,
// against the same three cuts and the join run bare through RunCommand, and
// against copying the output's bytes, in the same run.
//
//   bench_production [rounds, default 3] [cache folder]
//
// The source (640x480 mpeg4 with sound, 4 minutes, about 300 MB) is made once
// with ffmpeg and kept in the cache folder: $XDG_CACHE_HOME/korvane-bench, else
// ~/.cache/korvane-bench, else /var/tmp/korvane-bench. Everything else is
// written there too and removed afterwards. Each round runs the three sides in
// turn after one warm-up read of the source, so all of them read from the page
// cache.

#include "BenchSupport.h"
#include "media/MediaProbe.h"
#include "production/ProcessRunner.h"
#include "production/Production.h"
#include "production/TempFile.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <cstdio>
#include <vector>

namespace {

using namespace korvane;
using namespace korvane::bench;

constexpr int kSourceSeconds = 240;

// Noise keeps the encoder from squeezing the test picture to nothing.
const SourceRecipe kSource{QStringLiteral("source-640x480-240s.avi"),
                           640,
                           480,
                           kSourceSeconds,
                           {QStringLiteral("-vf"), QStringLiteral("noise=alls=10:allf=t"),
                            QStringLiteral("-q:v"), QStringLiteral("5")},
                           QStringLiteral("mpeg4"),
                           {}};

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const std::optional<BenchArguments> arguments = ParseBenchArguments(argc, argv);
    if (!arguments)
        return 1;
    const int rounds = arguments->rounds;
    const QString dir = arguments->dir;
    const QString encoder = arguments->encoder;

    const QString source = CachedSource(dir, kSource);
    if (source.isEmpty())
        return 1;
    const qint64 sourceBytes = ReadThrough(source);
    std::printf("source: %s, %.1f MB, %d s\n", qPrintable(source), sourceBytes / 1e6,
                kSourceSeconds);

    // 220 of the 240 seconds.
    const QList<ProductionSegment> segments = {
        {source, FileTime::fromSeconds(5), FileTime::fromSeconds(75)},
        {source, FileTime::fromSeconds(85), FileTime::fromSeconds(75)},
        {source, FileTime::fromSeconds(165), FileTime::fromSeconds(70)},
    };
    const QString produced = dir + QStringLiteral("/produced.avi");
    const QString bare = dir + QStringLiteral("/bare.avi");
    const QString copied = dir + QStringLiteral("/copied.avi");

    // The order of the two encoder sides alternates between rounds.
    // (a) Produce: cuts, checks, join, checks, rename.
    ProductionOutcome outcome;
    const auto produce = [&] {
        return ProduceQuietly(ProductionRequest{encoder, segments, produced, dir}, outcome);
    };
    // (b) The same encoder runs, bare: no probing, no checks.
    const auto runBare = [&] {
        std::vector<TempFile> temps;
        QStringList paths;
        for (const ProductionSegment& segment : segments) {
            temps.push_back(NewSegmentTempFile(dir));
            paths.append(temps.back().path());
            RunCommand(SegmentCommand(encoder, segment, paths.last()), nullptr, {});
        }
        return RunCommand(JoinCommand(encoder, paths, OutputType::Avi, bare), nullptr, {})
                   .exitCode == 0;
    };
    // (c) Copying the output's bytes.
    const auto copy = [&] { return CopyBytes(produced, copied); };

    std::vector<double> produceTimes, bareTimes, copyTimes;
    for (int round = 1; round <= rounds; ++round) {
        for (const QString& path : {produced, bare, copied})
            QFile::remove(path);
        if (round % 2) {
            produceTimes.push_back(Timed(produce));
            bareTimes.push_back(Timed(runBare));
        } else {
            bareTimes.push_back(Timed(runBare));
            produceTimes.push_back(Timed(produce));
        }
        copyTimes.push_back(Timed(copy));
        if (produceTimes.back() < 0 || bareTimes.back() < 0 || copyTimes.back() < 0) {
            std::fprintf(stderr, "round %d failed\n", round);
            return 1;
        }
        std::printf("round %d: produce %.2f s, bare mencoder %.2f s, copy %.2f s "
                    "(output %.1f MB, %.2f s of video; bare output %.1f MB)\n",
                    round, produceTimes.back(), bareTimes.back(), copyTimes.back(),
                    QFileInfo(produced).size() / 1e6, outcome.outputDuration,
                    QFileInfo(bare).size() / 1e6);
        std::fflush(stdout);
    }

    // Where production's extra time goes: reading back what the encoder wrote.
    QElapsedTimer scanTimer;
    scanTimer.start();
    const PacketScan outputScan = ScanPackets(produced);
    const double scanTime = scanTimer.nsecsElapsed() / 1e9;
    scanTimer.restart();
    const ProbeResult outputProbe = ProbeFile(produced);
    const double probeTime = scanTimer.nsecsElapsed() / 1e9;
    std::printf("checks of the output alone: ScanPackets %.2f s%s, ProbeFile %.3f s%s\n", scanTime,
                outputScan.ok() ? "" : " (failed)", probeTime, outputProbe.ok() ? "" : " (failed)");

    for (const QString& path : {produced, bare, copied})
        QFile::remove(path);

    const double produceTime = Median(produceTimes);
    const double bareTime = Median(bareTimes);
    const double copyTime = Median(copyTimes);
    std::printf("median of %d: produce %.2f s, bare mencoder %.2f s, copy %.2f s\n", rounds,
                produceTime, bareTime, copyTime);
    std::printf("production / bare mencoder = %.3f\n", produceTime / bareTime);
    std::printf("production / copy          = %.2f\n", produceTime / copyTime);
    return 0;
}
