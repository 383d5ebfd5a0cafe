#include "TrackBar.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QWheelEvent>

namespace korvane {

TrackBar::TrackBar(QWidget* parent) : QSlider(Qt::Horizontal, parent) {
    setCursor(Qt::PointingHandCursor);
    setSingleStep(0);
    setPageStep(0);
    setMaximum(0);
    setTickInterval(0);
}

void TrackBar::setSelection(int start, int end) {
    hasSelection_ = true;
    selectionStart_ = start;
    selectionEnd_ = end;
    update();
}

void TrackBar::clearSelection() {
    hasSelection_ = false;
    selectionStart_ = selectionEnd_ = 0;
    update();
}

void TrackBar::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    dragging_ = true;
    emit dragStarted();
    emit dragMoved(int(event->position().x()));
    event->accept();
}

void TrackBar::mouseMoveEvent(QMouseEvent* event) {
    if (dragging_)
        emit dragMoved(int(event->position().x()));
    event->accept();
}

void TrackBar::mouseReleaseEvent(QMouseEvent* event) {
    if (dragging_) {
        dragging_ = false;
        emit dragEnded();
    }
    event->accept();
}

// The position only follows the player; keys and the wheel leave it alone
// (the window steps the player on Ctrl + arrows and on the wheel itself).
void TrackBar::keyPressEvent(QKeyEvent* event) {
    event->ignore();
}

void TrackBar::wheelEvent(QWheelEvent* event) {
    event->ignore();
}

void TrackBar::paintEvent(QPaintEvent* event) {
    QSlider::paintEvent(event);
    if (!hasSelection_ || maximum() <= minimum())
        return;
    QStyleOptionSlider option;
    initStyleOption(&option);
    const QRect groove =
        style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderGroove, this);
    const QRect handle =
        style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this);
    const int span = groove.width() - handle.width();
    const auto xOf = [&](int value) {
        return groove.x() + handle.width() / 2 +
               QStyle::sliderPositionFromValue(minimum(), maximum(), value, span);
    };
    const int from = xOf(std::clamp(selectionStart_, minimum(), maximum()));
    const int to = xOf(std::clamp(selectionEnd_, minimum(), maximum()));
    QPainter painter(this);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0x33, 0x66, 0xcc, 160));
    const int y = groove.center().y();
    painter.drawRect(QRect(QPoint(std::min(from, to), y - 2), QPoint(std::max(from, to), y + 2)));
}

} // namespace korvane
