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

#include "EncoderLocator.h"
#include "MediaProbe.h"
#include "ProcessRunner.h"
#include "Production.h"
#include "TempFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

using namespace korvane;

constexpr int kSourceSeconds = 240;

QString cacheFolder() {
    const QByteArray xdg = qgetenv("XDG_CACHE_HOME");
    if (!xdg.isEmpty())
        return QFile::decodeName(xdg) + QStringLiteral("/korvane-bench");
    const QByteArray home = qgetenv("HOME");
    if (!home.isEmpty())
        return QFile::decodeName(home) + QStringLiteral("/.cache/korvane-bench");
    return QStringLiteral("/var/tmp/korvane-bench");
}

bool usableSource(const QString& path) {
    const ProbeResult probe = ProbeFile(path);
    return probe.ok() && probe.info->width == 640 &&
           std::abs(probe.info->duration - kSourceSeconds) < 1;
}

bool haveMp3Encoder() {
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {QStringLiteral("-hide_banner"), QStringLiteral("-encoders")});
    return ffmpeg.waitForFinished() && ffmpeg.readAllStandardOutput().contains(" libmp3lame ");
}

// Noise keeps the encoder from squeezing the test picture to nothing.
bool makeSource(const QString& path) {
    const QString partial = path + QStringLiteral(".partial.avi");
    const QString audio = haveMp3Encoder() ? QStringLiteral("libmp3lame") : QStringLiteral("mp2");
    QProcess ffmpeg;
    ffmpeg.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    ffmpeg.start(QStringLiteral("ffmpeg"), {QStringLiteral("-v"),
                                            QStringLiteral("error"),
                                            QStringLiteral("-nostdin"),
                                            QStringLiteral("-y"),
                                            QStringLiteral("-f"),
                                            QStringLiteral("lavfi"),
                                            QStringLiteral("-i"),
                                            QStringLiteral("testsrc2=size=640x480:rate=25"),
                                            QStringLiteral("-f"),
                                            QStringLiteral("lavfi"),
                                            QStringLiteral("-i"),
                                            QStringLiteral("sine=frequency=440:sample_rate=44100"),
                                            QStringLiteral("-vf"),
                                            QStringLiteral("noise=alls=10:allf=t"),
                                            QStringLiteral("-t"),
                                            QString::number(kSourceSeconds),
                                            QStringLiteral("-c:v"),
                                            QStringLiteral("mpeg4"),
                                            QStringLiteral("-q:v"),
                                            QStringLiteral("5"),
                                            QStringLiteral("-c:a"),
                                            audio,
                                            QStringLiteral("-b:a"),
                                            QStringLiteral("192k"),
                                            partial});
    if (!ffmpeg.waitForStarted() || !ffmpeg.waitForFinished(600'000) ||
        ffmpeg.exitStatus() != QProcess::NormalExit || ffmpeg.exitCode() != 0) {
        QFile::remove(partial);
        return false;
    }
    QFile::remove(path);
    return QFile::rename(partial, path);
}

// Reads a file through once, as cp would, and returns its bytes.
qint64 readThrough(const QString& path) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    std::vector<char> buffer(1 << 20);
    qint64 total = 0;
    ssize_t got = 0;
    while ((got = ::read(fd, buffer.data(), buffer.size())) > 0)
        total += got;
    ::close(fd);
    return total;
}

