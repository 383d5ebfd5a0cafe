#include "app/MainForm.h"

#include "app/AboutForm.h"
#include "app/Icons.h"
#include "app/InfoForm.h"
#include "app/MessagePane.h"
#include "app/ProductionTask.h"
#include "app/ProjectCommands.h"
#include "app/RememberedFolders.h"
#include "app/SegmentFilesForm.h"
#include "app/SegmentPlanTips.h"
#include "app/TreeWidgetBinding.h"
#include "base/DisplayPath.h"
#include "desktop/FileAssociation.h"
#include "preview/PrevForm.h"
#include "production/EncoderLocator.h"
#include "production/Production.h"
#include "production/SegmentChapters.h"
#include "production/SegmentFiles.h"
#include "project/ProjectFile.h"
#include "project/RecoveryCopy.h"
#include "project/TimeCode.h"
#include "ui/Anchors.h"
#include "ui/CommandGuard.h"
#include "ui/RowListView.h"
#include "ui_MainForm.h"

#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QDateTime>
#include <QEvent>
#include <QFileInfo>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QScreen>
#include <QSet>
#include <QSettings>
#include <QThreadPool>
#include <QTimer>
#include <QUndoStack>

#include <cstdio>
#include <utility>

namespace korvane {

namespace {

// Holds EngineKey of the engine chosen in the Edit menu.
const QString kEngineSetting = QStringLiteral("production/engine");
// Whether the output gets a chapter per segment.
const QString kSegmentChaptersSetting = QStringLiteral("production/segmentChapters");

// Set on a list row whose file is missing.
constexpr int kMissingFileRole = Qt::UserRole + 1;

// How many files a box names before it only counts the rest.
constexpr qsizetype kListedFiles = 15;

const FileDialogSettings::Filter kProjectFilter{QStringLiteral("Korvane Project File"),
                                                QStringLiteral("*.kvp")};

// A header whose columns keep their own minimum widths; zero-width columns
// stay hidden until the user widens them.
void setColumns(QTreeWidget* list, const QList<std::pair<int, int>>& widthAndMinimum) {
    QHeaderView* header = list->header();
    header->setMinimumSectionSize(0);
    for (int i = 0; i < widthAndMinimum.size(); ++i)
        header->resizeSection(i, widthAndMinimum[i].first);
    QObject::connect(header, &QHeaderView::sectionResized, list,
                     [header, widthAndMinimum](int index, int, int size) {
                         if (index < widthAndMinimum.size() && size < widthAndMinimum[index].second)
                             header->resizeSection(index, widthAndMinimum[index].second);
                     });
}

// The path column takes the room its list gives beyond the other columns, never less than
// its smallest width: a wider window shows longer paths whole.
class PathColumnFit : public QObject {
public:
    PathColumnFit(QTreeWidget* list, int minimum) : QObject(list), list_(list), minimum_(minimum) {
        list->viewport()->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Resize) {
            QHeaderView* header = list_->header();
            int others = 0;
            for (int i = 1; i < header->count(); ++i)
                others += header->sectionSize(i);
            header->resizeSection(0, std::max(minimum_, list_->viewport()->width() - others));
        }
        return false;
    }

private:
    QTreeWidget* list_;
    int minimum_;
};

} // namespace

MainForm::MainForm(Dialogs& dialogs, QWidget* parent)
    : QMainWindow(parent), ui_(std::make_unique<Ui::frmMain>()), dialogs_(dialogs),
      rowIcon_(RowIcon()), missingIcon_(MissingFileIcon()) {
    ui_->setupUi(this);
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint |
                   Qt::CustomizeWindowHint);
    setWindowIcon(ProgramIcon());
    // Files dropped anywhere on the window are added to the playlist.
    setAcceptDrops(true);

    // Client area 447 x 539 below the menu bar; it is also the smallest size.
    const QSize client(447, 539 + ui_->mnu->sizeHint().height());
    resize(client);
    setMinimumSize(client);
    move(73, 115);

    // The design's sizes are the smallest; a larger window gives its room to the two
    // lists (half each), with the message pane kept at the bottom, no gap above it.
    auto* outer = new Anchors(ui_->centralwidget, QSize(447, 539));
    const Qt::Edges all = Qt::LeftEdge | Qt::TopEdge | Qt::RightEdge | Qt::BottomEdge;
    outer->add(ui_->pnllvw, all);
    outer->add(ui_->Label2, Qt::LeftEdge | Qt::BottomEdge);
    outer->add(ui_->memInfo, Qt::LeftEdge | Qt::RightEdge | Qt::BottomEdge);
    auto* inner = new Anchors(ui_->pnllvw, ui_->pnllvw->size());
    inner->addSharingHeight(ui_->lvwFiles, true, 0, 0.5);
    inner->addSharingHeight(ui_->btnAddFiles, false, 0.5, 0.5);
    inner->addSharingHeight(ui_->lblSegments, false, 0.5, 0.5);
    inner->addSharingHeight(ui_->lvwSeg, true, 0.5, 1);
    inner->addSharingHeight(ui_->lblSegCount, false, 1, 1);
    inner->addSharingHeight(ui_->lblDuration, false, 1, 1);

    // Time columns are at least as wide as a time code in the desktop's font,
    // which is often larger than the one the widths were chosen for.
    // The path column gives up room so that the others stay in view.
    const int timeWidth =
        ui_->lvwSeg->fontMetrics().horizontalAdvance(QStringLiteral("88:88:88.888")) + 14;
    const int sizeWidth =
        ui_->lvwFiles->fontMetrics().horizontalAdvance(QStringLiteral("8888 X 8888")) + 14;
    const auto pathWidth = [](const QTreeWidget* list, int others) {
        const int room = list->width() - 2 * list->frameWidth() - others;
        return std::clamp(room, 50, 250);
    };
    const int fileColumns[] = {std::max(75, sizeWidth), std::max(85, timeWidth)};
    setColumns(ui_->lvwFiles, {{pathWidth(ui_->lvwFiles, fileColumns[0] + fileColumns[1]), 50},
                               {fileColumns[0], 0},
                               {fileColumns[1], 0}});
    // The source's length (seconds, as a decimal) in view too.
    const int lengthWidth =
        ui_->lvwSeg->fontMetrics().horizontalAdvance(QStringLiteral("88888.888")) + 14;
    const int segColumns[] = {std::max(85, timeWidth), std::max(82, timeWidth),
                              std::max(60, lengthWidth), 90};
    setColumns(ui_->lvwSeg, {{pathWidth(ui_->lvwSeg, segColumns[0] + segColumns[1] + segColumns[2] +
                                                         segColumns[3]),
                              50},
                             {segColumns[0], 50},
                             {segColumns[1], 50},
                             {segColumns[2], 50},
                             {segColumns[3], 40}});
    new PathColumnFit(ui_->lvwFiles, 50);
    new PathColumnFit(ui_->lvwSeg, 50);
    fitTexts();
    ui_->memInfo->viewport()->setCursor(Qt::ArrowCursor);

    setDialogFilters();
    dlgOpen_.allowMultiple = true;
    dlgSave_.defaultExtension = QStringLiteral("avi");
    dlgSave_.promptOverwrite = true;

    setUpUndo();
    for (QAction* action : findChildren<QAction*>())
        if (!action->shortcut().isEmpty())
            menuShortcuts_.append(action);
    qApp->installEventFilter(this);
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
        if (now && !qobject_cast<QMenu*>(now) && !qobject_cast<QMenuBar*>(now))
            lastFocus_ = now;
        if (now == ui_->lvwFiles || now == ui_->lvwSeg)
            lastList_ = now;
    });

    encoderLocator_ = [] { return FindEncoder(QCoreApplication::applicationDirPath()); };
    auto* bottom = outer;
    bottom->add(ui_->pbProduce, Qt::LeftEdge | Qt::RightEdge | Qt::BottomEdge);
    bottom->add(ui_->btnCancelProduce, Qt::RightEdge | Qt::BottomEdge);
    ui_->pbProduce->hide();
    ui_->btnCancelProduce->hide();

    filesBinding_ = new TreeWidgetBinding(
        ui_->lvwFiles, &model_.playlist(), [this](int image) { return iconFor(image); },
        [this](QTreeWidgetItem* item) { decorateRow(item, true); }, this);
    segBinding_ = new TreeWidgetBinding(
        ui_->lvwSeg, &model_.segments(), [this](int image) { return iconFor(image); },
        [this](QTreeWidgetItem* item) { decorateRow(item, false); }, this);
    // Only the name is edited in place, and only as editSegmentName opens it: a double-click
    // elsewhere in a row opens the segment in the preview.
    ui_->lvwSeg->setEditTriggers(QAbstractItemView::NoEditTriggers);
    connect(ui_->lvwSeg, &QTreeWidget::itemChanged, this,
            [this](QTreeWidgetItem* item, int column) {
                runCommand([&] { segmentNameEdited(item, column); });
            });
    for (RowListView* list : {ui_->lvwFiles, ui_->lvwSeg}) {
        list->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(list, &QWidget::customContextMenuRequested, this,
                [this, list](const QPoint& position) { showContextMenu(list, position); });
    }

    recoveryTimer_ = new QTimer(this);
    recoveryTimer_->setSingleShot(true);
    recoveryTimer_->setInterval(kRecoveryDelayMs);
    connect(recoveryTimer_, &QTimer::timeout, this, [this] { writeRecoveryCopy(false); });
    connect(&model_, &ProjectModel::projectPathChanged, this, [this] { updateCaption(); });

    setUpEngineChoice();
    setUpSegmentChapters();
    segmentTips_->setUnavailableText([this](const QTreeWidgetItem* row) {
        return row->data(0, kMissingFileRole).toBool() ? missingFileTip(row->text(0)) : QString();
    });
    connectCommands();
    setUpRecentProjects();
    setUpOutputLinks();
    FormCreate();
}

