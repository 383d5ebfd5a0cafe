#pragma once

#include "media/PreviewKeyframes.h"
#include "production/Engine.h"
#include "project/ProjectModel.h"
#include "project/Rows.h"
#include "ui/Dialogs.h"

#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>

namespace Ui {
class frmPrev;
}

namespace korvane {

class Dialogs;
class MediaPlayer;
struct ProductionSegment;

// The preview window: one playlist file in the player, navigation, volume,
// the start and end marks and the command that adds the marked stretch as a
// segment. It lives as long as the program; the user cannot close it.
class PrevForm : public QWidget {
    Q_OBJECT
public:
    // Where marked stretches go: the main window's segment list.
    struct SegmentList {
        // Whether a file of this path may join the list; the main window's model decides.
        std::function<JoinProblem(const QString&)> joinProblem;
        std::function<void(const SegmentRow&)> append; // appends and refreshes
    };

    // The player becomes the window's picture.
    PrevForm(Dialogs& dialogs, MediaPlayer* player, QWidget* parent = nullptr);
    ~PrevForm() override;

    void setSegmentList(SegmentList list) { segmentList_ = std::move(list); }
    // Off while a production runs: the segment list must not change then.
    void setSegmentAddingAllowed(bool allowed);
    // How long LoadPreview waits for a file to open before giving up.
    void setOpenTimeout(int milliseconds) { openTimeoutMs_ = milliseconds; }

    // Where the keyframes of an opened file come from; run on a worker thread.
    using KeyframeReader = std::function<PreviewKeyframes(const QString& path)>;
    void setKeyframeReader(KeyframeReader reader) { keyframeReader_ = std::move(reader); }
    // Where the times of an opened file's pictures come from; run on a worker thread.
    using PictureTimeReader = std::function<QList<double>(const QString& path)>;
    void setPictureTimeReader(PictureTimeReader reader) { pictureReader_ = std::move(reader); }
    // The shown file's picture times, on the player's clock; empty until they have been
    // read, or when the file does not tell them.
    const QList<double>& pictureTimes() const { return pictureTimes_; }
    // The engine whose plan the line under the marks tells.
    void setProductionEngine(ProductionEngine engine);
    ProductionEngine productionEngine() const { return engine_; }
    // The shown file's keyframes, on the player's clock; empty until they have been read.
    const QList<double>& keyframeTimes() const { return keyframes_.times; }

    // Stops and empties the preview.
    void ResetPreview();
    void LoadPreview(const QString& path);
    void SeekTo(double seconds);
    void ApplyVolume();
    void CheckMarks();
    void cboFilesChange();

    // The preview file list: an empty entry 0, then the playlist's paths.
    // Puts an entry in at its place; index 1 is the first path. The main window
    // keeps these entries in step with its playlist.
    void insertFileEntry(int index, const QString& path);
    // Removes the entry; when it was the one shown, the preview is emptied.
    void removeFileEntry(int index);
    void exchangeFileEntries(int a, int b);
    QStringList fileEntries() const;
    // Selects the entry equal to path (letter case ignored); -1 when absent.
    int selectFileEntry(const QString& path);

    // Opens a segment in the preview with both marks set from it.
    void openSegment(const SegmentRow& row);

    // Opens a seam reel, a temporary file, and plays it with its seams (seconds on its own
    // clock) marked on the track bar. The preview owns the file from then on, also when it
    // cannot be opened: it is removed when another file is shown, when the preview is
    // emptied and when the preview goes. No segment is taken from it.
    void openSeamReel(const QString& path, const QList<double>& seams);
    // The seam reel shown, or empty.
    const QString& seamReelPath() const { return reelPath_; }

