#pragma once

// What the production benchmarks share: the cached sources, timing, medians,
// copying bytes as cp does, and running a child for its time and peak memory.

#include "production/Production.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

namespace korvane::bench {

// "[rounds] [cache folder]" with 3 rounds and CacheFolder() when left out, and
// MEncoder found as the program finds it; nothing (after a message) when the
// folder cannot be made or there is no MEncoder.
struct BenchArguments {
    int rounds = 3;
    QString dir;
    QString encoder;
};
std::optional<BenchArguments> ParseBenchArguments(int argc, char** argv);

// $XDG_CACHE_HOME/korvane-bench, else ~/.cache/korvane-bench, else
// /var/tmp/korvane-bench.
QString CacheFolder();

// A test picture with a sine tone, encoded once by ffmpeg and kept; the
// container follows the file name's extension.
struct SourceRecipe {
    QString fileName;
    int width = 0;
    int height = 0;
    int seconds = 0;
    QStringList videoOptions; // encoder and filter options after "-c:v videoCodec"
    QString videoCodec = QStringLiteral("mpeg4");
    QString audioCodec; // empty: MP3, or MP2 where ffmpeg has no MP3 encoder
};

// The path of the source in dir, made first (with a line on stdout) unless a
// readable one of the right size and length is there; empty when ffmpeg
// could not make it.
QString CachedSource(const QString& dir, const SourceRecipe& recipe);

// Reads a file through once, as cp would, and returns its bytes (-1 on error).
qint64 ReadThrough(const QString& path);

// A plain read/write copy, as cp does it.
bool CopyBytes(const QString& from, const QString& to);

// Produce() without a window: true when it succeeded, else a line on stderr.
bool ProduceQuietly(const ProductionRequest& request, ProductionOutcome& outcome);

double Median(std::vector<double> values);

// Seconds the work took, -1 when it failed. Syncs first, so no side pays for
// writing back the dirty pages of the one before it.
double Timed(const std::function<bool()>& work);

struct ChildRun {
    bool ok = false;       // started and exited with 0
    double seconds = 0;    // wall time from start to reaping
    double cpuSeconds = 0; // user + system time of the child and the children it waited for
    long maxRssKiB = 0;    // the peak resident set of the child or of any child it waited for
};

// Runs program with arguments (no shell), standard input from /dev/null and
// its output appended to logPath, and waits for it. Linux counts what a parent
// has resident when it starts a child into the child's peak, so a bench grown
// large would inflate every child's; the program is therefore started by a
// fresh, small copy of the bench itself (see RunAsGoBetween), which reports the
// program's time and peak through a file beside the log.
ChildRun RunChild(const QString& program, const QStringList& arguments, const QString& logPath);

// Call first in main(): when the bench was started as that go-between, runs
// the program and returns the exit code to end with.
std::optional<int> RunAsGoBetween(int argc, char** argv);

} // namespace korvane::bench