MainForm::~MainForm() {
    // The child widgets outlive ui_ (QWidget deletes them after this body and the members):
    // hiding them as they go moves the focus, whose handler reads ui_.
    qApp->disconnect(this);
    qApp->removeEventFilter(this);
    recoveryTimer_->stop();
    // The stack empties itself when QObject deletes it, after this window is gone.
    undo_->disconnect(this);
    delete production_; // stops it and waits, so that what it wrote is known
    dropUnshownSeamReel();
}

void MainForm::FormCreate() {
    // The message pane is first in tab order and so has the focus at start.
    ui_->memInfo->setFocus(Qt::OtherFocusReason);
    UpdateListState();
    updateCaption();
}

QString MainForm::captionFor(const QString& projectPath) {
    return ProjectCaption(projectPath);
}

void MainForm::runCommand(const std::function<void()>& command) {
    RunCommand(dialogs_, this, command);
}

void MainForm::connectCommands() {
    const auto command = [this](QAction* action, void (MainForm::*handler)()) {
        connect(action, &QAction::triggered, this, [this, handler] {
            if (isEnabled())
                runCommand([this, handler] { (this->*handler)(); });
        });
    };
    command(ui_->mnuNew, &MainForm::mnuNewClick);
    command(ui_->mnuOpen, &MainForm::mnuOpenClick);
    command(ui_->mnuSave, &MainForm::mnuSaveClick);
    command(ui_->mnuSaveAs, &MainForm::mnuSaveAsClick);
    command(ui_->Exit1, &MainForm::Exit1Click);
    command(ui_->mnuAbout, &MainForm::mnuAboutClick);
    command(ui_->mnuProduce, &MainForm::mnuProduceClick);
    command(ui_->mnuProduceSegments, &MainForm::mnuProduceSegmentsClick);
    command(ui_->mnuCheckSeams, &MainForm::mnuCheckSeamsClick);
    command(ui_->mnuAdd, &MainForm::mnuAddClick);
    command(ui_->mnuAssociate, &MainForm::mnuAssociateClick);
    command(ui_->mnuLocate, &MainForm::mnuLocateClick);
    connect(ui_->btnCancelProduce, &QPushButton::clicked, this, [this] { cancelProduction(); });
    connect(ui_->mnuDelete, &QAction::triggered, this,
            [this] { runEditShortcut(EditCommand::Delete); });
    connect(ui_->mnuClear, &QAction::triggered, this,
            [this] { runEditShortcut(EditCommand::Clear); });
    connect(ui_->mnuSelectAll, &QAction::triggered, this,
            [this] { runEditShortcut(EditCommand::SelectAll); });
    connect(ui_->mnuEdit, &QMenu::aboutToShow, this, [this] { mnuEditClick(); });
    connect(ui_->mnuEdit, &QMenu::aboutToHide, this, [this] { enableEditShortcuts(); });

    connect(ui_->btnAddFiles, &QPushButton::clicked, this,
            [this] { runCommand([this] { btnAddFilesClick(); }); });
    connect(ui_->lvwFiles, &QTreeWidget::itemSelectionChanged, this,
            [this] { lvwFilesSelectItem(); });
    // A double-click on a row opens it in the preview, as Enter does.
    connect(ui_->lvwFiles, &QTreeWidget::itemDoubleClicked, this,
            [this] { runCommand([this] { lvwFilesDblClick(); }); });
    connect(ui_->lvwSeg, &QTreeWidget::itemDoubleClicked, this,
            [this](QTreeWidgetItem* item, int column) {
                if (column == kSegmentNameColumn)
                    editSegmentName(item);
                else
                    runCommand([this] { lvwSegDblClick(); });
            });

    ui_->lvwFiles->setDragOverHandler([this](QObject* source) { return lvwFilesDragOver(source); });
    ui_->lvwFiles->setDropHandler([this](QObject* source, const QPoint& position) {
        runCommand([&] { lvwFilesDragDrop(source, position); });
    });
    ui_->lvwSeg->setDragOverHandler([this](QObject* source) { return lvwSegDragOver(source); });
    ui_->lvwSeg->setDropHandler([this](QObject* source, const QPoint& position) {
        runCommand([&] { lvwSegDragDrop(source, position); });
    });
}

void MainForm::setPreview(PrevForm* preview) {
    preview_ = preview;
    if (!preview_)
        return;
    preview_->setProductionEngine(productionEngine());
    preview_->setSegmentList(
        {[this](const QString& path) { return model_.joinProblem(path); },
         [this](const SegmentRow& row) {
             undo_->push(new InsertRows<SegmentRow>(model_.segments(), model_.segments().size(),
                                                    {row}, QStringLiteral("add segment")));
             UpdateListState();
         }});
    bindPreview();
}

void MainForm::setAboutBox(AboutForm* about) {
    about_ = about;
}

void MainForm::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (!shown_) {
        shown_ = true;
        // Once the window stands where the window manager put it.
        QTimer::singleShot(0, this, [this] {
            keepOnScreen();
            runCommand([this] { FormShow(); });
        });
    }
}

// The design's place can leave the window's bottom, the message pane, off a small screen
// (1000 pixels high at a scale of 1.5): it moves up and left until it fits, as far as the
// screen allows.
void MainForm::keepOnScreen() {
    const QScreen* where = screen();
    if (!where)
        return;
    const QRect room = where->availableGeometry();
    const QRect frame = frameGeometry();
    const int x = std::max(room.left(), std::min(frame.x(), room.right() + 1 - frame.width()));
    const int y = std::max(room.top(), std::min(frame.y(), room.bottom() + 1 - frame.height()));
    if (x != frame.x() || y != frame.y())
        move(x, y);
}

