// The main window's memory of places: the recent projects in the File menu, and what
// can be done with the file a production has just written.
#include "app/MainForm.h"
#include "app/MessagePane.h"
#include "app/RecentProjects.h"
#include "base/DisplayPath.h"
#include "project/OpenProject.h"
#include "ui_MainForm.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QMenu>
#include <QPushButton>
#include <QSettings>
#include <QUrl>

namespace korvane {

namespace {

// "&1 holiday.kvp": the entry's number is its key; an "&" of the name stays a letter.
QString recentEntryText(int index, const QString& path) {
    QString name = QFileInfo(path).fileName();
    name.replace(u'&', QStringLiteral("&&"));
    // Only the literal goes through arg(); the name is appended afterwards, so a "%1" in a file
    // name stays as it is. Index 0 gives "&1 ", index 8 gives "&9 ", and index 9 gives "10 " with
    // no key, since a key is a single character.
    return (index < 9 ? QStringLiteral("&%1 ") : QStringLiteral("%1 ")).arg(index + 1) + name;
}

} // namespace

void MainForm::setUpRecentProjects() {
    ui_->mnuFile->setToolTipsVisible(true);
    recentSeparator_ = new QAction(this);
    recentSeparator_->setSeparator(true);
    // The separator stays in place for good: rebuildRecentMenu() inserts the entries before it, so
    // they keep their order and sit above Exit1.
    ui_->mnuFile->insertAction(ui_->Exit1, recentSeparator_);
    // Read anew each time: another running copy may have opened or saved a project.
    connect(ui_->mnuFile, &QMenu::aboutToShow, this, [this] { rebuildRecentMenu(); });
    rebuildRecentMenu();
}

void MainForm::rebuildRecentMenu() {
    for (QAction* action : std::as_const(recentActions_)) {
        ui_->mnuFile->removeAction(action);
        // Deleted later, not here: choosing an entry whose file is gone leads back to this method
        // while that entry's triggered signal is still being delivered.
        action->deleteLater();
    }
    recentActions_.clear();
    const QStringList paths = RecentProjects().paths();
    for (int i = 0; i < paths.size(); ++i) {
        const QString path = paths[i];
        auto* action = new QAction(recentEntryText(i, path), this);
        action->setToolTip(DisplayPath(path));
        action->setStatusTip(DisplayPath(path));
        // Holds only as of this rebuild; the menu rebuilds whenever it is about to show, and
        // openRecentProject() checks again for itself.
        action->setEnabled(!isProducing());
        connect(action, &QAction::triggered, this, [this, path] {
            // AddSourceFiles() disables the window but keeps events running, so an entry triggered
            // meanwhile must not replace the project being filled.
            if (isEnabled())
                runCommand([this, path] { openRecentProject(path); });
        });
        ui_->mnuFile->insertAction(recentSeparator_, action);
        recentActions_.append(action);
    }
    recentSeparator_->setVisible(!paths.isEmpty());
}

void MainForm::openRecentProject(const QString& path) {
    if (isProducing())
        return;
    if (!IsExistingFile(path)) {
        // Said before anything is asked: there is nothing to open.
        if (!RecentProjects().remove(path))
            reportSettingsNotWritten();
        rebuildRecentMenu();
        dialogs_.showError(this,
                           tr("找不到工程文件 %1：它已被移走或删除。已把它从最近的工程中移除。")
                               .arg(DisplayPath(path)));
        return;
    }
    // Cancel keeps the open project and ends here. A failed save throws past this method to
    // runCommand(), so OpenProject() is not reached then either.
    if (!saveChangesFirst(AskToSave::WhenUnsaved))
        return;
    OpenProject(path);
}

void MainForm::rememberRecentProject(const QString& path) {
    if (!RecentProjects().add(path))
        reportSettingsNotWritten();
    rebuildRecentMenu();
}

void MainForm::reportSettingsNotWritten() {
    // The flag is set before the box opens, so a second failure, even one while the box is still
    // up, shows nothing more.
    if (std::exchange(settingsErrorShown_, true))
        return;
    dialogs_.showError(this, tr("无法把最近的工程和上次使用的文件夹保存到 %1；"
                                "它们在 Korvane 关闭之后不会保留。")
                                 .arg(DisplayPath(QSettings().fileName())));
}

// ---- The produced file ---------------------------------------------------------

void MainForm::setUpOutputLinks() {
    // Created without a parent; setFooter() below makes it a child of the message pane, which then
    // owns it and the buttons in it.
    auto* row = new QWidget;
    row->setObjectName(QStringLiteral("outputLinks"));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(2, 1, 2, 1);
    layout->setSpacing(6);
    btnShowOutputFolder_ = new QPushButton(row);
    btnShowOutputFolder_->setObjectName(QStringLiteral("btnShowOutputFolder"));
    btnPlayOutput_ = new QPushButton(row);
    btnPlayOutput_->setObjectName(QStringLiteral("btnPlayOutput"));
    for (QPushButton* button : {btnShowOutputFolder_, btnPlayOutput_}) {
        button->setAutoDefault(false);
        // Reached with Tab but not focused by a click, so the keyboard focus stays where it was
        // when a button is clicked.
        button->setFocusPolicy(Qt::TabFocus);
        layout->addWidget(button);
    }
    layout->addStretch();
    setOutputLinkTexts();
    ui_->memInfo->setFooter(row);
    connect(btnShowOutputFolder_, &QPushButton::clicked, this,
            [this] { runCommand([this] { openProducedOutput(true); }); });
    connect(btnPlayOutput_, &QPushButton::clicked, this,
            [this] { runCommand([this] { openProducedOutput(false); }); });
}

// Needs both buttons: retranslate() calls this after testing only btnShowOutputFolder_, so the two
// must be created together.
void MainForm::setOutputLinkTexts() {
    btnShowOutputFolder_->setText(tr("在文件夹中显示"));
    btnShowOutputFolder_->setToolTip(tr("打开视频所在的文件夹。"));
    btnPlayOutput_->setText(tr("播放"));
    btnPlayOutput_->setToolTip(tr("用桌面的默认播放器播放这个视频。"));
    // Sized now: the row is laid out only when shown, the texts must fit before.
    for (QPushButton* button : {btnShowOutputFolder_, btnPlayOutput_})
        button->resize(button->sizeHint());
}

void MainForm::showOutputLinks(const QString& output) {
    // The path is kept for openProducedOutput(), which runs only on a later click; an empty output
    // hides the row.
    producedOutput_ = output;
    ui_->memInfo->setFooterVisible(!output.isEmpty());
}

void MainForm::openProducedOutput(bool folder) {
    const QFileInfo info(producedOutput_);
    // Checked at the click, since the file may have gone at any time after the row appeared. The
    // folder button needs the file too.
    if (!info.isFile()) {
        dialogs_.showError(this, tr("找不到制作出的视频 %1：它在制作之后被移走或删除了。")
                                     .arg(DisplayPath(producedOutput_)));
        return;
    }
    const QString target = folder ? info.absolutePath() : info.absoluteFilePath();
    dialogs_.openAddress(QUrl::fromLocalFile(target).toString(QUrl::FullyEncoded));
}

} // namespace korvane
