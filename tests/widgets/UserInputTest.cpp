// What a person does, sent as a person sends it: mouse clicks and keys into
// the real widgets, and the real file dialog where its behaviour matters.
#include "MainWindowFixture.h"

#include "preview/TrackBar.h"
#include "ui/QtDialogs.h"

#include <QFileDialog>
#include <QHeaderView>
#include <QLineEdit>
#include <QSettings>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <sys/stat.h>

using namespace korvane;
using namespace korvane::test;

namespace {

// The widget a key typed now goes to: the focus of the active window.
void type(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QTest::keyClick(static_cast<QWidget*>(nullptr), key, modifiers);
    QCoreApplication::processEvents();
}

QPoint rowCentre(QTreeWidget* list, int row) {
    return list->visualItemRect(list->topLevelItem(row)).center();
}

class UserInputTest : public MainWindowTest {
protected:
    void SetUp() override {
        player->setMedia({70, 320, 240});
        show();
        addFiles({"/v/a.avi", "/v/b.avi"});
        main->appendSegmentRow({QStringLiteral("/v/b.avi"), "00:01:00.000"_tc, "00:00:05.000"_tc,
                                QStringLiteral("70"), 0});
        main->UpdateListState();
    }
    // Through the window, as the platform delivers it: two clicks, of which
    // Qt makes the second a double-click.
    void doubleClick(QTreeWidget* list, int row) {
        QWidget* window = list->window();
        const QPoint at = list->viewport()->mapTo(window, rowCentre(list, row));
        QTest::mouseDClick(window->windowHandle(), Qt::LeftButton, Qt::NoModifier, at);
        QCoreApplication::processEvents();
    }
    void click(QTreeWidget* list, int row) {
        QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, rowCentre(list, row));
        QCoreApplication::processEvents();
    }
    Ui::frmPrev& p() { return *prev->ui(); }
};

TEST_F(UserInputTest, DoubleClickOnARowOpensItInThePreview) {
    doubleClick(ui().lvwFiles, 1);
    EXPECT_EQ(player->url(), QStringLiteral("/v/b.avi"));
    EXPECT_EQ(player->playState(), MediaPlayer::Paused);

    doubleClick(ui().lvwSeg, 0);
    EXPECT_EQ(p().edtStart->displayText(), QStringLiteral("00:01:00.000"));
    EXPECT_EQ(p().edtEnd->displayText(), QStringLiteral("00:01:05.000"));
    EXPECT_TRUE(p().btnAddSegment->isEnabled());
}