void MainForm::FormShow() {
    if (preview_) {
        const QRect frame = frameGeometry();
        // The main window stays the active one, with the focus where it was.
        preview_->setAttribute(Qt::WA_ShowWithoutActivating);
        preview_->show();
        preview_->move(frame.x() + frame.width(), frame.y());
        activateWindow();
    }
    offerLeftRecoveryCopies();
    // A project restored just now is asked about like any other unsaved work.
    if (!startupProject_.isEmpty() && saveChangesFirst(AskToSave::WhenUnsaved))
        OpenProject(startupProject_);
    // MEncoder is the first choice, yet it may not be installed; said now rather than at
    // the first production.
    offerBuiltinEngineIfNoEncoder();
}

void MainForm::closeEvent(QCloseEvent* event) {
    bool quit = false;
    runCommand([&] { quit = mayQuit(); });
    if (!quit) {
        event->ignore();
        return;
    }
    event->accept();
    quitProgram();
}

bool MainForm::mayQuit() {
    // While files are being added the close box stops the run; the window closes
    // once the run has unwound, asking first like any other close, so the files
    // added so far (and everything before them) are not lost unasked.
    if (info_ && info_->isVisible()) {
        closeAfterAdding_ = true;
        info_->hide();
        return false;
    }
    // A save that was cancelled or failed (its error box has been shown by the
    // caller) keeps the program running, so nothing is lost.
    return saveChangesFirst(AskToSave::WhenUnsaved);
}

void MainForm::quitProgram() {
    removeRecoveryCopy();
    endProgram();
}

void MainForm::quitOnSignal() {
    // Rows an adding run has put in so far count too, though their step of the
    // history is not complete yet.
    if (hasUnsavedChanges() || (info_ && info_->isVisible()))
        writeRecoveryCopy(true);
    else
        removeRecoveryCopy();
    endProgram();
}

void MainForm::endProgram() {
    recoveryTimer_->stop();
    // Ends the program; asking to save is the caller's part. An adding run ends when its
    // progress dialog is hidden; a running production is stopped and its
    // temporary files removed before this returns. exit() rather than quit():
    // quit() asks every window to close, and the preview never agrees to.
    if (info_)
        info_->hide();
    delete production_; // stops the encoder and waits for its clean-up
    dropUnshownSeamReel();
    // Keyframe reads and plans not yet begun are dropped: the pool waits at exit for
    // what it still holds.
    QThreadPool::globalInstance()->clear();
    programExit_();
}

void MainForm::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::LanguageChange)
        retranslate();
    if (event->type() == QEvent::WindowStateChange && (windowState() & Qt::WindowMaximized))
        setWindowState(windowState() & ~Qt::WindowMaximized);
}

bool MainForm::eventFilter(QObject* watched, QEvent* event) {
    // The main menu's shortcut keys belong to the menu in every window of the
    // program while this window takes input: a focused text box must not
    // take Del or Ctrl+A for itself.
    if (event->type() != QEvent::ShortcutOverride && event->type() != QEvent::KeyPress)
        return QMainWindow::eventFilter(watched, event);
    if (event->type() == QEvent::KeyPress && isSegmentNameEditor(watched)) {
        // Enter takes the name typed; left to the editor, the key would go on to the list
        // and open the segment in the preview as well. Leaving the editor keeps its text.
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            ui_->lvwSeg->setFocus(Qt::OtherFocusReason);
            return true;
        }
    }
    if (event->type() == QEvent::KeyPress && (watched == ui_->lvwFiles || watched == ui_->lvwSeg)) {
        // Enter on a row opens it in the preview, as a double-click does.
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_F2 && watched == ui_->lvwSeg) {
            editSegmentName(ui_->lvwSeg->currentItem());
            return true;
        }
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            runCommand([this, watched] {
                if (watched == ui_->lvwFiles)
                    lvwFilesDblClick();
                else
                    lvwSegDblClick();
            });
            return true;
        }
    }
    if (!watched->isWidgetType() || !isEnabled() || QApplication::activeModalWidget() ||
        QApplication::activePopupWidget())
        return QMainWindow::eventFilter(watched, event);
    auto* key = static_cast<QKeyEvent*>(event);
    const QKeySequence pressed(
        QKeyCombination(key->modifiers() & ~Qt::KeypadModifier, Qt::Key(key->key())));
    const bool nameEditor = isSegmentNameEditor(watched);
    for (QAction* action : std::as_const(menuShortcuts_)) {
        if (!action->shortcuts().contains(pressed))
            continue;
        // Typing a name, Del, Ctrl+A and undo act on the text; the other commands take the
        // name as typed so far, as if the editor had been left.
        if (nameEditor &&
            (action == ui_->mnuDelete || action == ui_->mnuClear || action == ui_->mnuSelectAll ||
             action == undoAction_ || action == redoAction_))
            return QMainWindow::eventFilter(watched, event);
        if (nameEditor && event->type() == QEvent::KeyPress)
            ui_->lvwSeg->setFocus(Qt::ShortcutFocusReason);
        if (event->type() == QEvent::ShortcutOverride) {
            // Claim the key, so it arrives as a key press handled below.
            event->accept();
            return true;
        }
        if (!key->isAutoRepeat() || action == ui_->mnuDelete)
            if (action->isEnabled())
                action->trigger();
        return true;
    }
    return QMainWindow::eventFilter(watched, event);
}

// ---- Lists ----------------------------------------------------------------

QIcon MainForm::iconFor(int imageIndex) const {
    // One picture, index 0; any other index shows none.
    return imageIndex == 0 ? rowIcon_ : QIcon();
}

void MainForm::appendPlaylistRow(const PlaylistRow& row) {
    model_.playlist().append(row);
}

void MainForm::appendSegmentRow(const SegmentRow& row) {
    model_.segments().append(row);
}

void MainForm::bindPreview() {
    // The preview's file box mirrors the playlist after its empty first entry.
    PlaylistTable& playlist = model_.playlist();
    connect(&playlist, &QAbstractItemModel::rowsInserted, preview_,
            [this](const QModelIndex&, int first, int last) {
                for (int row = first; row <= last; ++row)
                    preview_->insertFileEntry(row + 1, model_.playlist().at(row).path);
            });
    // From the last, so that each entry still sits where its row was.
    connect(&playlist, &QAbstractItemModel::rowsRemoved, preview_,
            [this](const QModelIndex&, int first, int last) {
                for (int row = last; row >= first; --row)
                    preview_->removeFileEntry(row + 1);
            });
    connect(&playlist, &RowTableBase::rowsExchanged, preview_,
            [this](int a, int b) { preview_->exchangeFileEntries(a + 1, b + 1); });
    connect(&playlist, &RowTableBase::rowReplaced, preview_, [this](int row) {
        preview_->removeFileEntry(row + 1);
        preview_->insertFileEntry(row + 1, model_.playlist().at(row).path);
    });
}

void MainForm::deleteRow(RowListView* list, int row) {
    const QString text = QStringLiteral("delete");
    if (list == ui_->lvwFiles)
        undo_->push(new RemoveRows<PlaylistRow>(model_.playlist(), row, 1, text));
    else
        undo_->push(new RemoveRows<SegmentRow>(model_.segments(), row, 1, text));
}

void MainForm::clearList(RowListView* list) {
    const QString text = QStringLiteral("clear");
    if (list == ui_->lvwFiles && !model_.playlist().isEmpty())
        undo_->push(
            new RemoveRows<PlaylistRow>(model_.playlist(), 0, model_.playlist().size(), text));
    else if (list == ui_->lvwSeg && !model_.segments().isEmpty())
        undo_->push(
            new RemoveRows<SegmentRow>(model_.segments(), 0, model_.segments().size(), text));
}

