/*
 * Gives the benchmarks their source videos, file copies, timings and measured child processes.
 * CachedSource probes the file already in the folder and has ffmpeg encode a new one only when
 * that does not fit. RunChild starts this same executable again with a marker argument; in that
 * second process RunAsGoBetween starts the real program and writes its figures to a file, which
 * RunChild reads back and deletes. Both processes go through spawnAndWait, and the two functions
 * must agree on the order of the arguments and of the four fields in the file.
 */
#include "BenchSupport.h"

#include "media/MediaProbe.h"
#include "production/EncoderLocator.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves this declaration to the program; it hands the bench's own environment to the
// children.
extern char** environ;

namespace korvane::bench {

QString CacheFolder() {
    const QByteArray xdg = qgetenv("XDG_CACHE_HOME");
    if (!xdg.isEmpty())
        return QFile::decodeName(xdg) + QStringLiteral("/korvane-bench");
    const QByteArray home = qgetenv("HOME");
    if (!home.isEmpty())
        return QFile::decodeName(home) + QStringLiteral("/.cache/korvane-bench");
    return QStringLiteral("/var/tmp/korvane-bench");
}

std::optional<BenchArguments> ParseBenchArguments(int argc, char** argv) {
    BenchArguments arguments;
    arguments.rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    arguments.dir = argc > 2 ? QString::fromLocal8Bit(argv[2]) : CacheFolder();
    if (!QDir().mkpath(arguments.dir)) {
        std::fprintf(stderr, "cannot make %s\n", qPrintable(arguments.dir));
        return std::nullopt;
    }
    const std::optional<QString> encoder = FindEncoder(QString());
    if (!encoder) {
        std::fprintf(stderr, "mencoder is not installed\n");
        return std::nullopt;
    }
    arguments.encoder = *encoder;
    return arguments;
}

namespace {

// For a recipe of 60 s, 59.5 s passes and 59 s does not. Codecs and options are not compared, so a
// recipe that changes only those needs a new file name, or the old file is used again.
bool usableSource(const QString& path, const SourceRecipe& recipe) {
    const ProbeResult probe = ProbeFile(path);
    return probe.ok() && probe.info->width == recipe.width && probe.info->height == recipe.height &&
           std::abs(probe.info->duration - recipe.seconds) < 1;
}

bool haveMp3Encoder() {
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {QStringLiteral("-hide_banner"), QStringLiteral("-encoders")});
    // The spaces match the name as a whole word in ffmpeg's table. When ffmpeg cannot start,
    // waitForFinished gives false and makeSource settles for MP2.
    return ffmpeg.waitForFinished() && ffmpeg.readAllStandardOutput().contains(" libmp3lame ");
}

// Encodes into a partial file and renames it only when ffmpeg ended well, so no half-written file
// stands under the final name: source.avi is built as source.avi.partial.avi. ffmpeg gets up to an
// hour.
bool makeSource(const QString& path, const SourceRecipe& recipe) {
    // ffmpeg chooses the container by the extension, so the partial file keeps it.
    const QString partial = path + QStringLiteral(".partial.") + QFileInfo(path).suffix();
    const QString audio = !recipe.audioCodec.isEmpty() ? recipe.audioCodec
                          : haveMp3Encoder()           ? QStringLiteral("libmp3lame")
                                                       : QStringLiteral("mp2");
    const QString size = QStringLiteral("%1x%2").arg(recipe.width).arg(recipe.height);
    QProcess ffmpeg;
    ffmpeg.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    ffmpeg.start(
        QStringLiteral("ffmpeg"),
        QStringList{QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-nostdin"),
                    QStringLiteral("-y"), QStringLiteral("-f"), QStringLiteral("lavfi"),
                    QStringLiteral("-i"), QStringLiteral("testsrc2=size=%1:rate=25").arg(size),
                    QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                    QStringLiteral("sine=frequency=440:sample_rate=44100"), QStringLiteral("-t"),
                    QString::number(recipe.seconds), QStringLiteral("-c:v"), recipe.videoCodec} +
            recipe.videoOptions +
            QStringList{QStringLiteral("-c:a"), audio, QStringLiteral("-b:a"),
                        QStringLiteral("192k"), partial});
    // Large sources take minutes on two cores.
    if (!ffmpeg.waitForStarted() || !ffmpeg.waitForFinished(3'600'000) ||
        ffmpeg.exitStatus() != QProcess::NormalExit || ffmpeg.exitCode() != 0) {
        QFile::remove(partial);
        return false;
    }
    // QFile::rename does not replace an existing file, so the unusable one goes first.
    QFile::remove(path);
    return QFile::rename(partial, path);
}

} // namespace

