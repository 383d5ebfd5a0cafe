#include "preview/PrevForm.h"

#include "base/DisplayPath.h"
#include "player/MediaPlayer.h"
#include "production/PlanText.h"
#include "production/Production.h"
#include "project/TimeCode.h"
#include "ui/Anchors.h"
#include "ui/CommandGuard.h"
#include "ui/Dialogs.h"
#include "ui_PrevForm.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QSaveFile>
#include <QSignalBlocker>
#include <QStyle>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cmath>
#include <utility>

namespace korvane {

namespace {

// A framed picture, the capture button's face.
QIcon frameIcon() {
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setPen(QColor(0x40, 0x40, 0x40));
    painter.setBrush(QColor(0xa8, 0xd8, 0xf0));
    painter.drawRect(1, 2, 13, 11);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0x40, 0x90, 0x40));
    painter.drawPolygon(
        QPolygon({QPoint(2, 12), QPoint(6, 7), QPoint(9, 10), QPoint(11, 8), QPoint(14, 12)}));
    painter.setBrush(QColor(0xf0, 0xd0, 0x40));
    painter.drawEllipse(QPoint(11, 5), 1, 1);
    return QIcon(pixmap);
}

void styleCaption(QWidget* button, const QColor& colour) {
    QFont font = button->font();
    font.setPixelSize(13);
    font.setBold(true);
    button->setFont(font);
    QPalette palette = button->palette();
    palette.setColor(QPalette::ButtonText, colour);
    button->setPalette(palette);
}

// A separator that the input mask would read as one of its own codes.
QString maskLiteral(QChar c) {
    static const QString codes = QStringLiteral("AaNnXx90Dd#HhBb><!;[]{}\\");
    return codes.contains(c) ? QStringLiteral("\\") + c : QString(c);
}

} // namespace

int RoundHalfToEven(double seconds) {
    // The default rounding mode rounds halves to even.
    return int(std::nearbyint(seconds));
}