void MainForm::UpdateListState() {
    ui_->mnuProduce->setEnabled(!model_.segments().isEmpty() && !isProducing());
    updateSegmentChaptersChoice();
    ui_->mnuProduceSegments->setEnabled(ui_->mnuProduce->isEnabled());
    updateCheckSeamsAction();
    if (model_.playlist().isEmpty())
        ResetPreview();
    UpdateTotals();
}

void MainForm::UpdateTotals() {
    ui_->lblSegCount->setText(model_.segmentCountText());
    ui_->lblSegCount->adjustSize();
    ui_->lblDuration->setText(model_.totalDurationText());
    ui_->lblDuration->adjustSize();
    // A larger desktop font must not push the total out of the panel.
    const int room = ui_->pnllvw->width() - ui_->lblDuration->width() - 6;
    ui_->lblDuration->move(std::min(255, room), ui_->lblDuration->y());
}

void MainForm::ResetPreview() {
    if (preview_)
        preview_->ResetPreview();
}

// ---- Edit menu --------------------------------------------------------------

RowListView* MainForm::focusedList() const {
    QWidget* focus = QApplication::focusWidget();
    if (!focus || qobject_cast<QMenu*>(focus) || qobject_cast<QMenuBar*>(focus))
        focus = lastFocus_;
    if (focus == ui_->lvwFiles || focus == ui_->lvwSeg)
        return static_cast<RowListView*>(focus);
    // From another window (the preview), the commands act on the list used last, the
    // playlist when neither has been.
    if (!focus || focus->window() != this)
        return lastList_ == ui_->lvwSeg ? ui_->lvwSeg : ui_->lvwFiles;
    return nullptr;
}

void MainForm::mnuEditClick() {
    const RowListView* list = focusedList();
    const bool hasRows = list && list->topLevelItemCount() > 0;
    const bool locked = list == ui_->lvwSeg && isProducing();
    ui_->mnuDelete->setEnabled(list && list->firstSelectedRow() >= 0 && !locked);
    ui_->mnuClear->setEnabled(hasRows && !locked);
    ui_->mnuSelectAll->setEnabled(hasRows);
    const int row = list ? list->firstSelectedRow() : -1;
    ui_->mnuLocate->setEnabled(row >= 0 && !isProducing() &&
                               list->topLevelItem(row)->data(0, kMissingFileRole).toBool());
}

void MainForm::enableEditShortcuts() {
    // Outside the open menu the three items stay enabled, so that their keys
    // always reach the menu; whether they act is decided when pressed.
    ui_->mnuDelete->setEnabled(true);
    ui_->mnuClear->setEnabled(true);
    ui_->mnuSelectAll->setEnabled(true);
}

void MainForm::runEditShortcut(EditCommand command) {
    if (!isEnabled())
        return;
    mnuEditClick();
    QAction* action = command == EditCommand::Delete  ? ui_->mnuDelete
                      : command == EditCommand::Clear ? ui_->mnuClear
                                                      : ui_->mnuSelectAll;
    const bool allowed = action->isEnabled();
    if (!ui_->mnuEdit->isVisible())
        enableEditShortcuts();
    if (!allowed)
        return;
    runCommand([this, command] {
        switch (command) {
        case EditCommand::Delete:
            mnuDeleteClick();
            break;
        case EditCommand::Clear:
            mnuClearClick();
            break;
        case EditCommand::SelectAll:
            mnuSelectAllClick();
            break;
        }
    });
}

void MainForm::mnuDeleteClick() {
    RowListView* list = focusedList();
    if (!list)
        return;
    const int row = list->firstSelectedRow();
    if (row < 0)
        return;
    deleteRow(list, row);
    UpdateListState();
}

void MainForm::mnuClearClick() {
    RowListView* list = focusedList();
    if (!list)
        return;
    clearList(list);
    UpdateListState();
}

void MainForm::mnuSelectAllClick() {
    RowListView* list = focusedList();
    if (!list)
        return;
    list->selectAll();
    UpdateListState();
}

// ---- Whole files as segments, drag and drop ---------------------------------

void MainForm::lvwFilesSelectItem() {
    ui_->btnAddFiles->setEnabled(ui_->lvwFiles->firstSelectedRow() >= 0 && !isProducing());
}

void MainForm::btnAddFilesClick() {
    const QList<PlaylistRow> rows = playlistRows();
    EditRun run(*undo_, QStringLiteral("add whole files"));
    for (int i : ui_->lvwFiles->selectedRows()) {
        const PlaylistRow& row = rows[i];
        if (const JoinProblem problem = model_.joinProblem(row.path);
            problem != JoinProblem::None) {
            dialogs_.showError(this, JoinProblemText(problem));
            continue;
        }
        run.push(new InsertRows<SegmentRow>(model_.segments(), model_.segments().size(),
                                            {WholeFileSegment(row)}, QString()));
        UpdateListState();
    }
}

bool MainForm::lvwFilesDragOver(QObject* source) const {
    return source == ui_->lvwFiles && ui_->lvwFiles->selectedRows().size() == 1;
}

void MainForm::exchangeRows(RowListView* list, int a, int b) {
    if (a == b || a < 0 || b < 0)
        return;
    const QString text = QStringLiteral("exchange");
    if (list == ui_->lvwFiles)
        undo_->push(new ExchangeRows<PlaylistRow>(model_.playlist(), a, b, text));
    else
        undo_->push(new ExchangeRows<SegmentRow>(model_.segments(), a, b, text));
}

void MainForm::lvwFilesDragDrop(QObject*, const QPoint& position) {
    QTreeWidgetItem* target = ui_->lvwFiles->itemAt(position);
    if (!target)
        return;
    exchangeRows(ui_->lvwFiles, ui_->lvwFiles->indexOfTopLevelItem(target),
                 ui_->lvwFiles->firstSelectedRow());
}

bool MainForm::lvwSegDragOver(QObject* source) const {
    if (isProducing())
        return false;
    if (source == ui_->lvwSeg)
        return ui_->lvwSeg->selectedRows().size() == 1;
    return source == ui_->lvwFiles;
}

void MainForm::lvwSegDragDrop(QObject* source, const QPoint& position) {
    if (source == ui_->lvwSeg) {
        QTreeWidgetItem* target = ui_->lvwSeg->itemAt(position);
        if (!target)
            return;
        exchangeRows(ui_->lvwSeg, ui_->lvwSeg->indexOfTopLevelItem(target),
                     ui_->lvwSeg->firstSelectedRow());
    } else if (source == ui_->lvwFiles) {
        btnAddFilesClick();
    }
}

void MainForm::lvwFilesDblClick() {
    const int row = ui_->lvwFiles->firstSelectedRow();
    if (row < 0 || !preview_)
        return;
    if (preview_->selectFileEntry(model_.playlist().at(row).path) > 0) {
        preview_->cboFilesChange();
        activatePreview();
    }
}

void MainForm::lvwSegDblClick() {
    const int row = ui_->lvwSeg->firstSelectedRow();
    if (row < 0 || !preview_)
        return;
    preview_->openSegment(model_.segments().at(row));
    activatePreview();
}

void MainForm::activatePreview() {
    // The keys that step the picture must reach the preview's track bar, which
    // has the focus there, so its window becomes the active one.
    if (!preview_ || !preview_->isVisible() || !preview_->hasOpenFile())
        return;
    preview_->raise();
    preview_->activateWindow();
}

// ---- Project ----------------------------------------------------------------

void MainForm::setProjectPath(const QString& path) {
    model_.setProjectPath(path);
}

void MainForm::updateCaption() {
    setWindowTitle(captionFor(model_.projectPath()) +
                   (hasUnsavedChanges() ? QStringLiteral(" *") : QString()));
}

bool MainForm::hasUnsavedChanges() const {
    return !undo_->isClean();
}