// A plain read/write copy, as cp does it.
bool copyFile(const QString& from, const QString& to) {
    const int in = ::open(QFile::encodeName(from).constData(), O_RDONLY | O_CLOEXEC);
    const int out =
        ::open(QFile::encodeName(to).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    bool ok = in >= 0 && out >= 0;
    std::vector<char> buffer(1 << 17);
    while (ok) {
        const ssize_t got = ::read(in, buffer.data(), buffer.size());
        if (got <= 0) {
            ok = got == 0;
            break;
        }
        for (ssize_t done = 0; ok && done < got;) {
            const ssize_t written = ::write(out, buffer.data() + done, size_t(got - done));
            ok = written > 0;
            done += written;
        }
    }
    if (in >= 0)
        ::close(in);
    if (out >= 0)
        ok = ::close(out) == 0 && ok;
    return ok;
}

class QuietObserver final : public ProductionObserver {
public:
    void clearLines() override { lines.clear(); }
    void addLine(const QString& line) override { lines.append(line); }
    void progress(double) override {}
    QStringList lines;
};

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const QString dir = argc > 2 ? QString::fromLocal8Bit(argv[2]) : cacheFolder();
    if (!QDir().mkpath(dir)) {
        std::fprintf(stderr, "cannot make %s\n", qPrintable(dir));
        return 1;
    }
    const std::optional<QString> encoder = FindEncoder(QString());
    if (!encoder) {
        std::fprintf(stderr, "mencoder is not installed\n");
        return 1;
    }

    const QString source = dir + QStringLiteral("/source-640x480-240s.avi");
    if (!usableSource(source)) {
        std::printf("making %s ...\n", qPrintable(source));
        std::fflush(stdout);
        QElapsedTimer making;
        making.start();
        if (!makeSource(source) || !usableSource(source)) {
            std::fprintf(stderr, "ffmpeg could not make the source\n");
            return 1;
        }
        std::printf("made in %.1f s\n", making.elapsed() / 1000.0);
    }
    const qint64 sourceBytes = readThrough(source);
    std::printf("source: %s, %.1f MB, %d s\n", qPrintable(source), sourceBytes / 1e6,
                kSourceSeconds);

    // 220 of the 240 seconds.
    const QList<ProductionSegment> segments = {
        {source, QStringLiteral("00:00:05.000"), QStringLiteral("00:01:15.000")},
        {source, QStringLiteral("00:01:25.000"), QStringLiteral("00:01:15.000")},
        {source, QStringLiteral("00:02:45.000"), QStringLiteral("00:01:10.000")},
    };
    const QString produced = dir + QStringLiteral("/produced.avi");
    const QString bare = dir + QStringLiteral("/bare.avi");
    const QString copied = dir + QStringLiteral("/copied.avi");

    // Each side starts with no dirty pages of another side still being written
    // back, and the order of the two encoder sides alternates between rounds.
    const auto timed = [](const auto& work) {
        ::sync();
        QElapsedTimer timer;
        timer.start();
        const bool ok = work();
        return ok ? timer.nsecsElapsed() / 1e9 : -1.0;
    };
    // (a) Produce: cuts, checks, join, checks, rename.
    ProductionOutcome outcome;
    const auto produce = [&] {
        QuietObserver observer;
        outcome = Produce(ProductionRequest{*encoder, segments, produced, dir}, observer);
        if (outcome.status != ProductionOutcome::Status::Succeeded)
            std::fprintf(stderr, "production failed: %s %s\n",
                         qPrintable(observer.lines.join(u' ')), qPrintable(outcome.errorMessage));
        return outcome.status == ProductionOutcome::Status::Succeeded;
    };
    // (b) The same encoder runs, bare: no probing, no checks.
    const auto runBare = [&] {
        std::vector<TempFile> temps;
        QStringList paths;
        for (const ProductionSegment& segment : segments) {
            temps.push_back(NewSegmentTempFile(dir));
            paths.append(temps.back().path());
            RunCommand(SegmentCommand(*encoder, segment, paths.last()), nullptr, {});
        }
        return RunCommand(JoinCommand(*encoder, paths, OutputType::Avi, bare), nullptr, {})
                   .exitCode == 0;
    };
    // (c) Copying the output's bytes.
    const auto copy = [&] { return copyFile(produced, copied); };

    std::vector<double> produceTimes, bareTimes, copyTimes;
    for (int round = 1; round <= rounds; ++round) {
        for (const QString& path : {produced, bare, copied})
            QFile::remove(path);
        if (round % 2) {
            produceTimes.push_back(timed(produce));
            bareTimes.push_back(timed(runBare));
        } else {
            bareTimes.push_back(timed(runBare));
            produceTimes.push_back(timed(produce));
        }
        copyTimes.push_back(timed(copy));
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

    const double produceTime = median(produceTimes);
    const double bareTime = median(bareTimes);
    const double copyTime = median(copyTimes);
    std::printf("median of %d: produce %.2f s, bare mencoder %.2f s, copy %.2f s\n", rounds,
                produceTime, bareTime, copyTime);
    std::printf("production / bare mencoder = %.3f\n", produceTime / bareTime);
    std::printf("production / copy          = %.2f\n", produceTime / copyTime);
    return 0;
}