PrevForm::PrevForm(Dialogs& dialogs, MediaPlayer* player, QWidget* parent)
    : QWidget(parent), ui_(std::make_unique<Ui::frmPrev>()), dialogs_(dialogs), player_(player) {
    ui_->setupUi(this);
    setObjectName(QStringLiteral("frmPrev"));
    // No close button: the window stays for the program's whole run.
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowMinimizeButtonHint |
                   Qt::CustomizeWindowHint);
    resize(408, 559);
    move(585, 115);
    setMinimumSize(408, 172);

    // The player fills its panel; the position label lies over the picture.
    player_->setParent(ui_->pnlPlr);
    player_->setObjectName(QStringLiteral("plr"));
    player_->setGeometry(1, 1, 406, 398);
    player_->setFocusPolicy(Qt::NoFocus);
    player_->show();
    ui_->lblPosition->raise();

    addStepControls();
    // Before the anchors take the boxes' sizes: the marks' box grows with the font.
    layOutMarks();
    fitFileLabel();
    auto* top = new Anchors(ui_->Panel1, QSize(408, 41));
    top->add(ui_->cboFiles, Qt::LeftEdge | Qt::TopEdge | Qt::RightEdge);
    auto* picture = new Anchors(ui_->pnlPlr, QSize(408, 400));
    picture->add(player_, Qt::LeftEdge | Qt::TopEdge | Qt::RightEdge | Qt::BottomEdge);
    auto* bottom = new Anchors(ui_->pnlPrev, QSize(408, 148));
    bottom->add(ui_->tbar, Qt::LeftEdge | Qt::TopEdge | Qt::RightEdge);
    for (QWidget* w : {static_cast<QWidget*>(ui_->imgSpeaker), static_cast<QWidget*>(ui_->lblMute),
                       static_cast<QWidget*>(ui_->tbrVol), static_cast<QWidget*>(ui_->btnFrame)})
        bottom->add(w, Qt::TopEdge | Qt::RightEdge);
    bottom->add(ui_->GroupBox1, Qt::LeftEdge | Qt::TopEdge | Qt::RightEdge);

    QStyle* s = style();
    ui_->btnFirst->setIcon(s->standardIcon(QStyle::SP_MediaSkipBackward));
    ui_->btnPlay->setIcon(s->standardIcon(QStyle::SP_MediaPlay));
    ui_->btnPause->setIcon(s->standardIcon(QStyle::SP_MediaPause));
    ui_->btnLast->setIcon(s->standardIcon(QStyle::SP_MediaSkipForward));
    ui_->btnFrame->setIcon(frameIcon());
    ui_->imgSpeaker->setPixmap(s->standardIcon(QStyle::SP_MediaVolume).pixmap(25, 25));
    for (QWidget* b : {ui_->btnPrevBig, ui_->btnPrev, ui_->btnNext, ui_->btnNextBig})
        styleCaption(b, Qt::blue);
    for (QWidget* b : {ui_->btnStart, ui_->btnEnd})
        styleCaption(b, Qt::red);
    QFont muteFont = ui_->lblMute->font();
    muteFont.setPixelSize(19);
    muteFont.setBold(true);
    ui_->lblMute->setFont(muteFont);
    ui_->lblMute->setStyleSheet(QStringLiteral("color: yellow; background: transparent;"));
    ui_->lblMute->raise();
    QFont positionFont = ui_->lblPosition->font();
    positionFont.setPointSize(8);
    ui_->lblPosition->setFont(positionFont);
    // Wide enough for a time code in this font, right edge where it was.
    const QRect label = ui_->lblPosition->geometry();
    const int labelWidth = std::max(
        label.width(),
        ui_->lblPosition->fontMetrics().horizontalAdvance(QStringLiteral("00:00:00.000")) + 8);
    ui_->lblPosition->setGeometry(label.right() + 1 - labelWidth, label.y(), labelWidth,
                                  label.height());
    picture->add(ui_->lblPosition, Qt::TopEdge | Qt::RightEdge);
    // The picture type right under the position, in the same font and width.
    ui_->lblPictureType->setFont(positionFont);
    ui_->lblPictureType->setGeometry(ui_->lblPosition->x(),
                                     ui_->lblPosition->y() + ui_->lblPosition->height(), labelWidth,
                                     ui_->lblPosition->height());
    ui_->lblPictureType->raise();
    picture->add(ui_->lblPictureType, Qt::TopEdge | Qt::RightEdge);

    tmrTbar_.setInterval(100);
    connect(&tmrTbar_, &QTimer::timeout, this, [this] { runCommand([this] { tmrTbarTimer(); }); });

    const auto click = [this](QAbstractButton* button, void (PrevForm::*handler)()) {
        connect(button, &QAbstractButton::clicked, this,
                [this, handler] { runCommand([this, handler] { (this->*handler)(); }); });
    };
    click(ui_->btnFirst, &PrevForm::btnFirstClick);
    click(ui_->btnLast, &PrevForm::btnLastClick);
    click(ui_->btnPrev, &PrevForm::btnPrevClick);
    click(ui_->btnNext, &PrevForm::btnNextClick);
    click(ui_->btnPrevBig, &PrevForm::btnPrevBigClick);
    click(ui_->btnNextBig, &PrevForm::btnNextBigClick);
    click(ui_->btnPlay, &PrevForm::btnPlayClick);
    click(ui_->btnPause, &PrevForm::btnPauseClick);
    click(ui_->btnPrevFrame, &PrevForm::btnPrevFrameClick);
    click(ui_->btnNextFrame, &PrevForm::btnNextFrameClick);
    click(ui_->btnPrevKey, &PrevForm::btnPrevKeyClick);
    click(ui_->btnNextKey, &PrevForm::btnNextKeyClick);
    click(ui_->btnAlign, &PrevForm::btnAlignClick);
    click(ui_->btnStart, &PrevForm::btnStartClick);
    click(ui_->btnEnd, &PrevForm::btnEndClick);
    click(ui_->btnAddSegment, &PrevForm::btnAddSegmentClick);
    click(ui_->btnFrame, &PrevForm::btnFrameClick);
    connect(ui_->lblMute, &ClickLabel::clicked, this,
            [this] { runCommand([this] { lblMuteClick(); }); });
    connect(ui_->tbrVol, &QSlider::valueChanged, this,
            [this] { runCommand([this] { ApplyVolume(); }); });
    connect(ui_->cboFiles, &QComboBox::activated, this,
            [this] { runCommand([this] { cboFilesChange(); }); });
    connect(ui_->edtStart, &QLineEdit::textChanged, this,
            [this] { runCommand([this] { CheckMarks(); }); });
    connect(ui_->edtEnd, &QLineEdit::textChanged, this,
            [this] { runCommand([this] { CheckMarks(); }); });
    connect(ui_->tbar, &TrackBar::dragStarted, this, [this] { tmrTbar_.stop(); });
    connect(ui_->tbar, &TrackBar::dragMoved, this,
            [this](int x) { runCommand([&] { tbarDragOver(x); }); });
    connect(ui_->tbar, &TrackBar::dragEnded, this,
            [this] { runCommand([this] { tbarEndDrag(); }); });
    connect(player_, &MediaPlayer::openStateChanged, this,
            [this](int state) { runCommand([&] { plrOpenStateChange(state); }); });
    connect(player_, &MediaPlayer::playStateChanged, this,
            [this](int state) { runCommand([&] { plrPlayStateChange(state); }); });
    connect(player_, &MediaPlayer::mediaError, this, [this] { plrMediaError(); });
    connect(player_, &MediaPlayer::seekFinished, this, [this] {
        showLandedStep();
        showPictureType();
    });
    keyframeReader_ = ReadPreviewKeyframes;
    pictureReader_ = ReadPictureTimes;

    // The window sees keys and wheel turns before its controls do.
    qApp->installEventFilter(this);

    dlgSave_.filters = {{tr("Bitmap 文件 (*.bmp)"), QStringLiteral("*.bmp")}};
    dlgSave_.defaultExtension = QStringLiteral("bmp");
    dlgSave_.promptOverwrite = true;

    ui_->cboFiles->addItem(QString());
    FormCreate();
}

PrevForm::~PrevForm() {
    if (!reelPath_.isEmpty())
        QFile::remove(reelPath_);
}

void PrevForm::FormCreate() {
    ui_->lblPosition->clear();
    ui_->lblMute->clear();
    {
        // Taking the player's volume is no change of the user's.
        const QSignalBlocker blocker(ui_->tbrVol);
        ui_->tbrVol->setValue(player_->volume());
    }
    applyMarkLayout();
}

