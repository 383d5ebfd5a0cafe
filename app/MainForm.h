#pragma once

#include "app/ProbeTask.h"
#include "app/ProductionTask.h"
#include "production/Engine.h"
#include "production/SeamReel.h"
#include "project/OpenProject.h"
#include "project/ProjectModel.h"
#include "project/Rows.h"
#include "ui/Dialogs.h"

#include <QCoreApplication>
#include <QIcon>
#include <QMainWindow>
#include <QPointer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace Ui {
class frmMain;
}

class QActionGroup;
class QPushButton;
class QTimer;
class QTreeWidgetItem;
class QUndoStack;

namespace korvane {

class PrevForm;
class AboutForm;
class SegmentFilesForm;
class InfoForm;
class InterfaceLanguage;
class RecoveryCopy;
class RowListView;
class SegmentPlanTips;
class TreeWidgetBinding;

// The main window: the open project (playlist, segment list, project path),
// the menu through which every command is reached, and the message pane.
class MainForm : public QMainWindow {
    Q_OBJECT
public:
    explicit MainForm(Dialogs& dialogs, QWidget* parent = nullptr);
    ~MainForm() override;

    // Windows created after this one that it talks to. The preview may be
    // absent: then ResetPreview requests do nothing.
    void setPreview(PrevForm* preview);
    void setAboutBox(AboutForm* about);
    void setInfoDialog(InfoForm* info) { info_ = info; }
    // Adds the language choice to the Help menu.
    void setLanguageChoice(InterfaceLanguage* language);
    // The first command-line argument, opened when the window is first shown.
    void setStartupProject(const QString& path) { startupProject_ = path; }

    // Shows the preview beside this window's right edge and opens the
    // start-up project. Runs once, when the window is first shown.
    void FormShow();

    // Rows and refreshes.
    void UpdateListState();
    void UpdateTotals();
    // Rows put straight into the model, outside the undo history (tests set up
    // projects this way; the user's own changes are undoable commands).
    void appendPlaylistRow(const PlaylistRow& row);
    void appendSegmentRow(const SegmentRow& row);
    QList<PlaylistRow> playlistRows() const { return model_.playlist().rows(); }
    QList<SegmentRow> segmentRows() const { return model_.segments().rows(); }
    ProjectModel& model() { return model_; }

    // Project.
    void SaveAsFile(const QString& path);
    bool OpenProject(const QString& path);
    QString projectPath() const { return model_.projectPath(); }
    // Whether the project differs from its file (or, untitled, from an empty project).
    bool hasUnsavedChanges() const;

    // Menu commands and handlers, callable directly by tests.
    void mnuNewClick();
    void mnuOpenClick();
    void mnuSaveClick();
    void mnuSaveAsClick();
    void mnuEditClick();
    void mnuDeleteClick();
    void mnuClearClick();
    void mnuSelectAllClick();
    void mnuAboutClick();
    void mnuProduceClick();
    // File, each segment as its own file: the folder and names in SegmentFilesForm.
    void mnuProduceSegmentsClick();
    SegmentFilesForm* segmentFilesForm() const { return segmentFiles_; }
    // File, 检查接缝: writes the seam reel of the segment list (a few seconds either side of
    // every seam, cut as 制作视频 cuts there) with progress, then plays it in the preview
    // with its seams marked. Only with the built-in engine chosen: MEncoder cuts elsewhere.
    void mnuCheckSeamsClick();
    // What writes the seam reel on the worker thread: ProduceSeamReel, or a stand-in.
    using SeamReelWriter = std::function<SeamReelOutcome(const ProductionRequest&, double,
                                                         ProductionObserver&, std::stop_token)>;
    void setSeamReelWriter(SeamReelWriter writer) { seamReelWriter_ = std::move(writer); }
    void mnuAddClick();
    // Registers the ".kvp" project type with the desktop for this user.
    void mnuAssociateClick();
    // Edit, 撤销 and 重做.
    void mnuUndoClick();
    void mnuRedoClick();
    QUndoStack* undoStack() const { return undo_; }
    QAction* undoAction() const { return undoAction_; }
    QAction* redoAction() const { return redoAction_; }
    // Probes each eligible path and appends it to the playlist, with progress
    // and Cancel in the progress dialog.
    void AddSourceFiles(const QStringList& paths);
    // Whether a path may be added: a ".AVI" or ".MPG" extension in any case,
    // and no playlist row holding it (letter case ignored).
    bool isEligibleSource(const QString& path) const;
    // Names the files of paths that the chosen engine cannot cut: for those only the
    // built-in engine can, offers to switch to it (they are added then), and reports
    // those that neither can as not added.
    void offerEngineFor(const QStringList& paths);
    void Exit1Click();
    // File menu, one of the recent projects: asks about unsaved changes as Open does; a
    // project no longer there is named in a box and taken off the list.
    void openRecentProject(const QString& path);
    // The recent projects' entries of the File menu, most recent first.
    QList<QAction*> recentProjectActions() const { return recentActions_; }
    // Shown under the message pane's last line after a successful production: the
    // output in its folder, and the output played, by the desktop.
    QPushButton* showOutputFolderButton() const { return btnShowOutputFolder_; }
    QPushButton* playOutputButton() const { return btnPlayOutput_; }
    // Ends the program once quitting was agreed (the menu, the close box): what was
    // unsaved has been saved or given up, so the recovery copy goes.
    void quitProgram();
    // Ends the program on a signal (the session ends, a kill): there is no one to
    // ask, so unsaved changes stay in the recovery copy for the next start.
    void quitOnSignal();