void MainForm::clearProject() {
    model_.clear();
    ResetPreview();
    // The film made belongs to the project that made it.
    showOutputLinks(QString());
}

void MainForm::SaveAsFile(const QString& path) {
    const QByteArray content =
        BuildProjectFile(playlistRows(), segmentRows(), path,
                         FormatSavedAt(QDateTime::currentDateTime(), QLocale()));
    WriteProjectFile(path, content);
    undo_->setClean();
    setProjectPath(path);
    rememberRecentProject(path);
}

bool MainForm::OpenProject(const QString& path) {
    const bool read = readProject(path);
    if (read)
        rememberRecentProject(path);
    return read;
}

bool MainForm::readProject(const QString& path, const QByteArray* content) {
    ProjectReadHooks hooks;
    hooks.showError = [this](const QString& message) { dialogs_.showError(this, message); };
    hooks.cleared = [this] {
        // A project read, even in part, starts a history of its own.
        undo_->clear();
        ResetPreview();
        showOutputLinks(QString());
    };
    hooks.updateListState = [this] { UpdateListState(); };
    // Files moved since the save: their rows stay, shown as missing, so that no
    // save throws them away; one box names them all.
    QStringList missing;
    QSet<QString> named;
    hooks.keptRowOfMissingFile = [&missing, &named](const QString& file) {
        if (!named.contains(file)) {
            named.insert(file);
            missing.append(file);
        }
    };
    const bool read = content ? korvane::OpenProjectContent(model_, path, *content, hooks)
                              : korvane::OpenProject(model_, path, hooks);
    if (!missing.isEmpty())
        dialogs_.showError(this, tr("以下文件找不到了。它们的行已保留，标为缺失；选中一行后用"
                                    "“编辑 → 定位文件”找到它的新位置。") +
                                     QStringLiteral("\n\n") + missingFilesList(missing));
    return read;
}

// ---- Segment names ----------------------------------------------------------

void MainForm::editSegmentName(QTreeWidgetItem* row) {
    if (!row || isProducing() || !isEnabled())
        return;
    ui_->lvwSeg->setCurrentItem(row, kSegmentNameColumn);
    ui_->lvwSeg->editItem(row, kSegmentNameColumn);
}

void MainForm::segmentNameEdited(QTreeWidgetItem* item, int column) {
    if (column != kSegmentNameColumn)
        return;
    const int row = ui_->lvwSeg->indexOfTopLevelItem(item);
    if (row < 0 || row >= model_.segments().size())
        return;
    const QString before = model_.segments().at(row).name;
    const QString name = NormalizeSegmentName(item->text(column));
    // Nothing changed (the list setting its own texts lands here too), or a production,
    // which owns the segments, is under way: the row shows the name it has.
    if (name == before || isProducing()) {
        if (item->text(column) != before)
            item->setText(column, before);
        return;
    }
    undo_->push(new RenameSegment(model_.segments(), row, name));
}

bool MainForm::isSegmentNameEditor(const QObject* watched) const {
    const auto* editor = qobject_cast<const QLineEdit*>(watched);
    return editor && ui_->lvwSeg->viewport()->isAncestorOf(editor);
}

// ---- Missing files ----------------------------------------------------------

QString MainForm::missingFileTip(const QString& path) const {
    return tr("找不到文件：%1").arg(DisplayPath(path));
}

QString MainForm::missingFilesList(const QStringList& paths) const {
    QStringList lines;
    for (const QString& path : paths.first(std::min(paths.size(), kListedFiles)))
        lines.append(DisplayPath(path));
    if (paths.size() > kListedFiles)
        lines.append(tr("……另有 %1 个文件").arg(paths.size() - kListedFiles));
    return lines.join(u'\n');
}

void MainForm::decorateRow(QTreeWidgetItem* item, bool playlist) {
    if (!playlist)
        item->setFlags(item->flags() | Qt::ItemIsEditable);
    const bool missing = !IsExistingFile(item->text(0));
    item->setData(0, kMissingFileRole, missing);
    if (missing)
        item->setIcon(0, missingIcon_);
    // The segment list's tips are its plans, which say the same for a missing file.
    if (playlist) {
        const QString tip = missing ? missingFileTip(item->text(0)) : QString();
        for (int column = 0; column < item->columnCount(); ++column)
            item->setToolTip(column, tip);
    }
}

void MainForm::showContextMenu(RowListView* list, const QPoint& position) {
    QTreeWidgetItem* item = list->itemAt(position);
    if (!item || !isEnabled())
        return;
    if (!item->isSelected()) {
        list->clearSelection();
        item->setSelected(true);
    }
    list->setCurrentItem(item);
    list->setFocus(Qt::PopupFocusReason);
    mnuEditClick();
    if (!ui_->mnuLocate->isEnabled())
        return;
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->addAction(ui_->mnuLocate);
    menu->popup(list->viewport()->mapToGlobal(position));
}

void MainForm::mnuLocateClick() {
    RowListView* list = focusedList();
    if (!list || isProducing())
        return;
    const int row = list->firstSelectedRow();
    if (row < 0)
        return;
    const QString old =
        list == ui_->lvwFiles ? model_.playlist().at(row).path : model_.segments().at(row).path;
    if (IsExistingFile(old))
        return;

    const QFileInfo oldInfo(old);
    const auto remembered = dlgOpen_;
    dlgOpen_.filters.clear();
    for (const auto& [name, patterns] : SourceFilters(productionEngine()))
        dlgOpen_.filters.append({name, patterns});
    dlgOpen_.filters.append({tr("所有文件"), QStringLiteral("*")});
    dlgOpen_.filterIndex = 1;
    dlgOpen_.fileName = oldInfo.fileName();
    dlgOpen_.folder = RememberedFolder(FilePlace::Sources);
    QStringList chosen;
    try {
        chosen = dialogs_.runOpenDialog(this, dlgOpen_);
    } catch (...) {
        dlgOpen_ = remembered;
        throw;
    }
    dlgOpen_ = remembered;
    if (chosen.isEmpty())
        return;
    const QString found = chosen.first();
    if (!IsExistingFile(found)) {
        dialogs_.showMessage(this, QStringLiteral("Can't open File ") + found);
        return;
    }
    if (!IsStorableFileName(found)) {
        dialogs_.showError(this, UnstorableFileNameText(found));
        return;
    }
    if (!RememberFolderOf(FilePlace::Sources, found))
        reportSettingsNotWritten();

    // The other missing files of the old folder are looked for under their own
    // names in the new one: a folder moved or renamed is found again at once.
    const QString oldFolder = oldInfo.path();
    const QString newFolder = QFileInfo(found).path();
    const auto relinked = [&](const QString& path) -> QString {
        if (path == old)
            return found;
        const QFileInfo info(path);
        if (info.path() != oldFolder || IsExistingFile(path))
            return QString();
        const QString candidate = newFolder + u'/' + info.fileName();
        return IsExistingFile(candidate) ? candidate : QString();
    };
    QList<RelinkRows::Change<PlaylistRow>> playlistChanges;
    for (int i = 0; i < model_.playlist().size(); ++i) {
        PlaylistRow after = model_.playlist().at(i);
        if (const QString path = relinked(after.path); !path.isEmpty() && path != after.path) {
            after.path = path;
            playlistChanges.append({i, model_.playlist().at(i), after});
        }
    }
    QList<RelinkRows::Change<SegmentRow>> segmentChanges;
    for (int i = 0; i < model_.segments().size(); ++i) {
        SegmentRow after = model_.segments().at(i);
        if (const QString path = relinked(after.path); !path.isEmpty() && path != after.path) {
            // Segments are joined without re-encoding: all keep one file type.
            if (FileExtension(path) != FileExtension(after.path) && model_.segments().size() > 1) {
                dialogs_.showError(this, JoinProblemText(JoinProblem::DifferentTypes));
                return;
            }
            after.path = path;
            segmentChanges.append({i, model_.segments().at(i), after});
        }
    }
    if (playlistChanges.isEmpty() && segmentChanges.isEmpty())
        return;
    undo_->push(new RelinkRows(model_.playlist(), std::move(playlistChanges), model_.segments(),
                               std::move(segmentChanges), QStringLiteral("locate")));
    UpdateListState();
}