void PrevForm::layOutMarks() {
    // The marks row follows the desktop's font: a layout instead of fixed
    // places, the marks as wide as a time code, the box as tall as it needs.
    auto* box = new QVBoxLayout(ui_->GroupBox1);
    box->setContentsMargins(6, box->contentsMargins().top(), 6, 4);
    box->setSpacing(2);
    auto* row = new QHBoxLayout;
    row->setSpacing(3);
    box->addLayout(row);
    // Under the marks: where the cut lands for the chosen engine. Two lines tall at
    // most, so the window keeps its height whatever the line says.
    ui_->lblPlan->setWordWrap(true);
    ui_->lblPlan->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    ui_->lblPlan->setFixedHeight(2 * ui_->lblPlan->fontMetrics().lineSpacing() + 2);
    ui_->lblPlan->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    box->addWidget(ui_->lblPlan);
    // Room for the widest time code: the text, the box's frame on both sides,
    // the line edit's own inner margins and the cursor.
    const int frame = style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, ui_->edtStart);
    const int markWidth =
        ui_->edtStart->fontMetrics().horizontalAdvance(QStringLiteral("88:88:88.888")) + 2 * frame +
        2 * 2 + 6;
    for (QLineEdit* mark : {ui_->edtStart, ui_->edtEnd})
        mark->setFixedWidth(std::max(mark->width(), markWidth));
    row->addWidget(ui_->Label4);
    row->addWidget(ui_->edtStart);
    row->addWidget(ui_->btnStart);
    row->addSpacing(12);
    row->addWidget(ui_->Label5);
    row->addWidget(ui_->edtEnd);
    row->addWidget(ui_->btnEnd);
    row->addStretch(1);
    row->addWidget(ui_->btnAddSegment);
    ensurePolished();
    ui_->GroupBox1->ensurePolished();
    box->activate();
    // A larger desktop font widens the window rather than laying the buttons
    // over the marks.
    const int boxMargins = width() - ui_->GroupBox1->width();
    const QMargins boxFrame = ui_->GroupBox1->contentsMargins();
    const int neededWidth =
        std::max(box->totalMinimumSize().width() + boxFrame.left() + boxFrame.right() + boxMargins,
                 ui_->btnAlign->geometry().right() + 1 + boxMargins - ui_->GroupBox1->x());
    if (neededWidth > minimumWidth()) {
        setMinimumWidth(neededWidth);
        resize(std::max(width(), neededWidth), height());
    }
    const int boxHeight = std::max(44, box->totalSizeHint().height());
    ui_->GroupBox1->resize(ui_->GroupBox1->width(), boxHeight);
    const int panelHeight = std::max(148, ui_->GroupBox1->y() + boxHeight + 6);
    ui_->pnlPrev->setMinimumHeight(panelHeight);
    ui_->pnlPrev->setMaximumHeight(panelHeight);
    // The picture keeps room for the position and picture type over it.
    const int pictureHeight = ui_->lblPictureType->geometry().bottom() + 4;
    setMinimumHeight(
        std::max(minimumHeight(), ui_->Panel1->minimumHeight() + pictureHeight + panelHeight));
}

void PrevForm::addStepControls() {
    // A row under the play and step buttons: the keyframe and frame steps, then the
    // alignment, each as wide as its caption needs; the marks come below.
    for (QWidget* b : {ui_->btnPrevKey, ui_->btnPrevFrame, ui_->btnNextFrame, ui_->btnNextKey})
        styleCaption(b, Qt::blue);
    int x = ui_->btnFirst->x();
    int below = 0;
    for (QAbstractButton* button : {static_cast<QAbstractButton*>(ui_->btnPrevKey),
                                    static_cast<QAbstractButton*>(ui_->btnPrevFrame),
                                    static_cast<QAbstractButton*>(ui_->btnNextFrame),
                                    static_cast<QAbstractButton*>(ui_->btnNextKey),
                                    static_cast<QAbstractButton*>(ui_->btnAlign)}) {
        button->ensurePolished();
        const QSize hint = button->sizeHint();
        if (button == ui_->btnAlign)
            x += 6;
        button->setGeometry(x, button->y(), std::max(button->width(), hint.width()),
                            std::max(button->height(), hint.height()));
        x = button->geometry().right() + 1;
        below = std::max(below, button->geometry().bottom());
    }
    ui_->GroupBox1->move(ui_->GroupBox1->x(), std::max(ui_->GroupBox1->y(), below + 5));
}

void PrevForm::runCommand(const std::function<void()>& command) {
    RunCommand(dialogs_, this, command);
}

bool PrevForm::hasOpenFile() const {
    return ui_->pnlPrev->isEnabled();
}

void PrevForm::closeEvent(QCloseEvent* event) {
    event->ignore();
}

void PrevForm::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    player_->update();
}

void PrevForm::applyMarkLayout() {
    const LocaleSeparators& separators = CurrentSeparators();
    const QString time = maskLiteral(separators.time);
    const QString mask = QStringLiteral("99") + time + QStringLiteral("99") + time +
                         QStringLiteral("99") + maskLiteral(separators.decimal) +
                         QStringLiteral("999;0");
    for (QLineEdit* mark : {ui_->edtStart, ui_->edtEnd}) {
        const QSignalBlocker blocker(mark);
        mark->setInputMask(mask);
        mark->setText(QStringLiteral("0"));
    }
}

