#pragma once

#include "app/AboutForm.h"
#include "app/MainForm.h"
#include "player/FakePlayer.h"
#include "preview/PrevForm.h"
#include "support/ScriptedDialogs.h"
#include "support/TempDir.h"
#include "support/TimeCodeLiteral.h"
#include "ui_AboutForm.h"
#include "ui_MainForm.h"
#include "ui_PrevForm.h"

#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QTest>

#include <gtest/gtest.h>

namespace korvane::test {

// Opens Edit with a click on the menu bar; false when it did not open.
inline bool OpenEditMenu(MainForm& window) {
    Ui::frmMain& form = *window.ui();
    QMenuBar* bar = form.mnu;
    QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier,
                      bar->actionGeometry(form.mnuEdit->menuAction()).center());
    return QTest::qWaitFor([&] { return form.mnuEdit->isVisible(); }, 5000);
}
// Points at 制作引擎 in the open Edit menu and clicks it; true when the
// submenu came up.
inline bool OpenEngineMenu(MainForm& window) {
    Ui::frmMain& form = *window.ui();
    const QPoint entry = form.mnuEdit->actionGeometry(form.mnuEngine->menuAction()).center();
    QTest::mouseMove(form.mnuEdit, entry);
    QTest::mouseClick(form.mnuEdit, Qt::LeftButton, Qt::NoModifier, entry);
    return QTest::qWaitFor([&] { return form.mnuEngine->isVisible(); }, 2000);
}
// Edit, 制作引擎, then the choice, all with the mouse.
inline void ChooseEngine(MainForm& window, QAction* choice) {
    Ui::frmMain& form = *window.ui();
    ASSERT_TRUE(OpenEditMenu(window));
    ASSERT_TRUE(OpenEngineMenu(window));
    const QPoint at = form.mnuEngine->actionGeometry(choice).center();
    QTest::mouseMove(form.mnuEngine, at);
    QTest::mouseClick(form.mnuEngine, Qt::LeftButton, Qt::NoModifier, at);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !form.mnuEdit->isVisible(); }, 2000));
}

// The desktop's font at another size for as long as this lives.
class ApplicationFontSize {
public:
    explicit ApplicationFontSize(int pointSize) : previous_(QApplication::font()) {
        QFont font = previous_;
        font.setPointSize(pointSize);
        QApplication::setFont(font);
    }
    ~ApplicationFontSize() { QApplication::setFont(previous_); }
    ApplicationFontSize(const ApplicationFontSize&) = delete;
    ApplicationFontSize& operator=(const ApplicationFontSize&) = delete;

private:
    QFont previous_;
};

// The program's windows as start-up makes them, with scripted boxes.
class MainWindowTest : public testing::Test {
protected:
    MainWindowTest() {
        main = std::make_unique<MainForm>(dialogs);
        player = new FakePlayer;
        prev = std::make_unique<PrevForm>(dialogs, player);
        main->setPreview(prev.get());
        about = std::make_unique<AboutForm>(dialogs);
        main->setAboutBox(about.get());
    }

    // Shows the main window, lets FormShow run and makes the window active.
    void show() {
        main->show();
        QApplication::setActiveWindow(main.get());
        ASSERT_TRUE(QTest::qWaitForWindowExposed(main.get()));
        QTest::qWait(1);
        QCoreApplication::processEvents();
    }

    void focus(QWidget* widget) {
        // A window activation still on its way would otherwise win afterwards.
        QCoreApplication::processEvents();
        QApplication::setActiveWindow(widget->window());
        widget->setFocus(Qt::OtherFocusReason);
        QCoreApplication::processEvents();
        ASSERT_EQ(QApplication::focusWidget(), widget);
    }

    Ui::frmMain& ui() { return *main->ui(); }
    QStringList column(QTreeWidget* list, int column) const {
        QStringList texts;
        for (int i = 0; i < list->topLevelItemCount(); ++i)
            texts.append(list->topLevelItem(i)->text(column));
        return texts;
    }
    void select(QTreeWidget* list, std::initializer_list<int> rows) {
        list->clearSelection();
        for (int row : rows)
            list->topLevelItem(row)->setSelected(true);
    }
    void addFiles(std::initializer_list<const char*> paths, const char* length = "00:00:10.000") {
        for (const char* path : paths)
            main->appendPlaylistRow({QString::fromUtf8(path), QStringLiteral("320 X 240"),
                                     TimeCode::read(QString::fromUtf8(length))});
        main->UpdateListState();
    }
    void addSegments(std::initializer_list<const char*> paths,
                     const char* duration = "00:00:02.000") {
        for (const char* path : paths)
            main->appendSegmentRow({QString::fromUtf8(path), TimeCode(),
                                    TimeCode::read(QString::fromUtf8(duration)),
                                    QStringLiteral("10"), 0});
        main->UpdateListState();
    }
    void press(QWidget* widget, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::keyClick(widget, key, modifiers);
        QCoreApplication::processEvents();
    }

    ScriptedDialogs dialogs;
    TempDir dir;
    std::unique_ptr<MainForm> main;
    FakePlayer* player = nullptr; // owned by prev
    std::unique_ptr<PrevForm> prev;
    std::unique_ptr<AboutForm> about;
};

} // namespace korvane::test
