// Segment names typed in place in the segment list, as a person types them: the mouse or F2
// opens the editor, the keyboard and an input method fill it, the history takes it back.
#include "MainWindowFixture.h"

#include "project/ProjectFile.h"

#include <QFile>
#include <QHeaderView>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QUndoStack>

using namespace korvane;
using namespace korvane::test;

namespace {

class SegmentNamesTest : public MainWindowTest {
protected:
    void SetUp() override {
        // The preview can open the segments: a double-click that opens it shows.
        player->setMedia({70, 320, 240});
        show();
        a = dir.touch(QStringLiteral("a.avi"));
        b = dir.touch(QStringLiteral("b.avi"));
        for (const QString& path : {a, b})
            main->appendPlaylistRow({path, QStringLiteral("320 X 240"), "00:00:10.000"_tc});
        main->appendSegmentRow({a, "00:00:01.000"_tc, "00:00:02.000"_tc, "10", 0});
        main->appendSegmentRow({b, "00:00:00.000"_tc, "00:00:03.000"_tc, "10", 0});
        main->UpdateListState();
    }

    QTreeWidget* list() { return ui().lvwSeg; }
    QStringList names() { return column(list(), kSegmentNameColumn); }

    // The centre of a row's name cell, in the list's viewport.
    QPoint nameCell(int row) {
        const QHeaderView* header = list()->header();
        return {header->sectionViewportPosition(kSegmentNameColumn) +
                    header->sectionSize(kSegmentNameColumn) / 2,
                list()->visualItemRect(list()->topLevelItem(row)).center().y()};
    }
    // Through the window, as the platform delivers it.
    void doubleClickName(int row) {
        QWidget* window = list()->window();
        const QPoint at = list()->viewport()->mapTo(window, nameCell(row));
        QTest::mouseDClick(window->windowHandle(), Qt::LeftButton, Qt::NoModifier, at);
        QCoreApplication::processEvents();
    }
    void clickRow(int row) {
        QTest::mouseClick(list()->viewport(), Qt::LeftButton, Qt::NoModifier,
                          list()->visualItemRect(list()->topLevelItem(row)).center());
        QCoreApplication::processEvents();
    }
    // The open name editor, which has the focus; null when none is open.
    QLineEdit* editor() {
        auto* open = qobject_cast<QLineEdit*>(QApplication::focusWidget());
        return open && list()->viewport()->isAncestorOf(open) ? open : nullptr;
    }
    void type(const QString& text) {
        ASSERT_TRUE(editor());
        QTest::keyClicks(editor(), text);
    }
    // Text an input method commits, as Chinese is typed.
    void compose(const QString& text) {
        ASSERT_TRUE(editor());
        QInputMethodEvent event;
        event.setCommitString(text);
        QCoreApplication::sendEvent(editor(), &event);
    }
    void key(Qt::Key k, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        press(QApplication::focusWidget(), k, modifiers);
    }