    // Keeps a copy of unsaved changes in folder, written a few seconds after a
    // change, and offers the copies left there by instances that are gone when the
    // window is first shown. Without it no copy is kept.
    void setRecoveryFolder(const QString& folder) { recoveryFolder_ = folder; }
    static constexpr int kRecoveryDelayMs = 2000;
    // Edit, 定位文件: the selected row's missing file is looked for anew; it and
    // every other row whose missing file sat in the same folder take the file of
    // that name in the folder chosen, as one step of the undo history.
    void mnuLocateClick();
    // Asks whether to save unsaved changes before the program ends; false to stay.
    bool mayQuit();
    // Before the open project is dropped (New, Open, quit): asks "Do you want to save
    // changes?" when there are unsaved changes, or for New whenever a list has rows.
    // Yes saves to the project path, or through Save As when there is none. True when
    // the project may go; false keeps it (Cancel, Save As cancelled). A failed save
    // throws, so the command ends with its error box and nothing is dropped.
    enum class AskToSave { WhenUnsaved, WhenListsHaveRows };
    bool saveChangesFirst(AskToSave when);
    // Save and Save As; false when the Save As dialog was cancelled.
    bool saveProject();
    bool saveProjectAs();
    void btnAddFilesClick();
    void lvwFilesSelectItem();
    bool lvwFilesDragOver(QObject* source) const;
    void lvwFilesDragDrop(QObject* source, const QPoint& position);
    bool lvwSegDragOver(QObject* source) const;
    // A playlist row or a segment row into the preview (double-click or Enter).
    void lvwFilesDblClick();
    void lvwSegDblClick();
    void lvwSegDragDrop(QObject* source, const QPoint& position);

    // A production is under way: the commands that would change the segment
    // list or the project, or start another production, are off meanwhile.
    bool isProducing() const;
    // Where production finds the encoder; tests replace it.
    void setEncoderLocator(std::function<std::optional<QString>()> locator) {
        encoderLocator_ = std::move(locator);
    }
    // What runs the production; tests replace it to see the request.
    void setProducer(Producer producer) { producer_ = std::move(producer); }
    // What ends the application once quitting has been agreed; tests replace it
    // to see that the program would end.
    void setProgramExit(std::function<void()> exit) { programExit_ = std::move(exit); }
    void setProber(Prober prober) { prober_ = std::move(prober); }
    // The engine chosen in Edit, 制作引擎; kept in the settings between runs.
    ProductionEngine productionEngine() const;
    // Edit, 制作引擎, 每个片段一个章节: whether the output gets a chapter per segment; kept in
    // the settings. Greyed, the reason in its tip, where the engine or the output's type
    // has no chapters.
    bool segmentChaptersChosen() const;
    // Opens the editor of the row's name in place (F2, a double-click on the name); not
    // while a production runs.
    void editSegmentName(QTreeWidgetItem* row);
    static std::chrono::milliseconds encoderIdleLimit();
    // The tooltips of the segment rows: where each cut lands for the chosen engine.
    SegmentPlanTips* segmentPlanTips() const { return segmentTips_; }
    // Asks the running production to stop.
    void cancelProduction();

    // Runs a user command with the standard error box around it.
    void runCommand(const std::function<void()>& command);

    Ui::frmMain* ui() const { return ui_.get(); }
    FileDialogSettings& dlgOpen() { return dlgOpen_; }
    FileDialogSettings& dlgSave() { return dlgSave_; }
    Dialogs& dialogs() { return dialogs_; }

    static QString captionFor(const QString& projectPath);

signals:
    // A production has ended, however it ended, and its result is shown.
    void productionEnded();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    class ProjectAdapter;
    enum class EditCommand { Delete, Clear, SelectAll };