bool MainForm::saveProjectAs() {
    const auto rememberedFilters = dlgSave_.filters;
    const QString outputFolder = dlgSave_.folder;
    dlgSave_.filters = {kProjectFilter};
    // Projects are saved where they are opened from, not where the films go (a file
    // name with a folder of its own, the one chosen last, still decides).
    dlgSave_.folder = RememberedFolder(FilePlace::Projects);
    std::optional<QString> chosen;
    try {
        chosen = dialogs_.runSaveDialog(this, dlgSave_);
    } catch (...) {
        dlgSave_.filters = rememberedFilters;
        dlgSave_.folder = outputFolder;
        throw;
    }
    dlgSave_.filters = rememberedFilters;
    dlgSave_.folder = outputFolder;
    if (!chosen)
        return false;
    SaveAsFile(*chosen);
    if (!RememberFolderOf(FilePlace::Projects, *chosen))
        reportSettingsNotWritten();
    return true;
}

bool MainForm::saveProject() {
    if (!projectPath().isEmpty()) {
        SaveAsFile(projectPath());
        return true;
    }
    return saveProjectAs();
}

bool MainForm::saveChangesFirst(AskToSave when) {
    const bool hasRows = !model_.playlist().isEmpty() || !model_.segments().isEmpty();
    if (!hasUnsavedChanges() && !(when == AskToSave::WhenListsHaveRows && hasRows))
        return true;
    switch (dialogs_.askYesNoCancel(this, QStringLiteral("Do you want to save changes?"))) {
    case Answer::Cancel:
        return false;
    case Answer::No:
        return true;
    case Answer::Yes:
        // Yes means save: to the project's own file when it has one. A cancelled
        // Save As keeps everything; a failed save throws, and its error box ends
        // the command before anything is dropped.
        return saveProject();
    }
    return false;
}

void MainForm::mnuSaveAsClick() {
    saveProjectAs();
}

void MainForm::mnuOpenClick() {
    if (!saveChangesFirst(AskToSave::WhenUnsaved))
        return;
    const auto rememberedFilters = dlgOpen_.filters;
    dlgOpen_.fileName.clear();
    dlgOpen_.filters = {kProjectFilter};
    dlgOpen_.folder = RememberedFolder(FilePlace::Projects);
    QStringList chosen;
    try {
        chosen = dialogs_.runOpenDialog(this, dlgOpen_);
    } catch (...) {
        dlgOpen_.filters = rememberedFilters;
        throw;
    }
    dlgOpen_.filters = rememberedFilters;
    if (chosen.isEmpty())
        return;
    if (!RememberFolderOf(FilePlace::Projects, chosen.first()))
        reportSettingsNotWritten();
    OpenProject(chosen.first());
}

void MainForm::mnuSaveClick() {
    saveProject();
}

void MainForm::mnuNewClick() {
    // Asked whenever a list has rows, also right after a save, as before; and
    // also for unsaved changes that left the lists empty.
    if (!saveChangesFirst(AskToSave::WhenListsHaveRows))
        return;
    clearProject();
    undo_->clear();
    setProjectPath(QString());
    UpdateListState();
}

void MainForm::mnuAboutClick() {
    if (about_)
        about_->exec();
}

void MainForm::Exit1Click() {
    close();
}

void MainForm::mnuAssociateClick() {
    RegisterProjectType(QCoreApplication::applicationFilePath(), UserDataHome(), UserConfigHome());
}

// ---- Undo and redo ------------------------------------------------------------

void MainForm::setUpUndo() {
    undo_ = new QUndoStack(this);
    undoAction_ = new QAction(tr("撤销"), this);
    undoAction_->setObjectName(QStringLiteral("mnuUndo"));
    undoAction_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Z));
    redoAction_ = new QAction(tr("重做"), this);
    redoAction_->setObjectName(QStringLiteral("mnuRedo"));
    redoAction_->setShortcuts(
        {QKeySequence(Qt::CTRL | Qt::Key_Y), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z)});
    QAction* first = ui_->mnuEdit->actions().value(0);
    ui_->mnuEdit->insertActions(first, {undoAction_, redoAction_});
    ui_->mnuEdit->insertSeparator(first);
    connect(undoAction_, &QAction::triggered, this, [this] {
        if (isEnabled())
            runCommand([this] { mnuUndoClick(); });
    });
    connect(redoAction_, &QAction::triggered, this, [this] {
        if (isEnabled())
            runCommand([this] { mnuRedoClick(); });
    });
    connect(undo_, &QUndoStack::indexChanged, this, [this] { updateUndoActions(); });
    connect(undo_, &QUndoStack::cleanChanged, this, [this] { updateCaption(); });
    connect(undo_, &QUndoStack::indexChanged, this, [this] { recoveryChanged(); });
    connect(undo_, &QUndoStack::cleanChanged, this, [this] { recoveryChanged(); });
    updateUndoActions();
}

void MainForm::updateUndoActions() {
    // A running production has its segments; their edits are neither undone nor redone meanwhile.
    const int index = undo_->index();
    const bool producing = isProducing();
    undoAction_->setEnabled(undo_->canUndo() &&
                            !(producing && TouchesSegments(undo_->command(index - 1))));
    redoAction_->setEnabled(undo_->canRedo() &&
                            !(producing && TouchesSegments(undo_->command(index))));
}

void MainForm::mnuUndoClick() {
    updateUndoActions();
    if (!undoAction_->isEnabled())
        return;
    undo_->undo();
    UpdateListState();
    lvwFilesSelectItem();
}

void MainForm::mnuRedoClick() {
    updateUndoActions();
    if (!redoAction_->isEnabled())
        return;
    undo_->redo();
    UpdateListState();
    lvwFilesSelectItem();
}

// ---- Production ---------------------------------------------------------------

bool MainForm::isProducing() const {
    return production_ && production_->running();
}

void MainForm::setUpEngineChoice() {
    engineChoices_ = new QActionGroup(this);
    ui_->mnuEngineMEncoder->setData(EngineKey(ProductionEngine::MEncoder));
    ui_->mnuEngineBuiltin->setData(EngineKey(ProductionEngine::Builtin));
    engineChoices_->addAction(ui_->mnuEngineMEncoder);
    engineChoices_->addAction(ui_->mnuEngineBuiltin);
    // A missing or unknown key (a newer version's engine) falls back to MEncoder.
    const std::optional<ProductionEngine> saved =
        EngineFromKey(QSettings().value(kEngineSetting).toString());
    (saved == ProductionEngine::Builtin ? ui_->mnuEngineBuiltin : ui_->mnuEngineMEncoder)
        ->setChecked(true);
    segmentTips_ = new SegmentPlanTips(
        ui_->lvwSeg, [this] { return productionEngine(); }, this);
    connect(engineChoices_, &QActionGroup::triggered, this, [this] {
        engineChanged();
        runCommand([this] { offerBuiltinEngineIfNoEncoder(); });
    });
}

void MainForm::engineChanged() {
    segmentTips_->refresh();
    updateSegmentChaptersChoice();
    updateCheckSeamsAction();
    if (preview_)
        preview_->setProductionEngine(productionEngine());
    QSettings settings;
    settings.setValue(kEngineSetting, EngineKey(productionEngine()));
    settings.sync();
    if (settings.status() != QSettings::NoError)
        dialogs_.showError(this, tr("无法把引擎的选择保存到 %1；它在 Korvane 关闭之前有效。")
                                     .arg(DisplayPath(settings.fileName())));
}