QString CachedSource(const QString& dir, const SourceRecipe& recipe) {
    const QString path = dir + u'/' + recipe.fileName;
    if (usableSource(path, recipe))
        return path;
    std::printf("making %s ...\n", qPrintable(path));
    // Shows the line before the long encoding even when stdout is a buffered pipe.
    std::fflush(stdout);
    QElapsedTimer making;
    making.start();
    // Probed again after the encoding, as an exit code of 0 does not prove the size and length.
    if (!makeSource(path, recipe) || !usableSource(path, recipe)) {
        std::fprintf(stderr, "ffmpeg could not make %s\n", qPrintable(path));
        return {};
    }
    std::printf("made in %.1f s\n", making.elapsed() / 1000.0);
    return path;
}

qint64 ReadThrough(const QString& path) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    std::vector<char> buffer(1 << 20);
    qint64 total = 0;
    ssize_t got = 0;
    while ((got = ::read(fd, buffer.data(), buffer.size())) > 0)
        total += got;
    ::close(fd);
    return got < 0 ? -1 : total;
}

// from and to must be different files, since opening to empties it. A failed copy leaves what was
// written so far.
bool CopyBytes(const QString& from, const QString& to) {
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
        // write() may take less than asked: of 131,072 bytes, 100,000 written leave 31,072 to send
        // from offset 100,000.
        for (ssize_t done = 0; ok && done < got;) {
            const ssize_t written = ::write(out, buffer.data() + done, size_t(got - done));
            ok = written > 0;
            done += written;
        }
    }
    if (in >= 0)
        ::close(in);
    // close() stands before ok so that it runs after a failure too; it can also be the first to
    // report a write error.
    if (out >= 0)
        ok = ::close(out) == 0 && ok;
    return ok;
}

namespace {

class QuietObserver final : public ProductionObserver {
public:
    void clearLines() override { lines.clear(); }
    void addLine(const QString& line) override { lines.append(line); }
    void progress(double) override {}
    QStringList lines;
};

} // namespace

bool ProduceQuietly(const ProductionRequest& request, ProductionOutcome& outcome) {
    QuietObserver observer;
    outcome = Produce(request, observer);
    if (outcome.status != ProductionOutcome::Status::Succeeded)
        std::fprintf(stderr, "production failed: %s %s\n", qPrintable(observer.lines.join(u' ')),
                     qPrintable(outcome.errorMessage));
    return outcome.status == ProductionOutcome::Status::Succeeded;
}

// Takes a copy, since sorting reorders it. 3, 1, 2, 10 sort to 1, 2, 3, 10 and give (2 + 3) / 2 =
// 2.5; no values give 0.
double Median(std::vector<double> values) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

double Timed(const std::function<bool()>& work) {
    ::sync();
    // Started after sync(), so the flush is not part of the result.
    QElapsedTimer timer;
    timer.start();
    const bool ok = work();
    return ok ? timer.nsecsElapsed() / 1e9 : -1.0;
}

