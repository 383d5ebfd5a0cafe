// How long the window stops answering while it works: the longest stall of the
// event loop, measured as the worst lateness of a 1 ms timer, while a user adds
// 200 files to the playlist, opens files in the preview, and produces (each
// engine). The goal for each is 50 ms or less; the figures are printed.
//
// Usage: bench_stalls [cache folder]
#include "BenchSupport.h"
#include "app/InfoForm.h"
#include "app/MainForm.h"
#include "player/MpvPlayer.h"
#include "preview/PrevForm.h"
#include "production/EncoderLocator.h"
#include "project/ProjectFile.h"
#include "ui_MainForm.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>

namespace {

using namespace korvane;

constexpr double kGoalMs = 50;

// Scripted answers: the save dialog names the output; every box is counted.
class BenchDialogs final : public Dialogs {
public:
    // Errors and plain messages go into one list, and report() counts a run with any entry in it
    // as failed.
    void showError(QWidget*, const QString& text) override { problems.append(text); }
    void showMessage(QWidget*, const QString& text) override { problems.append(text); }
    // The answers return at once, so no modal box can hold up the run or add its own waiting to a
    // measured stall.
    Answer askYesNoCancel(QWidget*, const QString&) override { return Answer::No; }
    bool offer(QWidget*, const QString&, const QString&) override { return false; }
    QStringList runOpenDialog(QWidget*, FileDialogSettings&) override { return {}; }
    // Hands back whatever main() last put in output, so that has to be set before a production is
    // started.
    std::optional<QString> runSaveDialog(QWidget*, FileDialogSettings&) override { return output; }
    std::optional<QString> runFolderDialog(QWidget*, const QString&) override { return {}; }
    void openAddress(const QString&) override {}
    QString output;
    QStringList problems;
};

// A 1 ms timer on the GUI thread; the longest gap between two of its ticks,
// less the millisecond it asked for, is the longest the loop did not run.
class StallMeter {
public:
    // Sets the timer up but leaves it idle until start(). The precise type matters: Qt's default
    // coarse timer may shift its ticks, and that shift would be counted as a stall.
    StallMeter() {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(1);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const qint64 now = clock_.nsecsElapsed();
            // With ticks at 12 ms and then at 73 ms the gap is 61 ms; less the interval of 1 ms it
            // counts as a stall of 60 ms.
            const double gap = double(now - last_) / 1e6 - 1.0;
            if (gap > worst_) {
                worst_ = gap;
                // last_ still holds the tick before the gap here, 12 ms in that example, so it
                // must be read before it is moved on below.
                worstAt_ = double(last_) / 1e6;
            }
            last_ = now;
        });
    }
    void start() {
        worst_ = 0;
        // The clock starts with last_ at zero, so a call that blocks before the first tick is
        // measured from this moment.
        clock_.start();
        last_ = 0;
        timer_.start();
    }
    // Where the longest stall began, in ms from the start.
    double worstAt() const { return worstAt_; }
    // The clock runs on after stop(), so this may still be asked for afterwards.
    double elapsed() const { return double(clock_.nsecsElapsed()) / 1e6; }
    double stop() {
        // A call that blocks from start() to stop() lets no tick through at all, and this line
        // alone then gives the figure: 180 ms without the loop count as 179.
        timer_.stop();
        // The stretch since the last tick counts too.
        worst_ = std::max(worst_, double(clock_.nsecsElapsed() - last_) / 1e6 - 1.0);
        return worst_;
    }

private:
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 last_ = 0;
    double worst_ = 0;
    double worstAt_ = 0;
};

// Lets queued work run for a moment before a measurement starts.
void settle() {
    // A loop of its own for 50 ms handles paint events and queued calls left by the step before,
    // which would otherwise be charged to the next measurement.
    QEventLoop loop;
    QTimer::singleShot(50, &loop, &QEventLoop::quit);
    loop.exec();
}

// The goal decides only the word printed; the return value depends on the problems alone, so a
// slow machine does not fail the bench.
bool report(const char* what, double worstMs, const QStringList& problems) {
    std::printf("%-42s longest stall %7.1f ms  (goal <= %.0f ms: %s)\n", what, worstMs, kGoalMs,
                worstMs <= kGoalMs ? "met" : "NOT met");
    for (const QString& problem : problems)
        std::printf("    problem: %s\n", qPrintable(problem));
    std::fflush(stdout);
    return problems.isEmpty();
}

} // namespace

