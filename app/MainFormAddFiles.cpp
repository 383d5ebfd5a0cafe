// Adding source files to the playlist: the Add command, drops, and the
// probing run with its progress dialog.
#include "app/InfoForm.h"
#include "app/MainForm.h"
#include "app/ProbeTask.h"
#include "app/ProjectCommands.h"
#include "app/RememberedFolders.h"
#include "base/DisplayPath.h"
#include "media/MediaProbe.h"
#include "preview/PrevForm.h"
#include "production/Production.h"
#include "project/ProjectFile.h"
#include "project/Rows.h"
#include "project/TimeCode.h"
#include "ui/RowListView.h"
#include "ui_InfoForm.h"
#include "ui_MainForm.h"

#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QEventLoop>
#include <QFileInfo>
#include <QMimeData>
#include <QTimer>
#include <QUrl>

#include <memory>
#include <utility>

namespace korvane {

namespace {

QStringList localFiles(const QMimeData* data) {
    QStringList files;
    if (!data->hasUrls())
        return files;
    for (const QUrl& url : data->urls())
        if (url.isLocalFile())
            files.append(url.toLocalFile());
    return files;
}

} // namespace

bool MainForm::isEligibleSource(const QString& path) const {
    if (!IsAcceptedSourcePath(path, productionEngine()))
        return false;
    return !model_.hasPlaylistPath(path);
}

void MainForm::mnuAddClick() {
    // Every video type either engine reads: a file the chosen engine cannot cut is named
    // when it is added, with the offer to switch engines, instead of being hidden.
    dlgOpen_.filters.clear();
    for (const auto& [name, patterns] : SourceFilters(ProductionEngine::Builtin))
        dlgOpen_.filters.append({name, patterns});
    dlgOpen_.folder = RememberedFolder(FilePlace::Sources);
    const QStringList chosen = dialogs_.runOpenDialog(this, dlgOpen_);
    if (chosen.isEmpty())
        return;
    if (!RememberFolderOf(FilePlace::Sources, chosen.first()))
        reportSettingsNotWritten();
    AddSourceFiles(chosen);
}

void MainForm::dragEnterEvent(QDragEnterEvent* event) {
    if (!localFiles(event->mimeData()).isEmpty())
        event->acceptProposedAction();
    else
        QMainWindow::dragEnterEvent(event);
}

void MainForm::dropEvent(QDropEvent* event) {
    const QStringList files = localFiles(event->mimeData());
    if (files.isEmpty()) {
        QMainWindow::dropEvent(event);
        return;
    }
    event->acceptProposedAction();
    // Handled once the drop has finished, so the source application is free.
    QTimer::singleShot(0, this, [this, files] { runCommand([&] { AddSourceFiles(files); }); });
}

void MainForm::offerEngineFor(const QStringList& paths) {
    QStringList otherEngine, unknown;
    for (const QString& path : paths) {
        if (IsAcceptedSourcePath(path, productionEngine()) || model_.hasPlaylistPath(path))
            continue;
        (IsAcceptedSourcePath(path, ProductionEngine::Builtin) ? otherEngine : unknown)
            .append(path);
    }
    const auto listed = [](const QStringList& files) {
        QStringList names;
        for (const QString& file : files)
            names.append(DisplayPath(file));
        return names.join(u'\n');
    };
    if (!unknown.isEmpty())
        dialogs_.showError(
            this, tr("这些文件不是本程序能剪切的视频类型，未添加：\n%1").arg(listed(unknown)));
    if (otherEngine.isEmpty())
        return;
    const Answer answer =
        dialogs_.askYesNoCancel(this, tr("MEncoder 只能剪切 AVI 和 MPEG-1 文件，无法剪切：\n%1\n\n"
                                         "改用内置引擎并添加这些文件吗？选“否”则不添加它们。")
                                          .arg(listed(otherEngine)));
    if (answer == Answer::Yes)
        ui_->mnuEngineBuiltin->trigger(); // does nothing while a production runs
}

void MainForm::AddSourceFiles(const QStringList& paths) {
    if (!info_)
        return;
    offerEngineFor(paths);
    const int before = int(model_.playlist().size());
    Ui::dlgInfo& info = *info_->ui();
    const int count = int(paths.size());
    info.pb->setMinimum(0);
    info.pb->setValue(0);
    info.pb->setMaximum(count);
    info_->show();
    setEnabled(false);

    // However the run ends, the window comes back and the lists are refreshed.
    struct RunEnd {
        MainForm& form;
        ~RunEnd() {
            form.info_->hide();
            form.setEnabled(true);
            form.activateWindow();
            form.ui_->lvwFiles->setFocus(Qt::OtherFocusReason);
            if (std::exchange(form.closeAfterAdding_, false))
                QTimer::singleShot(0, &form, &QWidget::close);
        }
    } runEnd{*this};

    // The files added by one run are one step of the undo history.
    EditRun run(*undo_, QStringLiteral("add files"));
    for (int i = 0; i < count; ++i) {
        const QString& path = paths[i];
        info.pb->setValue(info.pb->value() + 1);
        if (!isEligibleSource(path))
            continue;
        if (!IsStorableFileName(path)) {
            dialogs_.showError(this, UnstorableFileNameText(path));
            continue;
        }
        if (!info_->isVisible())
            break;
        if (!QFileInfo(path).isFile()) {
            dialogs_.showMessage(this, QStringLiteral("Can't open File ") + path);
            continue;
        }
        info.lblInfo->setText(QStringLiteral("Reading File Info %1/%2").arg(i + 1).arg(count));
        QCoreApplication::processEvents();

        // Read off this thread, so a slow disk never freezes the window and Cancel
        // stays live; the wait ends with the read or with the dialog hidden.
        auto* probe = new ProbeTask(path, prober_, this);
        QEventLoop wait;
        connect(probe, &ProbeTask::finished, &wait, &QEventLoop::quit);
        connect(info_, &InfoForm::hidden, &wait, &QEventLoop::quit);
        probe->start();
        wait.exec();
        if (!probe->isFinished()) {
            // Cancelled while reading: the task goes once its read has ended; a
            // window closed before that waits for it.
            connect(probe, &ProbeTask::finished, probe, &QObject::deleteLater);
            break;
        }
        const ProbeResult probed = probe->result();
        probe->deleteLater();
        if (!info_->isVisible())
            break;
        if (!probed.ok()) {
            dialogs_.showError(this, DisplayPath(path) + QStringLiteral(" Could not be loaded"));
            continue;
        }
        run.push(new InsertRows<PlaylistRow>(
            model_.playlist(), model_.playlist().size(),
            {{path, FormatResolution(probed.info->width, probed.info->height),
              TimeCode::ofSeconds(probed.info->duration)}},
            QString()));
    }
    UpdateListState();
    // The files just added are selected, so that 新增文件部分 can take them at once.
    QTreeWidget* list = ui_->lvwFiles;
    if (list->topLevelItemCount() > before) {
        list->clearSelection();
        list->setCurrentItem(list->topLevelItem(before));
        for (int row = before; row < list->topLevelItemCount(); ++row)
            list->topLevelItem(row)->setSelected(true);
    }
}

} // namespace korvane