    // Handlers, callable by tests.
    void btnFirstClick();
    void btnLastClick();
    void btnPrevClick();
    void btnNextClick();
    void btnPrevBigClick();
    void btnNextBigClick();
    void btnPlayClick();
    void btnPauseClick();
    void btnStartClick();
    void btnEndClick();
    // One picture back or forward; the previous or next keyframe.
    void btnPrevFrameClick();
    void btnNextFrameClick();
    void btnPrevKeyClick();
    void btnNextKeyClick();
    // The start mark to the keyframe at or before it, the end mark to the one at or
    // after it: a stretch that is copied whole.
    void btnAlignClick();
    void btnAddSegmentClick();
    void lblMuteClick();
    // Saves the picture the preview shows as a Windows bitmap file.
    void btnFrameClick();
    FileDialogSettings& dlgSave() { return dlgSave_; }
    void tmrTbarTimer();

    MediaPlayer& player() const { return *player_; }
    // A file is open and the controls that act on it are live.
    bool hasOpenFile() const;
    Ui::frmPrev* ui() const { return ui_.get(); }
    bool positionTimerRunning() const { return tmrTbar_.isActive(); }

signals:
    // The keyframes of the shown file have been read (keyframeTimes() holds them).
    void keyframesRead();
    // The picture times of the shown file have been read (pictureTimes() holds them).
    void pictureTimesRead();
    // The line under the marks now tells the plan of the current marks and engine.
    void planShown();
    // The seam reel shown is closed and its file removed.
    void seamReelClosed();

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    // A change of language: the form's texts, the ones set in code, and the room they need.
    void changeEvent(QEvent* event) override;

private:
    void FormCreate();
    void retranslate();
    // 文件: as wide as its text, the file box after it.
    void fitFileLabel();
    void runCommand(const std::function<void()>& command);
    void plrOpenStateChange(int state);
    void plrPlayStateChange(int state);
    void plrMediaError();
    void tbarDragOver(int x);
    void tbarEndDrag();
    void applyMarkLayout();
    void layOutMarks();
    void setMarkSelection(bool start, double seconds);
    double markValue(const QString& text) const;
    void addStepControls();
    void readKeyframes(const QString& path);
    void readPictureTimes(const QString& path);
    // A frame step: to the neighbouring picture by the file's picture times, or by the
    // player's own step while they are not known.
    void stepPicture(bool forward);
    // SeekTo, to a picture's own time when picture is set.
    void seekTo(double seconds, bool picture);
    void showLandedStep();
    void showPictureType();
    bool isKeyframe(double seconds) const;
    double frameLength() const;
    // The segment the marks delimit; empty path when they delimit none.
    ProductionSegment markedSegment() const;
    void updatePlan();
    // Removes the seam reel shown, if any.
    void closeSeamReel();
    // The form's title, followed while a seam reel is shown by a word that says so: the file
    // list shows no entry then.
    void showReelInTitle();

    std::unique_ptr<Ui::frmPrev> ui_;
    Dialogs& dialogs_;
    MediaPlayer* player_;
    QTimer tmrTbar_;
    SegmentList segmentList_;
    FileDialogSettings dlgSave_;
    bool segmentAddingAllowed_ = true;
    bool openFailed_ = false;
    // The key or wheel event last acted on, and where it first arrived.
    const QEvent* lastInputEvent_ = nullptr;
    QWidget* firstInputReceiver_ = nullptr;
    int openTimeoutMs_ = 30000;

    KeyframeReader keyframeReader_;
    PreviewKeyframes keyframes_;
    QString keyframesPath_; // the file keyframes_ belong to, or whose are being read
    PictureTimeReader pictureReader_;
    QList<double> pictureTimes_;
    QString picturesPath_;           // the file pictureTimes_ belong to, or whose are being read
    bool playerStepPending_ = false; // the label waits for the player's step to land
    ProductionEngine engine_ = ProductionEngine::MEncoder;
    // The plan being made and the one shown, as "engine|path|start|duration".
    QString planRunning_;
    QString planShown_;
    QString reelPath_; // the seam reel shown, a temporary file of ours
};

// Nearest whole second, an exact half to the even one (2.5 -> 2, 3.5 -> 4).
int RoundHalfToEven(double seconds);

} // namespace korvane