int main(int argc, char** argv) {
    // Qt picks its platform plugin while QApplication is constructed, so the variable has to be
    // set first. A platform or display already chosen is left alone.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Set before any form exists, as a QSettings made without names takes its place from these
    // two.
    QApplication::setOrganizationName(QStringLiteral("Korvane"));
    QApplication::setApplicationName(QStringLiteral("Korvane stall bench"));
    const QString cache = argc > 1 ? QString::fromLocal8Bit(argv[1]) : bench::CacheFolder();
    if (!QDir().mkpath(cache)) {
        std::fprintf(stderr, "cannot make %s\n", qPrintable(cache));
        return 1;
    }
    const QString source = bench::CachedSource(cache, {QStringLiteral("stall-source.avi"),
                                                       640,
                                                       360,
                                                       60,
                                                       {QStringLiteral("-g"), QStringLiteral("25")},
                                                       QStringLiteral("mpeg4"),
                                                       {}});
    if (source.isEmpty())
        return 1;

    // Removes its folder with the links, the project and the output when main() returns, on the
    // early returns too.
    QTemporaryDir work;
    QStringList files;
    // Links give 200 different paths for the disk space of one file; i = 7 becomes "file 007.avi".
    for (int i = 0; i < 200; ++i) {
        const QString copy =
            work.filePath(QStringLiteral("file %1.avi").arg(i, 3, 10, QChar(u'0')));
        if (!QFile::link(source, copy)) {
            std::fprintf(stderr, "cannot make %s\n", qPrintable(copy));
            return 1;
        }
        files.append(copy);
    }

    // Made before both forms and therefore destroyed after them.
    BenchDialogs dialogs;
    MainForm main(dialogs);
    InfoForm info;
    main.setInfoDialog(&info);
    PrevForm prev(dialogs, new MpvPlayer(nullptr, MpvPlayerOptions{QStringLiteral("null")}));
    main.setPreview(&prev);
    main.show();
    prev.show();
    settle();

    StallMeter meter;
    bool ok = true;

    // Work that AddSourceFiles leaves queued when it returns falls outside this figure.
    meter.start();
    main.AddSourceFiles(files);
    ok &= report("adding 200 files", meter.stop(), dialogs.problems);
    dialogs.problems.clear();

    // Each opening is measured by itself, with settle() outside the measured stretch, and the
    // worst of the five is reported.
    double worstOpen = 0;
    for (int i = 0; i < 5; ++i) {
        settle();
        meter.start();
        prev.LoadPreview(files[i]);
        worstOpen = std::max(worstOpen, meter.stop());
    }
    ok &= report("opening a file in the preview (5 files)", worstOpen, dialogs.problems);
    dialogs.problems.clear();
    prev.ResetPreview();

    // Twenty segments of two seconds from across the source.
    QList<PlaylistRow> playlist{
        {source, QStringLiteral("640 X 360"), TimeCode(FileTime::fromSeconds(60))}};
    // The starts lie as far apart as the segments are long, so they meet without overlapping: 1.37
    // s to 3.37 s, then 3.37 s to 5.37 s, and the last from 39.37 s to 41.37 s of the 60 s source.
    QList<SegmentRow> segments;
    for (int i = 0; i < 20; ++i)
        segments.append({source, TimeCode(FileTime::fromMilliseconds((i * 2 + 1) * 1000 + 370)),
                         TimeCode(FileTime::fromSeconds(2)), QStringLiteral("60"), 0});
    const QString project = work.filePath(QStringLiteral("stall.kvp"));
    WriteProjectFile(project, BuildProjectFile(playlist, segments, project, QStringLiteral("now")));

    struct Engine {
        const char* label;
        QAction* choice;
    };
    const bool hasMEncoder = FindEncoder(QCoreApplication::applicationDirPath()).has_value();
    for (const Engine& engine :
         {Engine{"producing 20 segments, built-in engine", main.ui()->mnuEngineBuiltin},
          Engine{"producing 20 segments, MEncoder", main.ui()->mnuEngineMEncoder}}) {
        // A missing encoder skips its run and leaves ok as it was.
        if (engine.choice == main.ui()->mnuEngineMEncoder && !hasMEncoder) {
            std::printf("%-42s skipped: no mencoder\n", engine.label);
            continue;
        }
        engine.choice->trigger();
        if (!main.OpenProject(project)) {
            std::fprintf(stderr, "cannot open %s\n", qPrintable(project));
            return 1;
        }
        dialogs.output = work.filePath(QStringLiteral("out.avi"));
        // Both engines write to the same path, so the file of the run before must go, or the check
        // for an output below would pass on it.
        QFile::remove(dialogs.output);
        settle();
        QEventLoop produced;
        // Connected before the click starts the work. The signal has to arrive while exec() runs,
        // since quit() does nothing to a loop that is not running yet.
        QObject::connect(&main, &MainForm::productionEnded, &produced, &QEventLoop::quit);
        meter.start();
        main.mnuProduceClick();
        produced.exec();
        const double worst = meter.stop();
        if (qEnvironmentVariableIsSet("KORVANE_BENCH_VERBOSE"))
            std::printf("    longest stall began at %.0f ms of %.0f ms\n", meter.worstAt(),
                        meter.elapsed());
        // Added before report() is called, so that a missing file turns into a failed run there.
        if (!QFile::exists(dialogs.output))
            dialogs.problems.append(QStringLiteral("no output was written"));
        ok &= report(engine.label, worst, dialogs.problems);
        dialogs.problems.clear();
    }
    return ok ? 0 : 1;
}