bool MainForm::offerBuiltinEngineIfNoEncoder() {
    if (productionEngine() != ProductionEngine::MEncoder || encoderLocator_())
        return true;
    if (!dialogs_.offer(this,
                        tr("找不到 MEncoder：程序所在的文件夹和 PATH 里都没有 mencoder，"
                           "用 MEncoder 引擎无法制作视频。\n\n"
                           "内置引擎（帧精确）不需要 MEncoder。改用内置引擎吗？"),
                        tr("改用内置引擎")))
        return false;
    ui_->mnuEngineBuiltin->setChecked(true);
    engineChanged();
    return true;
}

void MainForm::setUpSegmentChapters() {
    ui_->mnuSegmentChapters->setChecked(QSettings().value(kSegmentChaptersSetting).toBool());
    // The tip says why the choice is greyed.
    ui_->mnuEngine->setToolTipsVisible(true);
    connect(ui_->mnuSegmentChapters, &QAction::toggled, this, [this](bool chosen) {
        QSettings settings;
        settings.setValue(kSegmentChaptersSetting, chosen);
        settings.sync();
        if (settings.status() != QSettings::NoError)
            dialogs_.showError(this, tr("无法把章节的选择保存到 %1；它在 Korvane 关闭之前有效。")
                                         .arg(DisplayPath(settings.fileName())));
    });
    updateSegmentChaptersChoice();
}

void MainForm::updateSegmentChaptersChoice() {
    // Before the first segment the output's type is open: any the engine can give chapters.
    const QString problem = SegmentChaptersProblem(
        productionEngine(), model_.segments().isEmpty()
                                ? OutputType::Matroska
                                : OutputTypeFor(model_.segments().at(0).path));
    ui_->mnuSegmentChapters->setEnabled(problem.isEmpty());
    ui_->mnuSegmentChapters->setToolTip(
        problem.isEmpty() ? tr("制作的视频在每个片段的开始处有一个章节，标题是片段的名称。")
                          : problem);
}

bool MainForm::segmentChaptersChosen() const {
    return ui_->mnuSegmentChapters->isEnabled() && ui_->mnuSegmentChapters->isChecked();
}

// How long an encoder may show no sign of work before it counts as hung; a
// setting for very slow disks or network folders, not in the menus.
std::chrono::milliseconds MainForm::encoderIdleLimit() {
    const double seconds =
        QSettings().value(QStringLiteral("production/encoderIdleSeconds")).toDouble();
    return seconds > 0 ? std::chrono::milliseconds(qint64(seconds * 1000))
                       : kDefaultEncoderIdleLimit;
}

ProductionEngine MainForm::productionEngine() const {
    return ui_->mnuEngineBuiltin->isChecked() ? ProductionEngine::Builtin
                                              : ProductionEngine::MEncoder;
}

void MainForm::setProducing(bool producing) {
    for (QAction* action : {ui_->mnuNew, ui_->mnuOpen, ui_->mnuAdd})
        action->setEnabled(!producing);
    for (QAction* action : std::as_const(recentActions_))
        action->setEnabled(!producing);
    // The running production keeps the engine it started with.
    ui_->mnuEngine->menuAction()->setEnabled(!producing);
    engineChoices_->setEnabled(!producing);
    updateUndoActions();
    ui_->pbProduce->setValue(0);
    ui_->pbProduce->setVisible(producing);
    ui_->btnCancelProduce->setVisible(producing);
    ui_->btnCancelProduce->setEnabled(producing);
    if (preview_)
        preview_->setSegmentAddingAllowed(!producing);
    if (producing)
        QApplication::setOverrideCursor(Qt::BusyCursor);
    else
        QApplication::restoreOverrideCursor();
    UpdateListState();
    lvwFilesSelectItem();
}

bool MainForm::refuseMissingSegmentFiles(const QList<SegmentRow>& rows, const QString& refusal) {
    QStringList missing;
    QSet<QString> checked;
    for (const SegmentRow& row : rows) {
        if (checked.contains(row.path))
            continue;
        checked.insert(row.path);
        if (!IsExistingFile(row.path))
            missing.append(row.path);
    }
    if (missing.isEmpty())
        return false;
    // Files that went since the project was opened are marked now.
    filesBinding_->refresh();
    segBinding_->refresh();
    dialogs_.showError(this, refusal + QStringLiteral("\n\n") + missingFilesList(missing));
    return true;
}

std::optional<QList<SegmentRow>> MainForm::segmentsToProduce() {
    if (isProducing() || model_.segments().isEmpty())
        return std::nullopt;
    if (!offerBuiltinEngineIfNoEncoder())
        return std::nullopt;
    QList<SegmentRow> rows = segmentRows();
    // A film without some of its segments would be called done: refused, naming them.
    if (refuseMissingSegmentFiles(rows, tr("无法制作视频：以下片段的文件找不到了。请先用“编辑 → "
                                           "定位文件”找到它们，或移除这些片段。")))
        return std::nullopt;
    return rows;
}

bool MainForm::chooseEngine(ProductionRequest& request) {
    request.engine = productionEngine();
    // The built-in engine runs no outside program.
    if (request.engine == ProductionEngine::MEncoder) {
        const std::optional<QString> encoder = encoderLocator_();
        if (!encoder) {
            // Gone since it was looked for.
            dialogs_.showMessage(this, QStringLiteral("Cannot find mencoder in application path"));
            return false;
        }
        request.encoder = *encoder;
        request.encoderIdleLimit = encoderIdleLimit();
    }
    return true;
}

void MainForm::mnuProduceClick() {
    const std::optional<QList<SegmentRow>> ready = segmentsToProduce();
    if (!ready)
        return;
    const QList<SegmentRow>& rows = *ready;
    // The output's type follows the first segment's.
    dlgSave_.filters.clear();
    for (const auto& [name, patterns] : OutputFilters(rows.first().path))
        dlgSave_.filters.append({name, patterns});
    const OutputType type = OutputTypeFor(rows.first().path);
    dlgSave_.defaultExtension = type == OutputType::Avi || type == OutputType::Mpeg1
                                    ? QStringLiteral("avi")
                                    : OutputExtension(type).mid(1);
    dlgSave_.filterIndex = OutputFilterIndexFor(rows.first().path);
    dlgSave_.folder = RememberedFolder(FilePlace::Outputs);
    // A project with a file of its own names its film: "holiday.kvp" gives "holiday.avi".
    dlgSave_.fileName = projectPath().isEmpty()
                            ? QString()
                            : QFileInfo(projectPath()).completeBaseName() + OutputExtension(type);
    const std::optional<QString> chosen = dialogs_.runSaveDialog(this, dlgSave_);
    if (!chosen) {
        // Only offered: Save As must not take the film's name for the project's.
        dlgSave_.fileName.clear();
        return;
    }
    if (!RememberFolderOf(FilePlace::Outputs, *chosen))
        reportSettingsNotWritten();

    ProductionRequest request;
    if (!chooseEngine(request))
        return;
    request.acceptedOutputPath = *chosen;
    request.projectPath = projectPath();
    for (const SegmentRow& row : rows)
        request.segments.append(
            {row.path, row.start.time(), row.duration.time(), row.sourceLength});
    if (segmentChaptersChosen() &&
        SegmentChaptersProblem(request.engine, OutputTypeFor(rows.first().path)).isEmpty()) {
        QStringList names;
        for (const SegmentRow& row : rows)
            names.append(row.name);
        request.segmentChapters = SegmentChapterTitles(names);
    }
    startProduction(std::move(request));
}