TEST_F(UserInputTest, AfterOpeningARowTheKeysStepThePreview) {
    // However the row was opened, Ctrl+Down next steps the picture a second
    // and leaves the list where it was.
    struct Case {
        const char* how;
        std::function<void()> open;
    };
    const Case cases[] = {
        {"Enter on the playlist",
         [&] {
             click(ui().lvwFiles, 0);
             type(Qt::Key_Return);
         }},
        {"double-click on the playlist", [&] { doubleClick(ui().lvwFiles, 0); }},
        {"Enter on the segment list",
         [&] {
             click(ui().lvwSeg, 0);
             type(Qt::Key_Return);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        QCoreApplication::processEvents();
        QApplication::setActiveWindow(main.get());
        c.open();
        ASSERT_EQ(QApplication::activeWindow(), prev.get());
        EXPECT_EQ(QApplication::focusWidget(), p().tbar);
        const int currentRow = ui().lvwFiles->indexOfTopLevelItem(ui().lvwFiles->currentItem());
        const double before = player->currentPosition();
        type(Qt::Key_Down, Qt::ControlModifier);
        EXPECT_DOUBLE_EQ(player->currentPosition(), before + 1);
        EXPECT_EQ(ui().lvwFiles->indexOfTopLevelItem(ui().lvwFiles->currentItem()), currentRow);
    }
}

TEST_F(UserInputTest, AFailedOpenMakesTheProjectUntitledSoSaveCannotOverwriteIt) {
    const QString kept = dir.file(QStringLiteral("a.kvp"));
    dialogs.saveAnswers.push_back(kept);
    type(Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
    ASSERT_EQ(main->windowTitle(), QStringLiteral("Korvane - a.kvp"));
    const QByteArray before = readAll(kept);

    // A project that breaks after its first row.
    const QString source = dir.touch(QStringLiteral("s.avi"));
    const QString broken =
        dir.write(QStringLiteral("broken.kvp"),
                  "[Playlist]\r\n\"" + source.toUtf8() + "\">\"1 X 1\">00:00:01.000\r\n\"x\"\r\n");
    dialogs.openAnswers.push_back({broken});
    type(Qt::Key_O, Qt::ControlModifier);
    EXPECT_EQ(dialogs.errors(), QStringList{"Corrupted project file"});
    EXPECT_EQ(main->playlistRows().size(), 1); // what was read stays
    EXPECT_EQ(main->windowTitle(), QStringLiteral("Korvane - Untitled"));
    EXPECT_TRUE(main->projectPath().isEmpty());

    // Save now asks for a name; cancelling it writes nothing.
    dialogs.saveAnswers.push_back(std::nullopt);
    type(Qt::Key_S, Qt::ControlModifier);
    EXPECT_EQ(dialogs.saveRequests.size(), 2u);
    EXPECT_EQ(readAll(kept), before);
}

TEST_F(UserInputTest, OpeningAFileThatNeverEndsIsRefusedAtOnce) {
    // A hang here would block the window for ever; the watchdog ends the run.
    std::atomic<bool> done{false};
    std::thread watchdog([&done] {
        for (int i = 0; i < 300 && !done; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (!done) {
            std::fputs("Open hung on a file that never ends\n", stderr);
            std::abort();
        }
    });
    const QString fifo = dir.file(QStringLiteral("fifo.kvp"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString zero = dir.file(QStringLiteral("zero.kvp"));
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), zero));
    for (const QString& path : {fifo, zero}) {
        SCOPED_TRACE(path.toStdString());
        dialogs.shown.clear();
        dialogs.openAnswers.push_back({path});
        type(Qt::Key_O, Qt::ControlModifier);
        EXPECT_EQ(dialogs.errors(), QStringList{"Corrupted project file"});
        EXPECT_EQ(main->playlistRows().size(), 2); // nothing changed
    }
    done = true;
    watchdog.join();
}

// The real dialog, typed into as a person does.
TEST(SaveDialogTest, ABareNameUnderTheProjectFilterIsSavedAsAProject) {
    TempDir dir;
    const QString previousCurrent = QDir::currentPath();
    QDir::setCurrent(dir.path());
    QtDialogs real;
    MainForm main(real);
    main.show();
    QApplication::setActiveWindow(&main);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&main));

    bool typed = false;
    QTimer typist;
    QObject::connect(&typist, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog || typed)
            return;
        auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        if (!name)
            return;
        typed = true;
        QTest::keyClicks(name, QStringLiteral("holiday"));
        QTest::keyClick(name, Qt::Key_Return);
    });
    typist.start(20);
    QTest::keyClick(&main, Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
    typist.stop();
    QDir::setCurrent(previousCurrent);

    EXPECT_TRUE(typed);
    EXPECT_TRUE(QFileInfo(dir.file(QStringLiteral("holiday.kvp"))).isFile());
    EXPECT_FALSE(QFileInfo(dir.file(QStringLiteral("holiday.avi"))).exists());
    EXPECT_EQ(main.windowTitle(), QStringLiteral("Korvane - holiday.kvp"));
}

// The real dialogs open in the folders a previous run used last, and the output dialog
// offers the project's name.
TEST(SaveDialogTest, TheRealDialogsOpenInTheRememberedFolders) {
    TempDir dir;
    ASSERT_TRUE(QDir().mkpath(dir.file(QStringLiteral("projects"))));
    ASSERT_TRUE(QDir().mkpath(dir.file(QStringLiteral("films"))));
    const QString previousCurrent = QDir::currentPath();
    QDir::setCurrent(dir.path());
    {
        QSettings settings;
        settings.setValue(QStringLiteral("folders/projects"), dir.file(QStringLiteral("projects")));
        settings.setValue(QStringLiteral("folders/outputs"), dir.file(QStringLiteral("films")));
    }
    QtDialogs real;
    MainForm main(real);
    main.setEncoderLocator([] { return std::optional<QString>(QStringLiteral("/bin/true")); });
    const QString clip = dir.touch(QStringLiteral("clip.avi"));
    main.appendSegmentRow({clip, "00:00:00.000"_tc, "00:00:01.000"_tc, "4", 0});
    main.UpdateListState();
    main.SaveAsFile(dir.file(QStringLiteral("trip.kvp")));
    main.show();
    QApplication::setActiveWindow(&main);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&main));

    // What each dialog showed as it opened; then it is closed with Esc.
    QStringList folders;
    QStringList names;
    QTimer reader;
    QObject::connect(&reader, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        auto* name =
            dialog ? dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")) : nullptr;
        if (!name || !dialog->isVisible())
            return;
        folders.append(dialog->directory().absolutePath());
        names.append(name->text());
        dialog->reject();
    });
    reader.start(20);
    QTest::keyClick(&main, Qt::Key_O, Qt::ControlModifier);
    QTest::keyClick(&main, Qt::Key_P, Qt::ControlModifier);
    reader.stop();
    QDir::setCurrent(previousCurrent);
    {
        QSettings settings;
        settings.remove(QStringLiteral("folders"));
        settings.remove(QStringLiteral("recent"));
    }

    EXPECT_EQ(folders, (QStringList{dir.file(QStringLiteral("projects")),
                                    dir.file(QStringLiteral("films"))}));
    ASSERT_EQ(names.size(), 2);
    EXPECT_EQ(names[1], QStringLiteral("trip.avi"));
    EXPECT_FALSE(main.isProducing());
}

