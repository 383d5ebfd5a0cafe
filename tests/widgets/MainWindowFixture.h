#pragma once

#include "AboutForm.h"
#include "FakePlayer.h"
#include "MainForm.h"
#include "PrevForm.h"
#include "support/ScriptedDialogs.h"
#include "support/TempDir.h"
#include "ui_AboutForm.h"
#include "ui_MainForm.h"
#include "ui_PrevForm.h"

#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

namespace korvane::test {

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
            main->appendPlaylistRow(
                {QString::fromUtf8(path), QStringLiteral("320 X 240"), QString::fromUtf8(length)});
        main->UpdateListState();
    }
    void addSegments(std::initializer_list<const char*> paths,
                     const char* duration = "00:00:02.000") {
        for (const char* path : paths)
            main->appendSegmentRow({QString::fromUtf8(path), QStringLiteral("00:00:00.000"),
                                    QString::fromUtf8(duration), QStringLiteral("10"), 0});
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
