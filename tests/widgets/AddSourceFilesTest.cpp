/*
 * Tests how the main window takes video files in through AddSourceFiles(), the Add command and a
 * drop, with real files made by ffmpeg once for the suite. A test queues the answers in dialogs,
 * starts a run, and then compares the playlist rows, the boxes shown and the state of the progress
 * dialog. Boxes open in the middle of a run, so the onShown hook is where a test looks at that
 * moment or clicks Cancel. The tests of a stalled read replace the prober with one that blocks on
 * a future until the test releases it.
 */
#include "MainWindowFixture.h"

#include "app/InfoForm.h"
#include "media/MediaProbe.h"
#include "production/Production.h"
#include "project/TimeCode.h"
#include "support/SampleVideos.h"
#include "ui_InfoForm.h"

#include <QDir>
#include <QDropEvent>
#include <QMimeData>
#include <QTimer>
#include <QUrl>

#include <atomic>
#include <future>

using namespace korvane;
using namespace korvane::test;

namespace {

class AddSourceFilesTest : public MainWindowTest {
protected:
    // Encoding is slow, so the files are made once and shared; tests must leave them unchanged.
    // They cover the ways a path can fail: folder.avi has a good extension but is a directory,
    // text.avi has one but holds no video, and the last two plain files fail by extension alone.
    static void SetUpTestSuite() {
        videos = new TempDir;
        ASSERT_TRUE(MakeSampleVideo(videos->file("clip a.avi")));
        ASSERT_TRUE(MakeSampleVideo(videos->file("clip b.MPG"), 1.5));
        QDir(videos->path()).mkdir("folder.avi");
        videos->write("text.avi", "this is not a video\n");
        videos->write("clip.mpeg", "skipped by its extension");
        videos->write("noextension", "skipped");
        ASSERT_TRUE(MakeTestVideo(videos->file("phone.mp4"), 1,
                                  {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac"}));
    }
    static void TearDownTestSuite() { delete videos; }

    void SetUp() override {
        info = std::make_unique<InfoForm>();
        main->setInfoDialog(info.get());
        show();
    }
    static QString video(const char* name) { return videos->file(QString::fromUtf8(name)); }
    // Probes the file again instead of fixing a text, because the encoded length need not be
    // exactly the one asked for. The path must be a readable video, since the probe's info is used
    // unchecked.
    static QString lengthOf(const QString& path) {
        return FormatTimeCode(ProbeFile(path).info->duration);
    }

    static TempDir* videos;
    std::unique_ptr<InfoForm> info;
};

TempDir* AddSourceFilesTest::videos = nullptr;

// Nine paths go in and two rows come out. The repeated path and its upper-case spelling both fold
// into the first row without a box, so duplicates are matched regardless of case, and before a
// missing file would be reported.
TEST_F(AddSourceFilesTest, AddsEligibleFilesAndReportsTheOthers) {
    const QString a = video("clip a.avi"), b = video("clip b.MPG");
    QString aOtherCase = a;
    aOtherCase.replace("clip a.avi", "CLIP A.AVI");
    const QStringList paths{a,
                            a,
                            aOtherCase,
                            b,
                            video("clip.mpeg"),
                            video("noextension"),
                            video("missing.avi"),
                            video("folder.avi"),
                            video("text.avi")};
    // clip.mpeg only the built-in engine cuts: the offer to switch, declined, comes first,
    // after the file no engine takes.
    dialogs.answers.push_back(Answer::No);
    QStringList beforeTheRun;
    int progressAtFirstBox = -1;
    dialogs.onShown = [&](const ScriptedDialogs::Shown& box) {
        // Boxes shown before the progress dialog appears are collected apart. Once a box has come
        // during the run, the second condition sends later ones to the checks below, so a box
        // after the dialog has closed fails the test.
        if (!info->isVisible() && progressAtFirstBox < 0) {
            beforeTheRun.append(box.text);
            return;
        }
        if (progressAtFirstBox < 0)
            progressAtFirstBox = info->ui()->pb->value();
        EXPECT_FALSE(main->isEnabled());
        EXPECT_TRUE(info->isVisible());
    };
    main->AddSourceFiles(paths);

    EXPECT_EQ(column(ui().lvwFiles, 0), (QStringList{a, b}));
    EXPECT_EQ(column(ui().lvwFiles, 1), (QStringList{"160 X 120", "160 X 120"}));
    EXPECT_EQ(column(ui().lvwFiles, 2), (QStringList{lengthOf(a), lengthOf(b)}));
    EXPECT_EQ(prev->fileEntries(), (QStringList{QString(), a, b}));
    EXPECT_EQ(dialogs.texts(ScriptedDialogs::Kind::Message),
              (QStringList{"Can't open File " + video("missing.avi"),
                           "Can't open File " + video("folder.avi")}));
    EXPECT_EQ(
        beforeTheRun,
        (QStringList{
            QStringLiteral("这些文件不是本程序能剪切的视频类型，未添加：\n") + video("noextension"),
            QStringLiteral("MEncoder 只能剪切 AVI 和 MPEG-1 文件，无法剪切：\n") +
                video("clip.mpeg") +
                QStringLiteral("\n\n改用内置引擎并添加这些文件吗？选“否”则不添加它们。")}));
    EXPECT_EQ(main->productionEngine(), ProductionEngine::MEncoder);
    // value(0) gives an empty string if no box came before the run, so the comparison fails
    // instead of indexing an empty list.
    EXPECT_EQ(dialogs.errors(),
              (QStringList{beforeTheRun.value(0), video("text.avi") + " Could not be loaded"}));
    // Every given path advanced the bar, eligible or not.
    EXPECT_EQ(progressAtFirstBox, 7);
    EXPECT_EQ(info->ui()->pb->maximum(), paths.size());
    EXPECT_EQ(info->ui()->pb->value(), paths.size());
    EXPECT_EQ(info->ui()->lblInfo->text(), QStringLiteral("Reading File Info 9/9"));
    EXPECT_FALSE(info->isVisible());
    EXPECT_TRUE(main->isEnabled());
    QCoreApplication::processEvents(); // the main window's activation
    EXPECT_EQ(QApplication::focusWidget(), ui().lvwFiles);

    // A second run finds them all in the playlist already.
    dialogs = ScriptedDialogs();
    // toLower() changes the whole path, folders included, and it must still match the row of clip
    // b.MPG.
    main->AddSourceFiles({a, b.toLower()});
    EXPECT_EQ(ui().lvwFiles->topLevelItemCount(), 2);
    EXPECT_TRUE(dialogs.shown.empty());
}

// A phone's MP4 with MEncoder chosen: the box names it and offers the built-in engine; Yes
// switches and adds it in its place, No adds the rest only. Either way nothing is silent.
TEST_F(AddSourceFilesTest, AFileMEncoderCannotCutOffersTheBuiltinEngine) {
    const QString a = video("clip a.avi"), phone = video("phone.mp4"), b = video("clip b.MPG");
    ui().mnuEngineMEncoder->trigger();
    dialogs.answers.push_back(Answer::No);
    main->AddSourceFiles({a, phone});
    ASSERT_EQ(dialogs.texts(ScriptedDialogs::Kind::Question).size(), 1);
    EXPECT_TRUE(dialogs.texts(ScriptedDialogs::Kind::Question)[0].contains(phone));
    EXPECT_EQ(column(ui().lvwFiles, 0), QStringList{a});
    EXPECT_EQ(main->productionEngine(), ProductionEngine::MEncoder);

    // Through the Add dialog, which offers every video type whatever the engine.
    dialogs = ScriptedDialogs();
    dialogs.answers.push_back(Answer::Yes);
    // Both engines take the MPEG-1 file, so a single question about the phone's file is expected.
    // Both then follow the existing row in the order they were chosen.
    dialogs.openAnswers.push_back({phone, b});
    press(ui().memInfo, Qt::Key_F, Qt::ControlModifier);
    ASSERT_EQ(dialogs.openRequests.size(), 1u);
    EXPECT_TRUE(dialogs.openRequests[0].filters[0].patterns.contains(QStringLiteral("*.mp4")));
    EXPECT_EQ(dialogs.texts(ScriptedDialogs::Kind::Question).size(), 1);
    EXPECT_EQ(main->productionEngine(), ProductionEngine::Builtin);
    EXPECT_TRUE(ui().mnuEngineBuiltin->isChecked());
    EXPECT_EQ(column(ui().lvwFiles, 0), (QStringList{a, phone, b}));
    EXPECT_TRUE(dialogs.errors().isEmpty()) << dialogs.errors().join(u',').toStdString();
    ui().mnuEngineMEncoder->trigger(); // the choice is remembered: leave the default
}

TEST_F(AddSourceFilesTest, CancelStopsAtTheNextEligiblePathKeepingRowsAdded) {
    const QString a = video("clip a.avi");
    // The hook clicks at each box, including the one for noextension, which comes before the run.
    // Clip a.avi is still added, so that early click does not cancel; the click at missing.avi
    // does.
    dialogs.onShown = [&](const ScriptedDialogs::Shown&) {
        QTest::mouseClick(info->ui()->CancelBtn, Qt::LeftButton);
    };
    main->AddSourceFiles({a, video("missing.avi"), video("noextension"), video("clip b.MPG")});
    EXPECT_EQ(column(ui().lvwFiles, 0), QStringList{a});
    // Missing.avi is path 2 and noextension path 3. The run stops at clip b.MPG, path 4, after the
    // bar has counted it but before a row is added.
    EXPECT_EQ(info->ui()->pb->value(), 4); // the skipped path still counted
    EXPECT_FALSE(info->isVisible());
    EXPECT_TRUE(main->isEnabled());
}

// A read that hangs (a stalled network disk) leaves Cancel live; the read left
// behind is waited for when the window goes, never left running past it.
TEST_F(AddSourceFilesTest, CancelDuringAHangingReadReturnsAtOnceAndTheReadIsWaitedFor) {
    std::promise<void> release;
    // The prober is stored as a copyable callable, which a promise or plain future would prevent;
    // a shared_future can be captured by value. The flags are atomic because the prober runs on
    // another thread than the test.
    const std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> reading{false};
    std::atomic<bool> readEnded{false};
    main->setProber([&, released](const QString& path) {
        reading = true;
        released.wait();
        ProbeResult result = ProbeFile(path);
        readEnded = true;
        return result;
    });
    // The timer can fire only if AddSourceFiles() keeps handling events while it waits. It clicks
    // once the prober has been entered, so Cancel surely lands during the read and not before it.
    QTimer clickOnceReading;
    QObject::connect(&clickOnceReading, &QTimer::timeout, [&] {
        if (!reading)
            return;
        clickOnceReading.stop();
        QTest::mouseClick(info->ui()->CancelBtn, Qt::LeftButton);
    });
    clickOnceReading.start(1);

    main->AddSourceFiles({video("clip a.avi"), video("clip b.MPG")});

    EXPECT_EQ(ui().lvwFiles->topLevelItemCount(), 0);
    EXPECT_FALSE(info->isVisible());
    EXPECT_TRUE(main->isEnabled());
    // The read is still blocked here, which proves that AddSourceFiles() returned without it. The
    // release must come before main.reset(), which waits for the read and would otherwise hang.
    // Once it returns, nothing uses the captured locals any more.
    EXPECT_FALSE(readEnded);
    release.set_value();
    main.reset();
    EXPECT_TRUE(readEnded);
}

// The close box while files are being added stops the run; the usual question
// comes after it has unwound, so neither the project nor the files added so far
// are lost unasked.
TEST_F(AddSourceFilesTest, TheCloseBoxWhileAddingStopsTheRunThenAsksBeforeQuitting) {
    const QString a = video("clip a.avi");
    // Cancel comes first because it leaves the window open, while No ends with the window closed.
    for (const Answer answer : {Answer::Cancel, Answer::No}) {
        SCOPED_TRACE(answer == Answer::Cancel ? "cancel" : "no");
        // The prober left by the previous round refers to that round's locals, which are gone, so
        // it is replaced before anything is read.
        main->setProber(ProbeFile);
        dialogs = ScriptedDialogs();
        // Used in the second round, where clip a.avi is still an unsaved change. In the first
        // round nothing has changed yet, and the unused answer is dropped when dialogs is replaced
        // below.
        dialogs.answers.push_back(Answer::No); // New's question, once there is a change
        main->mnuNewClick();
        main->AddSourceFiles({a});
        ASSERT_TRUE(main->hasUnsavedChanges());

        std::promise<void> release;
        const std::shared_future<void> released = release.get_future().share();
        std::atomic<bool> reading{false};
        main->setProber([&, released](const QString& path) {
            reading = true;
            released.wait();
            return ProbeFile(path);
        });
        bool ended = false;
        main->setProgramExit([&] { ended = true; });
        dialogs = ScriptedDialogs();
        dialogs.answers.push_back(answer);
        bool askedDuringTheRun = false;
        QTimer closeOnceReading;
        QObject::connect(&closeOnceReading, &QTimer::timeout, [&] {
            if (!reading)
                return;
            closeOnceReading.stop();
            // What the window system's close request does.
            main->windowHandle()->close();
            // Read straight after close(), while the prober is still blocked, so it tells whether
            // the question came too early.
            askedDuringTheRun = !dialogs.shown.empty();
        });
        closeOnceReading.start(1);

        main->AddSourceFiles({video("clip b.MPG")});
        EXPECT_FALSE(askedDuringTheRun);
        EXPECT_FALSE(info->isVisible());
        // The question arrives through the event loop after AddSourceFiles() has returned, so the
        // test has to keep handling events to see it.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !dialogs.shown.empty(); }, 5000))
            << "no question after the run";
        EXPECT_EQ(dialogs.shown[0].kind, ScriptedDialogs::Kind::Question);
        EXPECT_EQ(dialogs.shown[0].text, QStringLiteral("Do you want to save changes?"));
        EXPECT_EQ(ended, answer == Answer::No);
        EXPECT_EQ(main->isVisible(), answer == Answer::Cancel);
        EXPECT_EQ(column(ui().lvwFiles, 0), QStringList{a});
        // Lets the abandoned read finish; otherwise the next round or the teardown could wait on
        // it for ever.
        release.set_value();
        main->show();
    }
}

// The dialog is shown again after Escape and still queried after close(), so both ways out must
// leave the object alive.
TEST_F(AddSourceFilesTest, EscapeAndTheCloseBoxOnlyHideTheDialog) {
    info->show();
    QTest::keyClick(info.get(), Qt::Key_Escape);
    EXPECT_FALSE(info->isVisible());
    info->show();
    info->close();
    EXPECT_FALSE(info->isVisible());
}

// The first box is for a file that is never read, so the label still says 1/1 from the run before.
// Text.avi is read before it is refused, so its box already sees 2/2.
TEST_F(AddSourceFilesTest, LabelKeepsThePreviousRunsTextUntilTheFirstFileIsRead) {
    main->AddSourceFiles({video("clip a.avi")});
    ASSERT_EQ(info->ui()->lblInfo->text(), QStringLiteral("Reading File Info 1/1"));
    QStringList labelsAtBoxes;
    dialogs.onShown = [&](const ScriptedDialogs::Shown&) {
        labelsAtBoxes.append(info->ui()->lblInfo->text());
    };
    main->AddSourceFiles({video("missing.avi"), video("text.avi")});
    EXPECT_EQ(labelsAtBoxes, (QStringList{"Reading File Info 1/1", "Reading File Info 2/2"}));
}

// Focus starts elsewhere on purpose: even a run without paths must move it to the file list.
TEST_F(AddSourceFilesTest, EmptyListShowsAndHidesTheDialog) {
    focus(ui().memInfo);
    main->AddSourceFiles({});
    EXPECT_FALSE(info->isVisible());
    EXPECT_TRUE(main->isEnabled());
    EXPECT_EQ(QApplication::focusWidget(), ui().lvwFiles);
    EXPECT_EQ(ui().lblSegCount->text(), QStringLiteral("Total Segments: 0"));
}

TEST_F(AddSourceFilesTest, AddCommandUsesTheVideoFilters) {
    dialogs.openAnswers.push_back({video("clip b.MPG"), video("clip a.avi")});
    press(ui().memInfo, Qt::Key_F, Qt::ControlModifier);
    ASSERT_EQ(dialogs.openRequests.size(), 1u);
    const FileDialogSettings& request = dialogs.openRequests[0];
    // The filters expected are those of the built-in engine, although this test does not choose
    // it: the dialog offers the same types for either engine.
    ASSERT_EQ(request.filters, [] {
        QList<FileDialogSettings::Filter> all;
        for (const auto& [name, patterns] : SourceFilters(ProductionEngine::Builtin))
            all.append({name, patterns});
        return all;
    }());
    EXPECT_TRUE(request.allowMultiple);
    EXPECT_EQ(column(ui().lvwFiles, 0), (QStringList{video("clip b.MPG"), video("clip a.avi")}));
}

TEST_F(AddSourceFilesTest, DroppedLocalFilesAreAddedInTheGivenOrder) {
    // The events keep a pointer to this object, so it must outlive both of them.
    QMimeData data;
    // The web address between the two files must be left out without disturbing their order.
    data.setUrls({QUrl::fromLocalFile(video("clip b.MPG")), QUrl("https://example.org/x.avi"),
                  QUrl::fromLocalFile(video("clip a.avi"))});
    const QPoint where = ui().memInfo->geometry().center();
    QDragEnterEvent enter(where, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(main.get(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(where, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(main.get(), &drop);
    // The files may be added after the drop handler has returned, so the rows are waited for, up
    // to ten seconds.
    EXPECT_TRUE(QTest::qWaitFor([&] { return ui().lvwFiles->topLevelItemCount() == 2; }, 10000));
    EXPECT_EQ(column(ui().lvwFiles, 0), (QStringList{video("clip b.MPG"), video("clip a.avi")}));
}

} // namespace