double PrevForm::markValue(const QString& text) const {
    return ParseTimeCode(text);
}

// ---- Opening and resetting ---------------------------------------------------

void PrevForm::ResetPreview() {
    tmrTbar_.stop();
    ui_->lblPosition->clear();
    ui_->edtStart->setText(QStringLiteral("0"));
    ui_->edtEnd->setText(QStringLiteral("0"));
    ui_->tbar->setValue(0);
    ui_->tbar->clearSelection();
    ui_->pnlPrev->setEnabled(false);
    player_->close();
    // Keyframes still being read for the file shown before are dropped when they come.
    keyframes_ = {};
    keyframesPath_.clear();
    pictureTimes_.clear();
    picturesPath_.clear();
    playerStepPending_ = false;
    ui_->tbar->setKeyframes({});
    ui_->btnPrevKey->setEnabled(false);
    ui_->btnNextKey->setEnabled(false);
    ui_->btnAlign->setEnabled(false);
    ui_->lblPictureType->clear();
    closeSeamReel();
    updatePlan();
}

void PrevForm::closeSeamReel() {
    if (reelPath_.isEmpty())
        return;
    ui_->tbar->setSeams({});
    QFile::remove(reelPath_);
    reelPath_.clear();
    showReelInTitle();
    CheckMarks();
    emit seamReelClosed();
}

void PrevForm::showReelInTitle() {
    // The form's own title, in the interface's language.
    const QString title = QCoreApplication::translate("frmPrev", "视频编辑");
    setWindowTitle(reelPath_.isEmpty() ? title : tr("%1 - 检查接缝").arg(title));
}

void PrevForm::openSeamReel(const QString& path, const QList<double>& seams) {
    {
        // No playlist entry is shown meanwhile.
        const QSignalBlocker blocker(ui_->cboFiles);
        ui_->cboFiles->setCurrentIndex(-1);
    }
    LoadPreview(path);
    if (player_->url() != path || !hasOpenFile()) {
        // It could not be opened, or another file was chosen while it opened.
        QFile::remove(path);
        return;
    }
    reelPath_ = path;
    ui_->cboFiles->setToolTip(DisplayPath(path));
    ui_->tbar->setSeams(seams);
    showReelInTitle();
    CheckMarks();
    player_->play();
}

void PrevForm::LoadPreview(const QString& path) {
    ResetPreview();
    openFailed_ = false;
    try {
        player_->setUrl(path);
    } catch (const std::exception& error) {
        ResetPreview();
        dialogs_.showError(this, DisplayPath(path) + QStringLiteral(" Could not be loaded"));
        return;
    }

    // Wait for the file to open, keeping the program live; a file that fails or
    // never opens must not keep the user waiting for ever.
    // The player's own signals end the wait: open, failed, or another file chosen.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const auto settled = [&] {
        return player_->openState() == MediaPlayer::MediaOpen || openFailed_ ||
               player_->url() != path;
    };
    QEventLoop wait;
    const auto endWhenSettled = [&] {
        if (settled())
            wait.quit();
    };
    connect(player_, &MediaPlayer::openStateChanged, &wait, endWhenSettled);
    connect(player_, &MediaPlayer::mediaError, &wait, endWhenSettled);
    QTimer giveUp;
    giveUp.setSingleShot(true);
    connect(&giveUp, &QTimer::timeout, &wait, &QEventLoop::quit);
    giveUp.start(openTimeoutMs_);
    if (!settled())
        wait.exec();
    QApplication::restoreOverrideCursor();

    if (player_->url() != path)
        return; // another file was chosen meanwhile; that load carries on
    if (player_->openState() != MediaPlayer::MediaOpen) {
        ResetPreview();
        const QSignalBlocker blocker(ui_->cboFiles);
        ui_->cboFiles->setCurrentIndex(-1);
        dialogs_.showError(this, DisplayPath(path) + QStringLiteral(" Could not be loaded"));
        return;
    }
    ui_->pnlPrev->setEnabled(true);
    SeekTo(0);
    player_->pause();
    ApplyVolume();
    ui_->tbar->setFocus(Qt::OtherFocusReason);
    showPictureType();
    readKeyframes(path);
    readPictureTimes(path);
}

void PrevForm::readPictureTimes(const QString& path) {
    picturesPath_ = path;
    auto* watcher = new QFutureWatcher<QList<double>>(this);
    connect(watcher, &QFutureWatcher<QList<double>>::finished, this, [this, watcher, path] {
        watcher->deleteLater();
        if (path != picturesPath_ || !hasOpenFile())
            return; // another file, or none, is shown by now
        pictureTimes_ = watcher->result();
        emit pictureTimesRead();
    });
    watcher->setFuture(QtConcurrent::run(pictureReader_, path));
}