// Every character of a time code, and a whole picture size, can be seen at
// the desktop's font, also a larger one.
class TextFitTest : public testing::TestWithParam<int> {};

// No other visible child of the same parent lies over the widget.
bool uncovered(const QWidget* widget) {
    for (const QObject* object : widget->parentWidget()->children()) {
        const auto* other = qobject_cast<const QWidget*>(object);
        if (other && other != widget && other->isVisible() &&
            other->geometry().intersects(widget->geometry())) {
            ADD_FAILURE() << other->objectName().toStdString() << " lies over "
                          << widget->objectName().toStdString();
            return false;
        }
    }
    return true;
}

void expectColumnsShown(QTreeWidget* list, std::initializer_list<int> columns) {
    QHeaderView* header = list->header();
    for (int column : columns) {
        SCOPED_TRACE(column);
        // The view's text margin on each side of the widest text.
        const int margin =
            list->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, list) + 1;
        int widest = 0;
        for (int row = 0; row < list->topLevelItemCount(); ++row)
            widest = std::max(widest, list->fontMetrics().horizontalAdvance(
                                          list->topLevelItem(row)->text(column)));
        EXPECT_GE(header->sectionSize(column), widest + 2 * margin);
        EXPECT_LE(header->sectionPosition(column) + header->sectionSize(column),
                  list->viewport()->width());
    }
}

TEST_P(TextFitTest, TimeCodesAndSizesAreShownWhole) {
    const ApplicationFontSize fontSize(GetParam());
    {
        ScriptedDialogs dialogs;
        MainForm main(dialogs);
        auto* player = new FakePlayer;
        player->setMedia({70, 1280, 720});
        PrevForm prev(dialogs, player);
        main.setPreview(&prev);
        main.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&main));
        QCoreApplication::processEvents();
        main.appendPlaylistRow(
            {QStringLiteral("/v/a.avi"), QStringLiteral("1280 X 720"), "00:00:12.011"_tc});
        main.appendSegmentRow({QStringLiteral("/v/a.avi"), "00:00:12.011"_tc, "00:00:48.888"_tc,
                               QStringLiteral("70"), 0});
        main.UpdateListState();
        expectColumnsShown(main.ui()->lvwFiles, {1, 2});
        expectColumnsShown(main.ui()->lvwSeg, {1, 2});

        // The preview at its smallest size, with both marks set.
        prev.show();
        prev.resize(prev.minimumSize());
        prev.ui()->cboFiles->setCurrentIndex(1);
        prev.cboFilesChange();
        prev.ui()->edtStart->setText(QStringLiteral("00:00:12.011"));
        prev.ui()->edtEnd->setText(QStringLiteral("00:00:48.888"));
        QCoreApplication::processEvents();
        for (QLineEdit* mark : {prev.ui()->edtStart, prev.ui()->edtEnd}) {
            SCOPED_TRACE(mark->objectName().toStdString());
            EXPECT_TRUE(uncovered(mark));
            EXPECT_TRUE(prev.ui()->GroupBox1->rect().contains(mark->geometry()));
            // With the cursor at either end, the first character starts at the
            // left edge and the last ends before the right one: nothing scrolled
            // out of sight, nothing clipped.
            const int length = int(mark->displayText().size());
            const int middle = mark->height() / 2;
            for (int cursor : {length, 0}) {
                mark->setCursorPosition(cursor);
                EXPECT_EQ(mark->cursorPositionAt(QPoint(3, middle)), 0);
                EXPECT_EQ(mark->cursorPositionAt(QPoint(mark->width() - 3, middle)), length);
            }
        }
        QLabel* position = prev.ui()->lblPosition;
        EXPECT_GE(position->width(), position->fontMetrics().horizontalAdvance(position->text()));
    }
}

INSTANTIATE_TEST_SUITE_P(DesktopFonts, TextFitTest, testing::Values(9, 11, 14));

} // namespace
