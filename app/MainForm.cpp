#include "app/MainForm.h"

#include "app/AboutForm.h"
#include "app/Icons.h"
#include "app/InfoForm.h"
#include "app/ProductionTask.h"
#include "app/SegmentPlanTips.h"
#include "desktop/FileAssociation.h"
#include "preview/PrevForm.h"
#include "production/EncoderLocator.h"
#include "production/Production.h"
#include "project/DisplayPath.h"
#include "project/ProjectFile.h"
#include "project/TimeCode.h"
#include "ui/Anchors.h"
#include "ui/CommandGuard.h"
#include "ui/RowListView.h"
#include "ui_MainForm.h"

#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QDateTime>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QSettings>
#include <QThreadPool>
#include <QTimer>

namespace korvane {

namespace {

constexpr int kImageIndexRole = Qt::UserRole;

// Holds EngineKey of the engine chosen in the Edit menu.
const QString kEngineSetting = QStringLiteral("production/engine");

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

} // namespace

// Lets the shared project reader fill this window's lists.
class MainForm::ProjectAdapter final : public ProjectTarget {
public:
    explicit ProjectAdapter(MainForm& form) : form_(form) {}
    void clearProject() override { form_.clearProject(); }
    void appendPlaylistRow(const PlaylistRow& row) override {
        if (form_.preview_)
            form_.preview_->appendFileEntry(row.path);
        form_.addPlaylistItem(row);
    }
    void appendSegmentRow(const SegmentRow& row) override { form_.appendSegmentRow(row); }
    void showError(const QString& message) override { form_.dialogs_.showError(&form_, message); }
    void setProjectPath(const QString& path) override { form_.setProjectPath(path); }
    void updateListState() override { form_.UpdateListState(); }

private:
    MainForm& form_;
};

MainForm::MainForm(Dialogs& dialogs, QWidget* parent)
    : QMainWindow(parent), ui_(std::make_unique<Ui::frmMain>()), dialogs_(dialogs),
      rowIcon_(RowIcon()) {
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

    auto* outer = new Anchors(ui_->centralwidget, QSize(447, 539));
    outer->add(ui_->pnllvw, Qt::LeftEdge | Qt::TopEdge | Qt::RightEdge);
    outer->add(ui_->Label2, Qt::LeftEdge | Qt::BottomEdge);
    outer->add(ui_->memInfo, Qt::LeftEdge | Qt::RightEdge | Qt::BottomEdge);
    auto* inner = new Anchors(ui_->pnllvw, ui_->pnllvw->size());
    const Qt::Edges all = Qt::LeftEdge | Qt::TopEdge | Qt::RightEdge | Qt::BottomEdge;
    inner->add(ui_->lvwFiles, all);
    inner->add(ui_->lvwSeg, all);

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
    const int segColumns[] = {std::max(85, timeWidth), std::max(82, timeWidth)};
    setColumns(ui_->lvwSeg, {{pathWidth(ui_->lvwSeg, segColumns[0] + segColumns[1]), 50},
                             {segColumns[0], 50},
                             {segColumns[1], 50},
                             {0, 0}});
    fitTexts();
    ui_->memInfo->viewport()->setCursor(Qt::ArrowCursor);

    setDialogFilters();
    dlgOpen_.allowMultiple = true;
    dlgSave_.defaultExtension = QStringLiteral("avi");
    dlgSave_.promptOverwrite = true;

    for (QAction* action : findChildren<QAction*>())
        if (!action->shortcut().isEmpty())
            menuShortcuts_.append(action);
    qApp->installEventFilter(this);
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
        if (now && !qobject_cast<QMenu*>(now) && !qobject_cast<QMenuBar*>(now))
            lastFocus_ = now;
    });

    encoderLocator_ = [] { return FindEncoder(QCoreApplication::applicationDirPath()); };
    auto* bottom = outer;
    bottom->add(ui_->pbProduce, Qt::LeftEdge | Qt::RightEdge | Qt::BottomEdge);
    bottom->add(ui_->btnCancelProduce, Qt::RightEdge | Qt::BottomEdge);
    ui_->pbProduce->hide();
    ui_->btnCancelProduce->hide();

    setUpEngineChoice();
    connectCommands();
    FormCreate();
}

MainForm::~MainForm() = default;