// Reading every video packet takes a while on a long file: the window goes on meanwhile,
// and the keyframe controls come alive when the keyframes are there.
void PrevForm::readKeyframes(const QString& path) {
    keyframesPath_ = path;
    auto* watcher = new QFutureWatcher<PreviewKeyframes>(this);
    connect(watcher, &QFutureWatcher<PreviewKeyframes>::finished, this, [this, watcher, path] {
        watcher->deleteLater();
        if (path != keyframesPath_ || !hasOpenFile())
            return; // another file, or none, is shown by now
        keyframes_ = watcher->result();
        ui_->tbar->setKeyframes(keyframes_.times);
        const bool known = !keyframes_.times.isEmpty();
        ui_->btnPrevKey->setEnabled(known);
        ui_->btnNextKey->setEnabled(known);
        ui_->btnAlign->setEnabled(known);
        showPictureType();
        emit keyframesRead();
    });
    watcher->setFuture(QtConcurrent::run(keyframeReader_, path));
}

void PrevForm::cboFilesChange() {
    if (ui_->cboFiles->count() <= 1)
        return;
    if (ui_->cboFiles->currentIndex() <= 0)
        ResetPreview();
    else
        LoadPreview(ui_->cboFiles->currentText());
    ui_->cboFiles->setToolTip(ui_->cboFiles->currentText());
}

void PrevForm::plrOpenStateChange(int state) {
    if (state == MediaPlayer::MediaOpen)
        ui_->tbar->setMaximum(int(std::trunc(player_->duration())));
}

void PrevForm::plrPlayStateChange(int state) {
    if (state == MediaPlayer::Playing) {
        tmrTbar_.start();
        return;
    }
    // The picture that stays is a few frames past the last tick: the label names it, so
    // that a mark taken from the label is the picture the user stopped on.
    const bool followed = tmrTbar_.isActive();
    tmrTbar_.stop();
    if (followed && state == MediaPlayer::Paused)
        tmrTbarTimer();
}

void PrevForm::plrMediaError() {
    openFailed_ = true;
    const QSignalBlocker blocker(ui_->cboFiles);
    ui_->cboFiles->setCurrentIndex(-1);
}

// ---- Navigation ------------------------------------------------------------------

void PrevForm::SeekTo(double seconds) {
    seekTo(seconds, false);
}

void PrevForm::seekTo(double seconds, bool picture) {
    double t = seconds;
    if (!(t >= 0))
        t = 0;
    if (t > player_->duration())
        t = player_->duration();
    if (picture)
        player_->showPictureAt(t);
    else
        player_->setCurrentPosition(t);
    ui_->tbar->setValue(int(std::trunc(t)));
    ui_->tbar->setFocus(Qt::OtherFocusReason);
    ui_->lblPosition->setText(FormatTimeCode(t));
}

void PrevForm::btnFirstClick() {
    SeekTo(0);
}
void PrevForm::btnLastClick() {
    SeekTo(player_->duration());
}
void PrevForm::btnPrevClick() {
    SeekTo(player_->currentPosition() - 0.1);
}
void PrevForm::btnNextClick() {
    SeekTo(player_->currentPosition() + 0.1);
}
void PrevForm::btnPrevBigClick() {
    SeekTo(player_->currentPosition() - 1);
}
void PrevForm::btnNextBigClick() {
    SeekTo(player_->currentPosition() + 1);
}
// A frame's length from the player, else from the keyframe index, else 25 fps.
double PrevForm::frameLength() const {
    if (const double frame = player_->frameDuration(); frame > 0)
        return frame;
    return keyframes_.frameDuration > 0 ? keyframes_.frameDuration : 0.04;
}

namespace {

// Two times that a time code cannot tell apart.
constexpr double kSameTime = 0.0005 + 1e-6;

} // namespace

void PrevForm::btnPrevFrameClick() {
    stepPicture(false);
}

void PrevForm::btnNextFrameClick() {
    stepPicture(true);
}

// By the pictures' own times, a step shows each picture once: t +- 1/fps rounded to a
// millisecond stalls on a frame rate like 30000/1001 and skips or stalls where the rate
// varies. From a seek still under way, the step goes on from its target.
void PrevForm::stepPicture(bool forward) {
    if (!hasOpenFile())
        return;
    const QList<double>& times = pictureTimes_;
    if (times.isEmpty()) {
        // Not read yet, or the file does not tell: the player steps by what it decodes.
        playerStepPending_ = true;
        forward ? player_->frameStep() : player_->frameBackStep();
        return;
    }
    // The picture on screen is the last one at or before the position; before the first
    // one (a picture that starts after the sound), the first.
    const auto after =
        std::upper_bound(times.begin(), times.end(), player_->currentPosition() + kSameTime);
    const qsizetype shown = std::max<qsizetype>(0, (after - times.begin()) - 1);
    const qsizetype target = forward ? shown + 1 : shown - 1;
    if (target >= 0 && target < times.size())
        seekTo(times[target], true);
}

void PrevForm::showLandedStep() {
    if (!std::exchange(playerStepPending_, false))
        return;
    const double position = player_->currentPosition();
    ui_->tbar->setValue(int(std::trunc(position)));
    ui_->lblPosition->setText(FormatTimeCode(position));
}

void PrevForm::btnPrevKeyClick() {
    const double here = player_->currentPosition();
    const QList<double>& times = keyframes_.times;
    const auto after = std::lower_bound(times.begin(), times.end(), here - kSameTime);
    if (after != times.begin())
        SeekTo(*std::prev(after));
}

void PrevForm::btnNextKeyClick() {
    const double here = player_->currentPosition();
    const QList<double>& times = keyframes_.times;
    const auto next = std::upper_bound(times.begin(), times.end(), here + kSameTime);
    if (next != times.end())
        SeekTo(*next);
}