    QString a, b;
};

TEST_F(SegmentNamesTest, ANameTypedInPlaceIsUndoneRedoneSavedAndReadBack) {
    EXPECT_EQ(list()->headerItem()->text(kSegmentNameColumn), QStringLiteral("名称"));
    doubleClickName(0);
    ASSERT_TRUE(editor()) << "a double-click on the name opens its editor";
    EXPECT_FALSE(prev->hasOpenFile()) << "the name's double-click opened the preview as well";
    type(QStringLiteral("Intro > \"A\" "));
    compose(QStringLiteral("开场"));
    key(Qt::Key_Return);
    EXPECT_EQ(editor(), nullptr);
    EXPECT_FALSE(prev->hasOpenFile()) << "Enter in the editor opened the preview as well";
    const QString first = QStringLiteral("Intro > \"A\" 开场");
    EXPECT_EQ(names(), (QStringList{first, QString()}));
    EXPECT_EQ(main->segmentRows()[0].name, first);
    EXPECT_EQ(main->undoStack()->count(), 1);
    EXPECT_TRUE(main->windowTitle().endsWith(QStringLiteral(" *")));

    key(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(names(), (QStringList{QString(), QString()}));
    key(Qt::Key_Y, Qt::ControlModifier);
    EXPECT_EQ(names(), (QStringList{first, QString()}));

    // Escape leaves the name as it was, with no step in the history.
    clickRow(1);
    key(Qt::Key_F2);
    type(QStringLiteral("dropped"));
    key(Qt::Key_Escape);
    EXPECT_EQ(names(), (QStringList{first, QString()}));
    EXPECT_EQ(main->undoStack()->count(), 1);

    // While typing, Del and Ctrl+A act on the text, not on the rows; Ctrl+S saves the name
    // as typed so far.
    key(Qt::Key_F2);
    type(QStringLiteral("Endxy"));
    key(Qt::Key_Left);
    key(Qt::Key_Delete);
    EXPECT_EQ(editor()->text(), QStringLiteral("Endx"));
    key(Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(editor()->selectedText(), QStringLiteral("Endx"));
    key(Qt::Key_End);
    key(Qt::Key_Backspace);
    ASSERT_EQ(main->segmentRows().size(), 2);
    const QString project = dir.file(QStringLiteral("names.kvp"));
    dialogs.saveAnswers.push_back(project);
    key(Qt::Key_S, Qt::ControlModifier);
    ASSERT_TRUE(dialogs.errors().isEmpty()) << dialogs.errors().join(", ").toStdString();
    EXPECT_EQ(main->projectPath(), project);
    EXPECT_EQ(names(), (QStringList{first, QStringLiteral("End")}));
    QFile saved(project);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    const QByteArray content = saved.readAll();
    EXPECT_TRUE(content.contains(">0>\"Intro > \"\"A\"\" \xe5\xbc\x80\xe5\x9c\xba\"\r\n"))
        << content.toStdString();
    EXPECT_TRUE(content.contains(">0>\"End\"\r\n")) << content.toStdString();

    // A new project, then the saved one opened again: the names are back.
    dialogs.answers.push_back(Answer::No);
    key(Qt::Key_N, Qt::ControlModifier);
    ASSERT_TRUE(main->segmentRows().isEmpty());
    dialogs.openAnswers.push_back({project});
    key(Qt::Key_O, Qt::ControlModifier);
    EXPECT_EQ(names(), (QStringList{first, QStringLiteral("End")}));
    EXPECT_FALSE(main->undoAction()->isEnabled());
    EXPECT_TRUE(dialogs.errors().isEmpty()) << dialogs.errors().join(", ").toStdString();
}

// A double-click elsewhere in the row opens the segment in the preview as before, and
// opens no editor; emptying a name takes it away.
TEST_F(SegmentNamesTest, OtherCellsStillOpenThePreviewAndAnEmptiedNameIsGone) {
    clickRow(0);
    key(Qt::Key_F2);
    type(QStringLiteral("  Named  "));
    key(Qt::Key_Return);
    EXPECT_EQ(main->segmentRows()[0].name, QStringLiteral("Named"));

    QWidget* window = list()->window();
    const QPoint start =
        list()->viewport()->mapTo(window, list()->visualItemRect(list()->topLevelItem(1)).center());
    QTest::mouseDClick(window->windowHandle(), Qt::LeftButton, Qt::NoModifier, start);
    QCoreApplication::processEvents();
    EXPECT_EQ(editor(), nullptr);
    EXPECT_TRUE(prev->hasOpenFile());

    QApplication::setActiveWindow(main.get());
    focus(list());
    clickRow(0);
    key(Qt::Key_F2);
    ASSERT_TRUE(editor());
    EXPECT_EQ(editor()->text(), QStringLiteral("Named"));
    key(Qt::Key_A, Qt::ControlModifier);
    key(Qt::Key_Backspace);
    key(Qt::Key_Return);
    EXPECT_EQ(main->segmentRows()[0].name, QString());
    EXPECT_EQ(main->undoStack()->count(), 2);
}

} // namespace
