#include "PrevForm.h"

#include "Anchors.h"
#include "CommandGuard.h"
#include "Dialogs.h"
#include "DisplayPath.h"
#include "MediaPlayer.h"
#include "TimeCode.h"
#include "ui_PrevForm.h"

#include <QApplication>
#include <QCloseEvent>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QSaveFile>
#include <QSignalBlocker>
#include <QStyle>
#include <QWheelEvent>

#include <cmath>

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

    auto* top = new Anchors(ui_->Panel1, QSize(408, 41));
    top->add(ui_->cboFiles, Qt::LeftEdge | Qt::TopEdge | Qt::RightEdge);
    auto* picture = new Anchors(ui_->pnlPlr, QSize(408, 400));
    picture->add(player_, Qt::LeftEdge | Qt::TopEdge | Qt::RightEdge | Qt::BottomEdge);
    auto* bottom = new Anchors(ui_->pnlPrev, QSize(408, 118));
    bottom->add(ui_->tbar, Qt::LeftEdge | Qt::TopEdge | Qt::RightEdge);
    for (QWidget* w : {static_cast<QWidget*>(ui_->imgSpeaker), static_cast<QWidget*>(ui_->lblMute),
                       static_cast<QWidget*>(ui_->tbrVol), static_cast<QWidget*>(ui_->btnFrame)})
        bottom->add(w, Qt::TopEdge | Qt::RightEdge);
    bottom->add(ui_->GroupBox1, Qt::LeftEdge | Qt::TopEdge | Qt::RightEdge);
    layOutMarks();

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
        ui_->lblPosition->fontMetrics().horizontalAdvance(QStringLiteral("00:00:00.000")) + 4);
    ui_->lblPosition->setGeometry(label.right() + 1 - labelWidth, label.y(), labelWidth,
                                  label.height());
    picture->add(ui_->lblPosition, Qt::TopEdge | Qt::RightEdge);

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

    // The window sees keys and wheel turns before its controls do.
    qApp->installEventFilter(this);

    dlgSave_.filters = {{QStringLiteral("Bitmap 文件 (*.bmp)"), QStringLiteral("*.bmp")}};
    dlgSave_.defaultExtension = QStringLiteral("bmp");
    dlgSave_.promptOverwrite = true;

    ui_->cboFiles->addItem(QString());
    FormCreate();
}

PrevForm::~PrevForm() = default;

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
    auto* row = new QHBoxLayout(ui_->GroupBox1);
    row->setContentsMargins(6, row->contentsMargins().top(), 6, 4);
    row->setSpacing(3);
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
    row->activate();
    // A larger desktop font widens the window rather than laying the buttons
    // over the marks.
    const int boxMargins = width() - ui_->GroupBox1->width();
    const QMargins boxFrame = ui_->GroupBox1->contentsMargins();
    const int neededWidth =
        row->totalMinimumSize().width() + boxFrame.left() + boxFrame.right() + boxMargins;
    if (neededWidth > minimumWidth()) {
        setMinimumWidth(neededWidth);
        resize(std::max(width(), neededWidth), height());
    }
    const int boxHeight = std::max(44, row->totalSizeHint().height());
    ui_->GroupBox1->resize(ui_->GroupBox1->width(), boxHeight);
    const int panelHeight = std::max(118, ui_->GroupBox1->y() + boxHeight + 6);
    ui_->pnlPrev->setMinimumHeight(panelHeight);
    ui_->pnlPrev->setMaximumHeight(panelHeight);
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
    QApplication::setOverrideCursor(Qt::WaitCursor);
    QElapsedTimer waited;
    waited.start();
    QEventLoop wait;
    QTimer poll;
    connect(&poll, &QTimer::timeout, &wait, [&] {
        if (player_->openState() == MediaPlayer::MediaOpen || openFailed_ ||
            player_->url() != path || waited.elapsed() > openTimeoutMs_)
            wait.quit();
    });
    poll.start(5);
    if (player_->openState() != MediaPlayer::MediaOpen && !openFailed_)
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
    double t = seconds;
    if (!(t >= 0))
        t = 0;
    if (t > player_->duration())
        t = player_->duration();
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
    // Ctrl + arrows step the player; they never move the volume.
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
    ui_->btnAddSegment->setEnabled(end - start > 0 && segmentAddingAllowed_);
    const double length = player_->duration();
    if (markValue(ui_->edtStart->displayText()) > length)
        ui_->edtStart->setText(FormatTimeCode(length));
    if (markValue(ui_->edtEnd->displayText()) > length)
        ui_->edtEnd->setText(FormatTimeCode(length));
    ui_->tbar->setSelection(RoundHalfToEven(markValue(ui_->edtStart->displayText())),
                            RoundHalfToEven(markValue(ui_->edtEnd->displayText())));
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
    const QString shown = ui_->cboFiles->currentText();
    const QString first = segmentList_.firstPath ? segmentList_.firstPath() : QString();
    if (!first.isEmpty() && FileExtension(shown) != FileExtension(first)) {
        dialogs_.showError(this, QStringLiteral("Can't join files of different types."));
        return;
    }
    QString start = ui_->edtStart->displayText();
    start.replace(u' ', u'0');
    const double duration = markValue(ui_->edtEnd->displayText()) - markValue(start);
    const SegmentRow row{shown, start, FormatTimeCode(duration),
                         FormatDecimalSeconds(player_->duration()), 0};
    if (segmentList_.append)
        segmentList_.append(row);
}

void PrevForm::openSegment(const SegmentRow& row) {
    if (selectFileEntry(row.path) <= 0)
        return;
    cboFilesChange();
    ui_->edtStart->setText(row.start);
    ui_->edtEnd->setText(FormatTimeCode(ParseTimeCode(row.start) + ParseTimeCode(row.duration)));
}

// ---- The preview file list ------------------------------------------------------------

void PrevForm::appendFileEntry(const QString& path) {
    ui_->cboFiles->addItem(path);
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
