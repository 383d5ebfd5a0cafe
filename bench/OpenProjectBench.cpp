// Opening a large project: time per row for 1,000 and 10,000 rows in each
// list. Equal per-row times show that opening grows linearly.
#include "app/MainForm.h"
#include "player/FakePlayer.h"
#include "preview/PrevForm.h"
#include "project/LocaleSeparators.h"
#include "project/ProjectFile.h"

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

using namespace korvane;

// Answers each prompt at once with No, false or an empty result, since nobody is there to close a
// modal box. Errors are only counted, and the benchmark loop reads that count after each opening.
class SilentDialogs final : public Dialogs {
public:
    void showError(QWidget*, const QString&) override { ++errors; }
    void showMessage(QWidget*, const QString&) override {}
    Answer askYesNoCancel(QWidget*, const QString&) override { return Answer::No; }
    bool offer(QWidget*, const QString&, const QString&) override { return false; }
    QStringList runOpenDialog(QWidget*, FileDialogSettings&) override { return {}; }
    std::optional<QString> runSaveDialog(QWidget*, FileDialogSettings&) override { return {}; }
    std::optional<QString> runFolderDialog(QWidget*, const QString&) override { return {}; }
    void openAddress(const QString&) override {}
    int errors = 0;
};

QString writeProject(const QTemporaryDir& dir, int rows) {
    const QString video = dir.filePath(QStringLiteral("source video.avi"));
    // Creates an empty file, closed again when the temporary QFile dies, so the path in the rows
    // exists but holds no video data.
    QFile(video).open(QIODevice::WriteOnly);
    QList<PlaylistRow> playlist;
    QList<SegmentRow> segments;
    for (int i = 0; i < rows; ++i) {
        playlist.append(
            {video, QStringLiteral("640 X 480"), TimeCode(FileTime::fromMilliseconds(62500))});
        // Starts at 1 s and lasts 2.5 s, so it ends at 3.5 s, inside the 62.5 s source.
        segments.append({video, TimeCode(FileTime::fromMilliseconds(1000)),
                         TimeCode(FileTime::fromMilliseconds(2500)), QStringLiteral("62.5"), 0});
    }
    const QString path = dir.filePath(QStringLiteral("big-%1.kvp").arg(rows));
    WriteProjectFile(path, BuildProjectFile(playlist, segments, path, QStringLiteral("now")));
    return path;
}

// per_row is the time of one iteration divided by 2 * rows: 20 ms for 1,000 rows gives 20 ms /
// 2,000 = 10 µs.
void BM_OpenAndShowProject(benchmark::State& state) {
    const int rows = static_cast<int>(state.range(0));
    QTemporaryDir dir;
    const QString path = writeProject(dir, rows);
    // Declared before both forms, so it is destroyed after them.
    SilentDialogs dialogs;
    MainForm main(dialogs);
    PrevForm prev(dialogs, new FakePlayer);
    main.setPreview(&prev);
    main.show();
    // Handles the events of the first show here, outside the timed loop.
    QCoreApplication::processEvents();
    for (auto _ : state) {
        const bool opened = main.OpenProject(path);
        // Paints immediately, so drawing counts towards the measured time along with reading.
        main.repaint();
        QCoreApplication::processEvents();
        benchmark::DoNotOptimize(opened);
        // The count is never reset, so one error marks later iterations as failed too.
        if (!opened || dialogs.errors != 0)
            state.SkipWithError("the project was not read");
    }
    // Both lists: 2 * rows rows.
    state.counters["per_row"] = benchmark::Counter(
        2.0 * rows, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_OpenAndShowProject)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    // Must precede QApplication, which loads the platform plugin when constructed; a value already
    // set wins.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Korvane"));
    // Set before any benchmark writes or opens a project.
    SetCurrentSeparators({u':', u'.'});
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
