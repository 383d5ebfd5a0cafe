// Probing rate: ProbeFile in this process against one ffprobe process per file, over the
// same small files in the same run.
//
//   bench_prober [files, default 200] [work folder, default a temporary one]
//   bench_prober --keyframes FILE
//
// The second form times ReadKeyframes on one (large) file: from the container's index where
// it has one, against reading every packet, each after a warm-up read, and checks that both
// give the same keyframes.
//
// Half the files are a short AVI, half a short MPEG-1 program stream, made once with
// ffmpeg and copied. Each side makes one warm-up pass, so both read from the page cache.

#include "media/KeyframeIndex.h"
#include "media/MediaProbe.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

// Allows the program two minutes to finish; past that the QProcess destructor kills it. out is
// filled before the exit code is checked, so it may hold output of a failed run and counts only
// when the result is true.
bool run(const QString& program, const QStringList& arguments, QByteArray* out = nullptr) {
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForStarted() || !process.waitForFinished(120'000))
        return false;
    if (out)
        *out = process.readAllStandardOutput();
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

bool makeSource(const QString& output, const QStringList& codec) {
    // The two lavfi inputs have no end of their own: -t 2 after them stops the output at two
    // seconds. -nostdin keeps ffmpeg from reading the terminal, and -y lets it replace a file from
    // an earlier run.
    QStringList arguments = {"-v", "error", "-nostdin", "-y",
                             "-f", "lavfi", "-i",       "testsrc=size=320x240:rate=25",
                             "-f", "lavfi", "-i",       "sine=frequency=440:sample_rate=44100",
                             "-t", "2"};
    arguments << codec << output;
    return run("ffmpeg", arguments);
}

// The nw and nk options leave the bare number on stdout. A failed run gives -1 and text that is no
// number gives 0; both lie far from a two-second file's length, so main counts them as
// disagreements.
double ffprobeDuration(const QString& file) {
    QByteArray out;
    if (!run("ffprobe",
             {"-v", "error", "-show_entries", "format=duration", "-of", "default=nw=1:nk=1", file},
             &out))
        return -1.0;
    return out.trimmed().toDouble();
}

// Returns the exit code: 0 when both ways agree, 1 when a read failed, 2 when the keyframes
// differ. Slot 0 of each array holds the best way, slot 1 the read of every packet, as the loop
// variable doubles as the flag.
int benchKeyframes(const QString& file) {
    double seconds[2] = {};
    korvane::KeyframeIndex indexes[2];
    for (int everyPacket = 0; everyPacket < 2; ++everyPacket) {
        korvane::ReadKeyframesUncached(file, everyPacket); // warm-up: the page cache
        QElapsedTimer timer;
        timer.start();
        indexes[everyPacket] = korvane::ReadKeyframesUncached(file, everyPacket);
        seconds[everyPacket] = double(timer.nsecsElapsed()) / 1e9;
        if (!indexes[everyPacket].ok()) {
            std::fprintf(stderr, "%s: %s\n", qPrintable(file),
                         qPrintable(indexes[everyPacket].error));
            return 1;
        }
    }
    // Comparing the sizes first keeps the loop inside both lists; it stops at the first
    // difference. Times must be equal exactly, with no tolerance.
    bool same = indexes[0].keyframes.size() == indexes[1].keyframes.size();
    for (qsizetype i = 0; same && i < indexes[0].keyframes.size(); ++i) {
        const korvane::Keyframe& a = indexes[0].keyframes[i];
        const korvane::Keyframe& b = indexes[1].keyframes[i];
        same = a.time == b.time && a.decodeTime == b.decodeTime && a.pictureType == b.pictureType;
    }
    std::printf("keyframes: %lld, from the container's index: %s\n",
                static_cast<long long>(indexes[0].keyframes.size()),
                indexes[0].fromContainerIndex ? "yes" : "no");
    std::printf("ReadKeyframes, best way:    %.3f s\n", seconds[0]);
    std::printf("ReadKeyframes, every packet: %.3f s\n", seconds[1]);
    std::printf("ratio: %.1fx, same keyframes: %s\n", seconds[1] / seconds[0], same ? "yes" : "no");
    return same ? 0 : 2;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc > 2 && qstrcmp(argv[1], "--keyframes") == 0)
        return benchKeyframes(QString::fromLocal8Bit(argv[2]));
    // At least two files, so that both containers take part and files.first() below exists. Text
    // that is no number reads as 0 and also ends up as 2.
    const int count = argc > 1 ? std::max(2, std::atoi(argv[1])) : 200;

    // Deletes its folder when main returns; files in a folder given on the command line stay.
    QTemporaryDir temp;
    const QString dir = argc > 2 ? QString::fromLocal8Bit(argv[2]) : temp.path();
    if (!QDir().mkpath(dir)) {
        std::fprintf(stderr, "cannot make %s\n", qPrintable(dir));
        return 1;
    }
    const QString avi = dir + "/source.avi";
    const QString mpg = dir + "/source.mpg";
    if (!makeSource(avi, {"-c:v", "mpeg4", "-c:a", "mp2"}) ||
        !makeSource(mpg, {"-c:v", "mpeg1video", "-c:a", "mp2", "-f", "mpeg"})) {
        std::fprintf(stderr, "ffmpeg could not make the source files\n");
        return 1;
    }
    QStringList files;
    for (int i = 0; i < count; ++i) {
        const bool even = i % 2 == 0;
        const QString file =
            QStringLiteral("%1/file%2.%3").arg(dir).arg(i).arg(even ? "avi" : "mpg");
        // QFile::copy refuses to overwrite, so a copy left in a reused folder must go first.
        QFile::remove(file);
        if (!QFile::copy(even ? avi : mpg, file)) {
            std::fprintf(stderr, "cannot copy to %s\n", qPrintable(file));
            return 1;
        }
        files << file;
    }

    QList<double> lengths;
    for (int pass = 0; pass < 2; ++pass) { // the first pass warms up
        // Emptied for each pass, so lengths ends with one entry per file, in the order of files,
        // as the comparison by index below needs.
        lengths.clear();
        for (const QString& file : files) {
            const korvane::ProbeResult result = korvane::ProbeFile(file);
            if (!result.ok()) {
                std::fprintf(stderr, "%s: %s\n", qPrintable(file), qPrintable(result.error));
                return 1;
            }
            lengths << result.info->duration;
        }
    }
    QElapsedTimer timer;
    timer.start();
    for (const QString& file : files)
        korvane::ProbeFile(file);
    const double inProcess = double(timer.nsecsElapsed()) / 1e9;

    // One run is enough to bring ffprobe and its libraries into memory; the media files were read
    // by the passes above.
    ffprobeDuration(files.first()); // warm-up
    int disagreements = 0;
    timer.restart();
    QList<double> probed;
    for (const QString& file : files)
        probed << ffprobeDuration(file);
    const double perProcess = double(timer.nsecsElapsed()) / 1e9;
    for (int i = 0; i < files.size(); ++i) {
        if (std::fabs(probed[i] - lengths[i]) > 0.001)
            ++disagreements;
    }

    const double rateIn = files.size() / inProcess;
    const double rateOut = files.size() / perProcess;
    std::printf("files: %lld (AVI and MPEG-1, 2 s each)\n", static_cast<long long>(files.size()));
    std::printf("ProbeFile in process: %.3f s, %.1f files/s\n", inProcess, rateIn);
    std::printf("ffprobe per file:     %.3f s, %.1f files/s\n", perProcess, rateOut);
    // 200 files in 0.1 s against 10 s are 2,000 and 20 files/s, a ratio of 100.
    std::printf("ratio: %.1fx\n", rateIn / rateOut);
    std::printf("lengths differing from ffprobe by more than 1 ms: %d\n", disagreements);
    // 2 sets a disagreement apart from the setup and probing failures, which return 1.
    return disagreements == 0 ? 0 : 2;
}