    void FormCreate();
    // The texts set in code, in the interface's language: the file dialogs' filters,
    // then again after the form's own texts on a change of language.
    void setDialogFilters();
    void retranslate();
    // Labels and buttons as wide as their texts.
    void fitTexts();
    void productionFinished(const ProductionOutcome& outcome);
    // The segments a produce command may start on: none while producing, without
    // segments, without an encoder the user would not replace, or with a segment's file
    // gone (the rows are marked and named).
    std::optional<QList<SegmentRow>> segmentsToProduce();
    // The request's engine and encoder as chosen; false when the encoder went since.
    bool chooseEngine(ProductionRequest& request);
    // Runs the request on its thread, the message pane and progress bar following it.
    void startProduction(ProductionRequest request);
    // After SegmentFilesForm's OK: asks before replacing files, then starts the set.
    void produceSegmentFiles();
    // 检查接缝 is on with two segments or more, the built-in engine, and no production.
    void updateCheckSeamsAction();
    void seamReelFinished(const SeamReelOutcome& reel);
    // A seam reel written but not yet handed to the preview (the program ends first) is
    // removed. Only once the task that writes it has ended.
    void dropUnshownSeamReel();
    // Names the segments' files that are gone in an error box that starts with refusal;
    // true when there are any.
    bool refuseMissingSegmentFiles(const QList<SegmentRow>& rows, const QString& refusal);
    void setUpOutputLinks();
    void setOutputLinkTexts();
    // The two buttons for output, or hidden when output is empty.
    void showOutputLinks(const QString& output);
    // Hands the produced file, or its folder, to the desktop; a file gone since is said.
    void openProducedOutput(bool folder);
    void setUpRecentProjects();
    void rebuildRecentMenu();
    // Puts path first among the recent projects.
    void rememberRecentProject(const QString& path);
    // Shown once per run: the recent projects and folders are kept in the settings.
    void reportSettingsNotWritten();
    void setProducing(bool producing);
    void setUpEngineChoice();
    void setUpSegmentChapters();
    void updateSegmentChaptersChoice();
    // The name typed into a segment row becomes an undoable rename.
    void segmentNameEdited(QTreeWidgetItem* row, int column);
    // Whether watched is the segment list's open name editor.
    bool isSegmentNameEditor(const QObject* watched) const;
    // After a change of engine: the tooltips, the preview and the settings follow it.
    void engineChanged();
    // With MEncoder chosen and no mencoder to be found, says so and offers the built-in
    // engine. True when a production can go ahead: mencoder is there, the built-in
    // engine was chosen already, or it is taken now.
    bool offerBuiltinEngineIfNoEncoder();
    void connectCommands();
    void setProjectPath(const QString& path);
    // Reads a project, from its file or (content) from a recovery copy, keeping the
    // rows of missing files and naming those files in one box.
    bool readProject(const QString& path, const QByteArray* content = nullptr);
    void offerLeftRecoveryCopies();
    void recoveryChanged();
    void writeRecoveryCopy(bool quiet);
    void removeRecoveryCopy();
    void endProgram();
    void decorateRow(QTreeWidgetItem* item, bool playlist);
    // The row shown as missing, or empty when its file is there.
    QString missingFileTip(const QString& path) const;
    QString missingFilesList(const QStringList& paths) const;
    void showContextMenu(RowListView* list, const QPoint& position);
    void updateCaption();
    void clearProject();
    void setUpUndo();
    void updateUndoActions();
    void ResetPreview();
    void activatePreview();
    void runEditShortcut(EditCommand command);
    void enableEditShortcuts();
    void deleteRow(RowListView* list, int row);
    void clearList(RowListView* list);
    void bindPreview();
    // The list view with the keyboard focus, or none.
    RowListView* focusedList() const;
    void keepOnScreen();
    void exchangeRows(RowListView* list, int a, int b);
    QIcon iconFor(int imageIndex) const;

    std::unique_ptr<Ui::frmMain> ui_;
    Dialogs& dialogs_;
    QPointer<PrevForm> preview_;
    AboutForm* about_ = nullptr;
    InfoForm* info_ = nullptr;
    FileDialogSettings dlgOpen_;
    FileDialogSettings dlgSave_;
    ProjectModel model_;
    QUndoStack* undo_ = nullptr;
    QAction* undoAction_ = nullptr;
    QAction* redoAction_ = nullptr;
    QString startupProject_;
    QPointer<QWidget> lastFocus_;
    QPointer<QWidget> lastList_; // the list that had the focus last
    QIcon rowIcon_;
    QIcon missingIcon_;
    TreeWidgetBinding* filesBinding_ = nullptr;
    TreeWidgetBinding* segBinding_ = nullptr;
    QString recoveryFolder_;
    std::unique_ptr<RecoveryCopy> recovery_;
    QTimer* recoveryTimer_ = nullptr;
    bool recoveryErrorShown_ = false;
    QList<QAction*> menuShortcuts_;
    bool shown_ = false;
    bool closeAfterAdding_ = false;       // a close asked for while files were being added
    QPointer<ProductionTask> production_; // a child; deleted once it has reported
    std::function<std::optional<QString>()> encoderLocator_;
    Producer producer_ = Produce;
    SeamReelWriter seamReelWriter_ = ProduceSeamReel;
    std::shared_ptr<SeamReelOutcome> pendingReel_; // being written, not yet shown
    std::function<void()> programExit_ = [] { QCoreApplication::exit(0); };
    Prober prober_ = ProbeFile;
    QActionGroup* engineChoices_ = nullptr;
    SegmentPlanTips* segmentTips_ = nullptr;
    SegmentFilesForm* segmentFiles_ = nullptr; // a child, made when first needed
    QList<QAction*> recentActions_;
    QAction* recentSeparator_ = nullptr;
    bool settingsErrorShown_ = false;
    QPushButton* btnShowOutputFolder_ = nullptr;
    QPushButton* btnPlayOutput_ = nullptr;
    QString producedOutput_;
};

} // namespace korvane