void MainForm::FormCreate() {
    // The message pane is first in tab order and so has the focus at start.
    ui_->memInfo->setFocus(Qt::OtherFocusReason);
    UpdateListState();
    setWindowTitle(captionFor(QString()));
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
    command(ui_->mnuAdd, &MainForm::mnuAddClick);
    command(ui_->mnuAssociate, &MainForm::mnuAssociateClick);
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
            [this] { runCommand([this] { lvwSegDblClick(); }); });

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
    preview_->setSegmentList({[this] {
                                  return ui_->lvwSeg->topLevelItemCount() > 0
                                             ? ui_->lvwSeg->topLevelItem(0)->text(0)
                                             : QString();
                              },
                              [this](const SegmentRow& row) {
                                  appendSegmentRow(row);
                                  UpdateListState();
                              }});
}

void MainForm::setAboutBox(AboutForm* about) {
    about_ = about;
}

void MainForm::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (!shown_) {
        shown_ = true;
        // Once the window stands where the window manager put it.
        QTimer::singleShot(0, this, [this] { runCommand([this] { FormShow(); }); });
    }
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
    if (!startupProject_.isEmpty())
        OpenProject(startupProject_);
}

void MainForm::closeEvent(QCloseEvent* event) {
    event->accept();
    quitProgram();
}