namespace {

const char kGoBetween[] = "--peak-of";

// The pointers lead into words, which must be complete before the call, outlive the result and
// stay unchanged. The closing null marks the end for exec.
std::vector<char*> argumentVector(std::vector<QByteArray>& words) {
    std::vector<char*> argv;
    for (QByteArray& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    return argv;
}

// Starts argv[0] (found on PATH) and reaps it: its wait status, or -1 when it
// could not start.
int spawnAndWait(char* const* argv, const posix_spawn_file_actions_t* actions, ChildRun& run) {
    QElapsedTimer timer;
    timer.start();
    pid_t child = -1;
    // posix_spawnp returns an error number rather than -1; run then keeps its defaults, with ok
    // false.
    if (posix_spawnp(&child, argv[0], actions, nullptr, argv, environ) != 0)
        return -1;
    int status = 0;
    struct rusage usage {};
    pid_t reaped = -1;
    // wait4 rather than waitpid, as it also gives this child's resource usage. A signal can
    // interrupt the wait, and giving up then would leave the child unreaped.
    do
        reaped = ::wait4(child, &status, 0, &usage);
    while (reaped < 0 && errno == EINTR);
    run.seconds = timer.nsecsElapsed() / 1e9;
    // The larger of the child's own peak and its waited-for children's, in KiB.
    run.maxRssKiB = usage.ru_maxrss;
    const auto seconds = [](const timeval& time) {
        return double(time.tv_sec) + time.tv_usec / 1e6;
    };
    run.cpuSeconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    run.ok = reaped == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return reaped == child ? status : -1;
}

} // namespace

// Expects the marker, the result path, the program and its arguments, in the order RunChild builds
// them. An ordinary start gives nothing, and the caller goes on. The value is 0 even when the
// program failed, since its success travels in the file.
std::optional<int> RunAsGoBetween(int argc, char** argv) {
    if (argc < 4 || qstrcmp(argv[1], kGoBetween) != 0)
        return std::nullopt;
    ChildRun run;
    // argv ends with a null, so argv + 3 is a complete vector already. Without file actions the
    // program inherits the streams RunChild opened.
    spawnAndWait(argv + 3, nullptr, run);
    QFile result(QFile::decodeName(argv[2]));
    if (!result.open(QIODevice::WriteOnly) || result.write(QStringLiteral("%1 %2 %3 %4")
                                                               .arg(run.seconds)
                                                               .arg(run.maxRssKiB)
                                                               .arg(run.ok)
                                                               .arg(run.cpuSeconds)
                                                               .toLatin1()) < 0)
        return 1;
    return 0;
}

ChildRun RunChild(const QString& program, const QStringList& arguments, const QString& logPath) {
    const QString resultPath = logPath + QStringLiteral(".peak");
    // /proc/self/exe is the running bench itself, whatever its path or working folder.
    std::vector<QByteArray> words{QByteArrayLiteral("/proc/self/exe"), kGoBetween,
                                  QFile::encodeName(resultPath), QFile::encodeName(program)};
    for (const QString& argument : arguments)
        words.push_back(argument.toLocal8Bit());
    const std::vector<char*> argv = argumentVector(words);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    const QByteArray log = QFile::encodeName(logPath);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.constData(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0644);
    // The actions run in the order added: stdout must be the log before stderr becomes a copy of
    // it. Both then share one file position.
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    ChildRun goBetween;
    // A result left by an earlier run would otherwise be read as this one's if the go-between
    // wrote none.
    QFile::remove(resultPath);
    const int status = spawnAndWait(argv.data(), &actions, goBetween);
    posix_spawn_file_actions_destroy(&actions);

    ChildRun run;
    QFile result(resultPath);
    if (status < 0 || !result.open(QIODevice::ReadOnly))
        return run;
    const QList<QByteArray> fields = result.readAll().split(' ');
    result.close();
    result.remove();
    // "1.52 20480 1 1.4" reads as 1.52 s, 20,480 KiB, success and 1.4 s of CPU time. Any other
    // number of fields leaves ok false.
    if (fields.size() == 4) {
        run.seconds = fields[0].toDouble();
        run.maxRssKiB = fields[1].toLong();
        run.ok = fields[2] == "1" && goBetween.ok;
        run.cpuSeconds = fields[3].toDouble();
    }
    return run;
}

} // namespace korvane::bench