void MainForm::mnuProduceSegmentsClick() {
    const std::optional<QList<SegmentRow>> ready = segmentsToProduce();
    if (!ready)
        return;
    const QList<SegmentRow>& rows = *ready;
    if (!segmentFiles_) {
        segmentFiles_ = new SegmentFilesForm(dialogs_, this);
        segmentFiles_->setFolder(RememberedFolder(FilePlace::Outputs));
        connect(segmentFiles_, &QDialog::accepted, this,
                [this] { runCommand([this] { produceSegmentFiles(); }); });
    }
    QList<ProductionSegment> segments;
    for (const SegmentRow& row : rows)
        segments.append({row.path, row.start.time(), row.duration.time(), row.sourceLength});
    segmentFiles_->setProject(projectPath(), segments);
    // Not exec(): the window stays modal to the main window without a loop of its own.
    segmentFiles_->open();
}

void MainForm::produceSegmentFiles() {
    if (isProducing() || model_.segments().isEmpty())
        return;
    ProductionRequest request;
    request.projectPath = projectPath();
    for (const SegmentRow& row : segmentRows())
        request.segments.append(
            {row.path, row.start.time(), row.duration.time(), row.sourceLength});
    request.segmentFilesFolder = segmentFiles_->folder();
    request.segmentNameTemplate = segmentFiles_->nameTemplate();
    const SegmentFilePaths files = SegmentFilePathsFor(request);
    if (!files.problem.isEmpty()) {
        dialogs_.showError(this, files.problem);
        return;
    }
    if (!RememberFolderOf(FilePlace::Outputs, files.paths.first()))
        reportSettingsNotWritten();
    // One question for the whole set, before anything is written.
    if (const QStringList existing = ExistingSegmentFiles(files.paths); !existing.isEmpty()) {
        QStringList names;
        for (const QString& path : existing)
            names.append(QFileInfo(path).fileName());
        constexpr qsizetype kNamed = 20;
        if (names.size() > kNamed) {
            const qsizetype more = names.size() - kNamed;
            names.resize(kNamed);
            names.append(tr("另外还有 %1 个。").arg(more));
        }
        if (!dialogs_.offer(this,
                            tr("文件夹 %1 里已经有 %2 个同名的文件：\n\n%3\n\n要用新制作的文件"
                               "替换它们吗？")
                                .arg(DisplayPath(request.segmentFilesFolder),
                                     QString::number(existing.size()), names.join(u'\n')),
                            tr("替换")))
            return;
        request.replaceSegmentFiles = true;
    }
    if (!chooseEngine(request))
        return;
    startProduction(std::move(request));
}

void MainForm::startProduction(ProductionRequest request) {
    production_ = new ProductionTask(std::move(request), producer_, this);
    connect(production_, &ProductionTask::linesCleared, ui_->memInfo, &QPlainTextEdit::clear);
    connect(production_, &ProductionTask::lineAdded, ui_->memInfo,
            &QPlainTextEdit::appendPlainText);
    connect(production_, &ProductionTask::progressed, this,
            [this](double fraction) { ui_->pbProduce->setValue(int(fraction * 1000)); });
    connect(production_, &ProductionTask::finished, this, [this](const ProductionOutcome& outcome) {
        runCommand([&] { productionFinished(outcome); });
    });
    showOutputLinks(QString());
    production_->start();
    setProducing(true);
}

void MainForm::cancelProduction() {
    if (!isProducing())
        return;
    ui_->btnCancelProduce->setEnabled(false);
    production_->cancel();
}

void MainForm::productionFinished(const ProductionOutcome& outcome) {
    // The worker has reported its last word; the task goes once this signal has
    // returned (the next production gets a new one).
    production_->deleteLater();
    production_ = nullptr;
    setProducing(false);
    switch (outcome.status) {
    case ProductionOutcome::Status::Failed:
        // The pane's few lines scroll the cause out of sight; the box names it.
        dialogs_.showError(this, kErrorBoxText + QStringLiteral("\n\n") + outcome.problem);
        break;
    case ProductionOutcome::Status::Error:
        dialogs_.showError(this, ErrorBoxText(outcome.errorMessage));
        break;
    case ProductionOutcome::Status::Succeeded:
        // Of a set of files, the first: its folder holds the rest.
        showOutputLinks(outcome.written.isEmpty() ? outcome.output : outcome.written.first());
        break;
    case ProductionOutcome::Status::Cancelled:
        break;
    }
    emit productionEnded();
}

// ---- Recovery copy ------------------------------------------------------------

void MainForm::recoveryChanged() {
    if (recoveryFolder_.isEmpty())
        return;
    if (!hasUnsavedChanges()) {
        recoveryTimer_->stop();
        removeRecoveryCopy();
        return;
    }
    // Started by a change, not restarted by the next: a steady run of edits still
    // gets a copy every few seconds, so a crash loses at most those seconds.
    if (!recoveryTimer_->isActive())
        recoveryTimer_->start();
}

void MainForm::writeRecoveryCopy(bool quiet) {
    if (recoveryFolder_.isEmpty())
        return;
    recoveryTimer_->stop();
    try {
        if (!recovery_)
            recovery_ = std::make_unique<RecoveryCopy>(recoveryFolder_);
        // The saved location is the project's own path, so a restored project
        // saves where it came from.
        const QString path = IsStorableFileName(projectPath()) ? projectPath() : QString();
        recovery_->write(BuildProjectFile(playlistRows(), segmentRows(), path,
                                          FormatSavedAt(QDateTime::currentDateTime(), QLocale())));
        recoveryErrorShown_ = false;
    } catch (const std::exception& error) {
        const QString text = tr("无法写入未保存工程的恢复副本：%1\n请尽快保存工程。")
                                 .arg(QString::fromStdString(error.what()));
        // Once, not every few seconds; again after a copy was written.
        if (quiet)
            std::fprintf(stderr, "korvane: %s\n", qPrintable(text));
        else if (!std::exchange(recoveryErrorShown_, true))
            dialogs_.showError(this, text);
    }
}

void MainForm::removeRecoveryCopy() {
    if (recovery_)
        recovery_->remove();
}

void MainForm::offerLeftRecoveryCopies() {
    if (recoveryFolder_.isEmpty())
        return;
    std::vector<LeftRecoveryCopy> left = FindLeftRecoveryCopies(recoveryFolder_);
    for (LeftRecoveryCopy& copy : left) {
        QByteArray content;
        try {
            content = ReadProjectFile(copy.path());
        } catch (const std::exception&) {
            continue; // kept; perhaps readable at the next start
        }
        // The project's own path, from its saved-location line.
        QString original;
        const QStringList lines = SplitProjectLines(content);
        const qsizetype end = FindProjectRanges(lines).playlistBegin;
        for (qsizetype i = 0; i < (end < 0 ? lines.size() : end); ++i)
            if (lines[i].startsWith(QLatin1String("Saved Location=")))
                original = lines[i].mid(15);
        const QString question =
            tr("找到一份未保存工程的恢复副本（%1，写于 %2），可能是程序上次没有正常结束。\n"
               "要恢复它吗？选“否”将删除这份副本，选“取消”留到下次启动时再问。")
                .arg(original.isEmpty() ? QStringLiteral("Untitled")
                                        : QFileInfo(original).fileName(),
                     QLocale().toString(copy.written(), QLocale::ShortFormat));
        switch (dialogs_.askYesNoCancel(this, question)) {
        case Answer::Cancel:
            return;
        case Answer::No:
            copy.discard();
            continue;
        case Answer::Yes:
            break;
        }
        readProject(original, &content);
        // The project differs from its file until it is saved, whatever the history says.
        undo_->resetClean();
        // This instance's own copy is written before the one restored goes.
        writeRecoveryCopy(false);
        copy.discard();
        // One project at a time: the other copies are offered at the next start.
        return;
    }
}

} // namespace korvane