void PrevForm::btnAlignClick() {
    const QList<double>& times = keyframes_.times;
    if (times.isEmpty())
        return;
    const double start = markValue(ui_->edtStart->displayText());
    const double end = markValue(ui_->edtEnd->displayText());
    // At or before the start; a start before the first keyframe goes to the first.
    const auto pastStart = std::upper_bound(times.begin(), times.end(), start + kSameTime);
    const double alignedStart = pastStart == times.begin() ? times.first() : *std::prev(pastStart);
    // At or after the end; past the last keyframe the stretch runs to the file's end.
    const auto atEnd = std::lower_bound(times.begin(), times.end(), end - kSameTime);
    const double alignedEnd = atEnd == times.end() ? player_->duration() : *atEnd;
    ui_->edtStart->setText(FormatTimeCode(alignedStart));
    ui_->edtEnd->setText(FormatTimeCode(alignedEnd));
}

bool PrevForm::isKeyframe(double seconds) const {
    const QList<double>& times = keyframes_.times;
    const double near = std::max(kSameTime, frameLength() / 2);
    const auto at = std::lower_bound(times.begin(), times.end(), seconds - near);
    return at != times.end() && *at <= seconds + near;
}

// "I，关键帧" ("I, key"), "P", "B": as the player tells the picture's type, and the index
// its being a keyframe.
void PrevForm::showPictureType() {
    QString text;
    if (hasOpenFile()) {
        const QString type = player_->pictureType();
        if (!isKeyframe(player_->currentPosition()))
            text = type;
        else
            text = type.isEmpty() ? tr("关键帧") : tr("%1，关键帧").arg(type);
    }
    QLabel* label = ui_->lblPictureType;
    label->setText(text);
    // Never cut at the picture's right edge: the label grows to the left, as wide as its
    // text needs, never narrower than the time code above it.
    const int needed =
        std::max(ui_->lblPosition->width(), label->fontMetrics().horizontalAdvance(text) + 6);
    if (needed <= label->width())
        return;
    for (QObject* child : ui_->pnlPlr->children()) {
        if (auto* anchors = dynamic_cast<Anchors*>(child)) {
            anchors->setLeft(label, label->geometry().right() + 1 - needed);
            return;
        }
    }
}

void PrevForm::btnPlayClick() {
    player_->play();
}
void PrevForm::btnPauseClick() {
    player_->pause();
}

void PrevForm::tmrTbarTimer() {
    const double position = player_->currentPosition();
    ui_->tbar->setValue(int(std::trunc(position)));
    ui_->lblPosition->setText(FormatTimeCode(position));
    showPictureType();
}

void PrevForm::tbarDragOver(int x) {
    const int divisor = ui_->tbar->width() - ui_->tbar->x();
    if (divisor <= 0)
        return;
    const double ratio = double(x) / divisor;
    player_->pause();
    SeekTo(std::trunc(player_->duration() * ratio));
}

void PrevForm::tbarEndDrag() {
    tmrTbarTimer();
    ui_->tbar->setFocus(Qt::OtherFocusReason);
}

bool PrevForm::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (type != QEvent::KeyPress && type != QEvent::KeyRelease && type != QEvent::Wheel)
        return QWidget::eventFilter(watched, event);
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget || widget->window() != this)
        return QWidget::eventFilter(watched, event);

    if (type == QEvent::KeyRelease) {
        // Enter in a mark seeks to it.
        const auto* key = static_cast<QKeyEvent*>(event);
        if ((watched == ui_->edtStart || watched == ui_->edtEnd) &&
            (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter))
            runCommand([&] {
                SeekTo(RoundHalfToEven(markValue(static_cast<QLineEdit*>(widget)->displayText())));
            });
        return QWidget::eventFilter(watched, event);
    }

    // An ignored key or wheel event travels on to the parent widgets: act on it
    // once, where it first arrives.
    if (event == lastInputEvent_ && widget != firstInputReceiver_ &&
        widget->isAncestorOf(firstInputReceiver_))
        return QWidget::eventFilter(watched, event);
    lastInputEvent_ = event;
    firstInputReceiver_ = widget;

    if (type == QEvent::Wheel) {
        const int delta = static_cast<QWheelEvent*>(event)->angleDelta().y();
        if (delta != 0)
            runCommand([&] { SeekTo(player_->currentPosition() + (delta < 0 ? 0.1 : -0.1)); });
        return QWidget::eventFilter(watched, event);
    }

    auto* key = static_cast<QKeyEvent*>(event);
    if (!(key->modifiers() & Qt::ControlModifier))
        return QWidget::eventFilter(watched, event);
    if (ui_->pnlPrev->isEnabled()) {
        switch (key->key()) {
        case Qt::Key_Left:
            runCommand([this] { btnPrevClick(); });
            break;
        case Qt::Key_Right:
            runCommand([this] { btnNextClick(); });
            break;
        case Qt::Key_Up:
            runCommand([this] { btnPrevBigClick(); });
            break;
        case Qt::Key_Down:
            runCommand([this] { btnNextBigClick(); });
            break;
        case Qt::Key_Comma:
            runCommand([this] { btnPrevFrameClick(); });
            break;
        case Qt::Key_Period:
            runCommand([this] { btnNextFrameClick(); });
            break;
        case Qt::Key_PageUp:
            runCommand([this] { btnPrevKeyClick(); });
            break;
        case Qt::Key_PageDown:
            runCommand([this] { btnNextKeyClick(); });
            break;
        case Qt::Key_BracketLeft:
            runCommand([this] { btnStartClick(); });
            break;
        case Qt::Key_BracketRight:
            runCommand([this] { btnEndClick(); });
            break;
        default:
            break;
        }
    }
    // Ctrl + arrows and page keys step the player; they never move the volume.
    if (watched == ui_->tbrVol)
        return true;
    return QWidget::eventFilter(watched, event);
}