void MainForm::quitProgram() {
    // Ends the program, without asking to save. An adding run ends when its
    // progress dialog is hidden; a running production is stopped and its
    // temporary files removed before this returns. exit() rather than quit():
    // quit() asks every window to close, and the preview never agrees to.
    if (info_)
        info_->hide();
    delete production_; // stops the encoder and waits for its clean-up
    // Keyframe reads and plans not yet begun are dropped: the pool waits at exit for
    // what it still holds.
    QThreadPool::globalInstance()->clear();
    QCoreApplication::exit(0);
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
    if (event->type() == QEvent::KeyPress && (watched == ui_->lvwFiles || watched == ui_->lvwSeg)) {
        // Enter on a row opens it in the preview, as a double-click does.
        const int key = static_cast<QKeyEvent*>(event)->key();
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
    for (QAction* action : std::as_const(menuShortcuts_)) {
        if (action->shortcut() != pressed)
            continue;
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

void MainForm::setRowIcon(QTreeWidgetItem* item, int imageIndex) const {
    item->setData(0, kImageIndexRole, imageIndex);
    item->setIcon(0, imageIndex == 0 ? rowIcon_ : QIcon());
}

void MainForm::addPlaylistItem(const PlaylistRow& row) {
    auto* item = new QTreeWidgetItem({row.path, row.resolution, row.length});
    setRowIcon(item, 0);
    ui_->lvwFiles->addTopLevelItem(item);
}

void MainForm::appendPlaylistRow(const PlaylistRow& row) {
    addPlaylistItem(row);
    if (preview_)
        preview_->appendFileEntry(row.path);
}

void MainForm::appendSegmentRow(const SegmentRow& row) {
    auto* item = new QTreeWidgetItem({row.path, row.start, row.duration, row.sourceLength});
    setRowIcon(item, row.imageIndex);
    ui_->lvwSeg->addTopLevelItem(item);
}

QList<PlaylistRow> MainForm::playlistRows() const {
    QList<PlaylistRow> rows;
    rows.reserve(ui_->lvwFiles->topLevelItemCount());
    for (int i = 0; i < ui_->lvwFiles->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* item = ui_->lvwFiles->topLevelItem(i);
        rows.append({item->text(0), item->text(1), item->text(2)});
    }
    return rows;
}

QList<SegmentRow> MainForm::segmentRows() const {
    QList<SegmentRow> rows;
    rows.reserve(ui_->lvwSeg->topLevelItemCount());
    for (int i = 0; i < ui_->lvwSeg->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* item = ui_->lvwSeg->topLevelItem(i);
        rows.append({item->text(0), item->text(1), item->text(2), item->text(3),
                     item->data(0, kImageIndexRole).toInt()});
    }
    return rows;
}

void MainForm::deletePlaylistRow(int row) {
    // The preview entry goes with its row, so the preview list keeps holding
    // exactly the playlist's paths.
    if (preview_)
        preview_->removeFileEntry(row + 1);
    delete ui_->lvwFiles->takeTopLevelItem(row);
}

void MainForm::deleteRow(RowListView* list, int row) {
    if (list == ui_->lvwFiles)
        deletePlaylistRow(row);
    else
        delete list->takeTopLevelItem(row);
}

void MainForm::clearList(RowListView* list) {
    // From the last row, as the preview list mirrors the playlist by position.
    for (int i = list->topLevelItemCount() - 1; i >= 0; --i)
        deleteRow(list, i);
}

void MainForm::UpdateListState() {
    ui_->mnuProduce->setEnabled(ui_->lvwSeg->topLevelItemCount() > 0 && !isProducing());
    if (ui_->lvwFiles->topLevelItemCount() == 0)
        ResetPreview();
    UpdateTotals();
}

void MainForm::UpdateTotals() {
    ui_->lblSegCount->setText(SegmentCountText(ui_->lvwSeg->topLevelItemCount()));
    ui_->lblSegCount->adjustSize();
    double sum = 0;
    for (int i = 0; i < ui_->lvwSeg->topLevelItemCount(); ++i)
        sum += ParseTimeCode(ui_->lvwSeg->topLevelItem(i)->text(2));
    ui_->lblDuration->setText(TotalDurationText(sum));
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
    return nullptr;
}

void MainForm::mnuEditClick() {
    const RowListView* list = focusedList();
    const bool hasRows = list && list->topLevelItemCount() > 0;
    const bool locked = list == ui_->lvwSeg && isProducing();
    ui_->mnuDelete->setEnabled(list && list->firstSelectedRow() >= 0 && !locked);
    ui_->mnuClear->setEnabled(hasRows && !locked);
    ui_->mnuSelectAll->setEnabled(hasRows);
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
    for (int i : ui_->lvwFiles->selectedRows()) {
        const PlaylistRow& row = rows[i];
        if (ui_->lvwSeg->topLevelItemCount() > 0 &&
            FileExtension(row.path) != FileExtension(ui_->lvwSeg->topLevelItem(0)->text(0))) {
            dialogs_.showError(this, QStringLiteral("Can't join files of different types."));
            continue;
        }
        appendSegmentRow(WholeFileSegment(row));
        UpdateListState();
    }
}

bool MainForm::lvwFilesDragOver(QObject* source) const {
    return source == ui_->lvwFiles && ui_->lvwFiles->selectedRows().size() == 1;
}

void MainForm::exchangeRows(RowListView* list, int a, int b) {
    if (a == b || a < 0 || b < 0)
        return;
    QTreeWidgetItem* first = list->topLevelItem(a);
    QTreeWidgetItem* second = list->topLevelItem(b);
    for (int column = 0; column < list->columnCount(); ++column) {
        const QString text = first->text(column);
        first->setText(column, second->text(column));
        second->setText(column, text);
    }
    const int firstImage = first->data(0, kImageIndexRole).toInt();
    setRowIcon(first, second->data(0, kImageIndexRole).toInt());
    setRowIcon(second, firstImage);
    // The preview list keeps mirroring the playlist row by row.
    if (list == ui_->lvwFiles && preview_)
        preview_->exchangeFileEntries(a + 1, b + 1);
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
    if (preview_->selectFileEntry(ui_->lvwFiles->topLevelItem(row)->text(0)) > 0) {
        preview_->cboFilesChange();
        activatePreview();
    }
}

void MainForm::lvwSegDblClick() {
    const int row = ui_->lvwSeg->firstSelectedRow();
    if (row < 0 || !preview_)
        return;
    preview_->openSegment(segmentRows()[row]);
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
    projectPath_ = path;
    setWindowTitle(captionFor(path));
}

void MainForm::clearProject() {
    clearList(ui_->lvwFiles);
    clearList(ui_->lvwSeg);
    ResetPreview();
}

void MainForm::SaveAsFile(const QString& path) {
    const QByteArray content =
        BuildProjectFile(playlistRows(), segmentRows(), path,
                         FormatSavedAt(QDateTime::currentDateTime(), QLocale()));
    WriteProjectFile(path, content);
    setProjectPath(path);
}

bool MainForm::OpenProject(const QString& path) {
    ProjectAdapter adapter(*this);
    return korvane::OpenProject(adapter, path);
}

void MainForm::mnuSaveAsClick() {
    const auto rememberedFilters = dlgSave_.filters;
    dlgSave_.filters = {kProjectFilter};
    std::optional<QString> chosen;
    try {
        chosen = dialogs_.runSaveDialog(this, dlgSave_);
    } catch (...) {
        dlgSave_.filters = rememberedFilters;
        throw;
    }
    dlgSave_.filters = rememberedFilters;
    if (chosen)
        SaveAsFile(*chosen);
}

void MainForm::mnuOpenClick() {
    const auto rememberedFilters = dlgOpen_.filters;
    dlgOpen_.fileName.clear();
    dlgOpen_.filters = {kProjectFilter};
    QStringList chosen;
    try {
        chosen = dialogs_.runOpenDialog(this, dlgOpen_);
    } catch (...) {
        dlgOpen_.filters = rememberedFilters;
        throw;
    }
    dlgOpen_.filters = rememberedFilters;
    if (!chosen.isEmpty())
        OpenProject(chosen.first());
}

void MainForm::mnuSaveClick() {
    if (!projectPath_.isEmpty())
        SaveAsFile(projectPath_);
    else
        mnuSaveAsClick();
}

void MainForm::mnuNewClick() {
    if (ui_->lvwFiles->topLevelItemCount() > 0 || ui_->lvwSeg->topLevelItemCount() > 0) {
        switch (dialogs_.askYesNoCancel(this, QStringLiteral("Do you want to save changes?"))) {
        case Answer::Cancel:
            return;
        case Answer::Yes:
            mnuSaveAsClick();
            break;
        case Answer::No:
            break;
        }
    }
    clearProject();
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
    connect(engineChoices_, &QActionGroup::triggered, this, [this](QAction* choice) {
        segmentTips_->refresh();
        if (preview_)
            preview_->setProductionEngine(productionEngine());
        QSettings settings;
        settings.setValue(kEngineSetting, choice->data().toString());
        settings.sync();
        if (settings.status() != QSettings::NoError)
            dialogs_.showError(this, QStringLiteral("Cannot save the engine choice in %1; it "
                                                    "holds until Korvane is closed.")
                                         .arg(DisplayPath(settings.fileName())));
    });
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
    // The running production keeps the engine it started with.
    ui_->mnuEngine->menuAction()->setEnabled(!producing);
    engineChoices_->setEnabled(!producing);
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

void MainForm::mnuProduceClick() {
    if (isProducing() || ui_->lvwSeg->topLevelItemCount() == 0)
        return;
    const QList<SegmentRow> rows = segmentRows();
    // The output's type follows the first segment's.
    dlgSave_.filters.clear();
    for (const auto& [name, patterns] : OutputFilters(rows.first().path))
        dlgSave_.filters.append({name, patterns});
    const OutputType type = OutputTypeFor(rows.first().path);
    dlgSave_.defaultExtension = type == OutputType::Avi || type == OutputType::Mpeg1
                                    ? QStringLiteral("avi")
                                    : OutputExtension(type).mid(1);
    dlgSave_.filterIndex = OutputFilterIndexFor(rows.first().path);
    dlgSave_.fileName.clear();
    const std::optional<QString> chosen = dialogs_.runSaveDialog(this, dlgSave_);
    if (!chosen)
        return;

    ProductionRequest request;
    request.engine = productionEngine();
    // The built-in engine runs no outside program.
    if (request.engine == ProductionEngine::MEncoder) {
        const std::optional<QString> encoder = encoderLocator_();
        if (!encoder) {
            dialogs_.showMessage(this, QStringLiteral("Cannot find mencoder in application path"));
            return;
        }
        request.encoder = *encoder;
        request.encoderIdleLimit = encoderIdleLimit();
    }
    request.acceptedOutputPath = *chosen;
    request.projectPath = projectPath_;
    for (const SegmentRow& row : rows)
        request.segments.append({row.path, row.start, row.duration, row.sourceLength});

    production_ = new ProductionTask(std::move(request), producer_, this);
    connect(production_, &ProductionTask::linesCleared, ui_->memInfo, &QPlainTextEdit::clear);
    connect(production_, &ProductionTask::lineAdded, ui_->memInfo,
            &QPlainTextEdit::appendPlainText);
    connect(production_, &ProductionTask::progressed, this,
            [this](double fraction) { ui_->pbProduce->setValue(int(fraction * 1000)); });
    connect(production_, &ProductionTask::finished, this, [this](const ProductionOutcome& outcome) {
        runCommand([&] { productionFinished(outcome); });
    });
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
    case ProductionOutcome::Status::Cancelled:
        break;
    }
    emit productionEnded();
}

} // namespace korvane