// ---- Volume ------------------------------------------------------------------

void PrevForm::lblMuteClick() {
    ui_->lblMute->setText(ui_->lblMute->text() == QLatin1String("X") ? QString()
                                                                     : QStringLiteral("X"));
    ApplyVolume();
}

void PrevForm::ApplyVolume() {
    if (ui_->lblMute->text() == QLatin1String("X")) {
        player_->setMute(true);
    } else {
        // Clearing the mark must make the player audible again.
        player_->setMute(false);
        player_->setVolume(ui_->tbrVol->value());
    }
    ui_->tbrVol->setAccessibleDescription(QStringLiteral("Volume ") +
                                          QString::number(ui_->tbrVol->value()));
}

// ---- Frame capture ---------------------------------------------------------------

// The picture comes from the player itself, drawn at the size of its area on
// screen, so nothing over the window and not the position label can get into
// it; no player setting needs to be held or restored for that, and the file
// need not be reopened.
void PrevForm::btnFrameClick() {
    // However the capture ends: the default cursor and the label come back.
    struct Restore {
        PrevForm& form;
        bool cursor = true;
        void restoreCursor() {
            if (std::exchange(cursor, false))
                QApplication::restoreOverrideCursor();
        }
        ~Restore() {
            form.ui_->lblPosition->show();
            restoreCursor();
        }
    } restore{*this};
    QApplication::setOverrideCursor(Qt::WaitCursor);

    dlgSave_.fileName.clear();
    player_->pause();
    const double position = player_->currentPosition();
    const QImage picture = player_->currentFrame();
    ui_->lblPosition->hide();
    if (picture.isNull()) {
        dialogs_.showError(this, QStringLiteral("Frame could not be captured!"));
        return;
    }
    restore.restoreCursor(); // the dialog gets the normal pointer
    if (const std::optional<QString> chosen = dialogs_.runSaveDialog(this, dlgSave_)) {
        QString path = *chosen;
        if (QFileInfo(path).suffix().isEmpty())
            path += QStringLiteral(".bmp");
        // Through a temporary file, so a failed write never damages a file
        // the user chose to replace.
        QSaveFile file(path);
        if (!file.open(QIODevice::WriteOnly) ||
            !picture.convertToFormat(QImage::Format_RGB888).save(&file, "BMP") || !file.commit())
            throw std::runtime_error(QStringLiteral("Cannot write the bitmap file %1. %2")
                                         .arg(path, file.errorString())
                                         .toStdString());
    }
    // The same file stays open, paused where it was.
    if (player_->currentPosition() != position)
        player_->setCurrentPosition(position);
}

// ---- Marks and segments ----------------------------------------------------------

void PrevForm::setSegmentAddingAllowed(bool allowed) {
    segmentAddingAllowed_ = allowed;
    runCommand([this] { CheckMarks(); });
}

void PrevForm::CheckMarks() {
    if (!isVisible())
        return;
    const double start = markValue(ui_->edtStart->displayText());
    const double end = markValue(ui_->edtEnd->displayText());
    // A seam reel is a temporary file: nothing of it goes into the segment list.
    ui_->btnAddSegment->setEnabled(end - start > 0 && segmentAddingAllowed_ && reelPath_.isEmpty());
    const double length = player_->duration();
    if (markValue(ui_->edtStart->displayText()) > length)
        ui_->edtStart->setText(FormatTimeCode(length));
    if (markValue(ui_->edtEnd->displayText()) > length)
        ui_->edtEnd->setText(FormatTimeCode(length));
    ui_->tbar->setSelection(RoundHalfToEven(markValue(ui_->edtStart->displayText())),
                            RoundHalfToEven(markValue(ui_->edtEnd->displayText())));
    updatePlan();
}

void PrevForm::setProductionEngine(ProductionEngine engine) {
    engine_ = engine;
    updatePlan();
}

ProductionSegment PrevForm::markedSegment() const {
    if (!hasOpenFile() || !reelPath_.isEmpty())
        return {};
    QString start = ui_->edtStart->displayText();
    start.replace(u' ', u'0');
    const FileTime from = TimeCode::read(start).time();
    const FileTime length = TimeCode::read(ui_->edtEnd->displayText()).time() - from;
    if (length <= FileTime())
        return {};
    return {ui_->cboFiles->currentText(), from, length};
}

// The plan reads the file near the cuts: made on a worker, one at a time. A plan for marks
// that have changed meanwhile is dropped and the current marks planned next.
void PrevForm::updatePlan() {
    const ProductionSegment segment = markedSegment();
    const QString key = segment.path.isEmpty()
                            ? QString()
                            : EngineKey(engine_) + u'|' + segment.path + u'|' +
                                  QString::number(segment.start.milliseconds()) + u'|' +
                                  QString::number(segment.duration.milliseconds());
    if (key.isEmpty()) {
        planShown_.clear();
        if (!ui_->lblPlan->text().isEmpty()) {
            ui_->lblPlan->clear();
            emit planShown();
        }
        return;
    }
    if (key == planShown_ || key == planRunning_ || !planRunning_.isEmpty())
        return;
    planRunning_ = key;
    const ProductionEngine engine = engine_;
    auto* watcher = new QFutureWatcher<QString>(this);
    connect(watcher, &QFutureWatcher<QString>::finished, this, [this, watcher, key] {
        watcher->deleteLater();
        planRunning_.clear();
        const ProductionSegment now = markedSegment();
        const QString current = now.path.isEmpty()
                                    ? QString()
                                    : EngineKey(engine_) + u'|' + now.path + u'|' +
                                          QString::number(now.start.milliseconds()) + u'|' +
                                          QString::number(now.duration.milliseconds());
        if (current == key) {
            planShown_ = key;
            ui_->lblPlan->setText(watcher->result());
            ui_->lblPlan->setToolTip(watcher->result());
            emit planShown();
        } else {
            updatePlan();
        }
    });
    watcher->setFuture(QtConcurrent::run(PlanSegmentLine, segment, engine));
}

void PrevForm::setMarkSelection(bool start, double seconds) {
    const int second = RoundHalfToEven(seconds);
    if (start)
        ui_->tbar->setSelection(second, ui_->tbar->selectionEnd());
    else
        ui_->tbar->setSelection(ui_->tbar->selectionStart(), second);
}

void PrevForm::btnStartClick() {
    ui_->edtStart->setText(ui_->lblPosition->text());
    setMarkSelection(true, markValue(ui_->edtStart->displayText()));
}

void PrevForm::btnEndClick() {
    ui_->edtEnd->setText(ui_->lblPosition->text());
    setMarkSelection(false, markValue(ui_->edtEnd->displayText()));
}

void PrevForm::btnAddSegmentClick() {
    if (!reelPath_.isEmpty())
        return;
    const QString shown = ui_->cboFiles->currentText();
    if (const JoinProblem problem =
            segmentList_.joinProblem ? segmentList_.joinProblem(shown) : JoinProblem::None;
        problem != JoinProblem::None) {
        dialogs_.showError(this, JoinProblemText(problem));
        return;
    }
    QString start = ui_->edtStart->displayText();
    start.replace(u' ', u'0');
    const TimeCode from = TimeCode::read(start);
    const TimeCode duration(TimeCode::read(ui_->edtEnd->displayText()).time() - from.time());
    const SegmentRow row{shown, from, duration, FormatDecimalSeconds(player_->duration()), 0};
    if (segmentList_.append)
        segmentList_.append(row);
}

void PrevForm::openSegment(const SegmentRow& row) {
    if (selectFileEntry(row.path) <= 0)
        return;
    cboFilesChange();
    ui_->edtStart->setText(row.start.text());
    ui_->edtEnd->setText(TimeCode(row.start.time() + row.duration.time()).text());
}

// ---- The preview file list ------------------------------------------------------------

void PrevForm::insertFileEntry(int index, const QString& path) {
    const QSignalBlocker blocker(ui_->cboFiles);
    ui_->cboFiles->insertItem(std::clamp(index, 1, int(ui_->cboFiles->count())), path);
}

void PrevForm::removeFileEntry(int index) {
    if (index <= 0 || index >= ui_->cboFiles->count())
        return;
    const bool shown = ui_->cboFiles->currentIndex() == index;
    {
        const QSignalBlocker blocker(ui_->cboFiles);
        ui_->cboFiles->removeItem(index);
        if (shown)
            ui_->cboFiles->setCurrentIndex(0);
    }
    if (shown)
        ResetPreview();
}

void PrevForm::exchangeFileEntries(int a, int b) {
    const int count = ui_->cboFiles->count();
    if (a <= 0 || b <= 0 || a >= count || b >= count || a == b)
        return;
    const QSignalBlocker blocker(ui_->cboFiles);
    const QString first = ui_->cboFiles->itemText(a);
    ui_->cboFiles->setItemText(a, ui_->cboFiles->itemText(b));
    ui_->cboFiles->setItemText(b, first);
    // The shown file keeps being the selected entry.
    const int shown = ui_->cboFiles->currentIndex();
    if (shown == a || shown == b)
        ui_->cboFiles->setCurrentIndex(shown == a ? b : a);
}

QStringList PrevForm::fileEntries() const {
    QStringList entries;
    for (int i = 0; i < ui_->cboFiles->count(); ++i)
        entries.append(ui_->cboFiles->itemText(i));
    return entries;
}

int PrevForm::selectFileEntry(const QString& path) {
    int found = -1;
    for (int i = 0; i < ui_->cboFiles->count(); ++i) {
        if (ui_->cboFiles->itemText(i).compare(path, Qt::CaseInsensitive) == 0) {
            found = i;
            break;
        }
    }
    const QSignalBlocker blocker(ui_->cboFiles);
    ui_->cboFiles->setCurrentIndex(found);
    return found;
}

} // namespace korvane
