/*
 * Draws a selection range, keyframe ticks and seam marks over a horizontal slider, and turns
 * left-button drags into signals that carry the pointer's x instead of changing the value. Times
 * become pixels by one route: scale() measures the groove and handle as the style lays them out
 * now, and xOf() places a time on that measure. Painting and seamMarkPositions() share the route,
 * so reported and drawn positions agree. The tooltip depends on the lists, the width, the range
 * and the language, so a change to any of these rebuilds it.
 */
#include "preview/TrackBar.h"

#include <QEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPen>
#include <QStringList>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace korvane {

const QColor TrackBar::kKeyframeTickColour(0xd0, 0x20, 0x20);
const QColor TrackBar::kSeamMarkColour(0x10, 0xb0, 0x30);

TrackBar::TrackBar(QWidget* parent) : QSlider(Qt::Horizontal, parent) {
    setCursor(Qt::PointingHandCursor);
    setSingleStep(0);
    setPageStep(0);
    // With maximum and minimum both 0 the range is empty, and paintEvent draws no selection or
    // marks until the maximum is raised.
    setMaximum(0);
    setTickInterval(0);
}

// The ends are stored as given, in either order and even outside the range; paintEvent clamps and
// sorts them, so a selection may be set before the maximum is.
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
    // Sent on the press as well, so a click without movement still reports a position. The base
    // class is not called, which keeps QSlider from moving the thumb itself.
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

TrackBar::Scale TrackBar::scale() const {
    QStyleOptionSlider option;
    initStyleOption(&option);
    const QRect groove =
        style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderGroove, this);
    const QRect handle =
        style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this);
    // The thumb's centre stops half a handle short of each end of the groove: a groove 200 wide at
    // x 0 with a handle 10 wide gives left 5 and span 190.
    return {groove.x() + handle.width() / 2, groove.width() - handle.width(), groove.center().y()};
}

// Where the thumb's centre stands at that value; fractions of a second in between.
int TrackBar::xOf(double value, const Scale& scale) const {
    const double clamped = std::clamp(value, double(minimum()), double(maximum()));
    const int whole = int(clamped);
    const int here = QStyle::sliderPositionFromValue(minimum(), maximum(), whole, scale.span);
    if (clamped == whole || whole >= maximum())
        return scale.left + here;
    // Qt's mapping takes whole values only, so the fraction is interpolated between two
    // neighbours. With a range of 0 to 10 and a span of 100, 2.5 lies between 20 and 30 and lands
    // at left + 25.
    const int next = QStyle::sliderPositionFromValue(minimum(), maximum(), whole + 1, scale.span);
    return scale.left + here + int(std::lround((clamped - whole) * (next - here)));
}

void TrackBar::setKeyframes(const QList<double>& seconds) {
    keyframes_ = seconds;
    updateKeyframeTip();
    update();
}

bool TrackBar::keyframesTooDense() const {
    if (keyframes_.isEmpty() || maximum() <= minimum())
        return false;
    // Compares 3 pixels for each gap between marks, one fewer than the marks, with the span: on
    // 300 pixels 101 keyframes still fit (303 against 303), 102 do not.
    return keyframes_.size() * 3 > scale().span + 3;
}

void TrackBar::setSeams(const QList<double>& seconds) {
    seams_ = seconds;
    updateKeyframeTip();
    update();
}

QList<int> TrackBar::seamMarkPositions() const {
    QList<int> positions;
    if (maximum() <= minimum())
        return positions;
    const Scale bar = scale();
    for (const double time : seams_)
        positions.append(xOf(time, bar));
    return positions;
}

void TrackBar::updateKeyframeTip() {
    QStringList tips;
    if (!seams_.isEmpty())
        tips.append(tr("绿色标记是接缝检查文件中各个接缝的位置。"));
    if (keyframesTooDense())
        tips.append(tr("关键帧太密，无法逐个显示"));
    setToolTip(tips.join(u'\n'));
}

void TrackBar::changeEvent(QEvent* event) {
    QSlider::changeEvent(event);
    if (event->type() == QEvent::LanguageChange)
        updateKeyframeTip();
}

void TrackBar::resizeEvent(QResizeEvent* event) {
    QSlider::resizeEvent(event);
    updateKeyframeTip();
}

void TrackBar::sliderChange(SliderChange change) {
    QSlider::sliderChange(change);
    if (change == SliderRangeChange)
        updateKeyframeTip();
}

void TrackBar::paintEvent(QPaintEvent* event) {
    // The base class paints first, so everything below lies over the groove and the thumb.
    QSlider::paintEvent(event);
    if (maximum() <= minimum())
        return;
    const Scale bar = scale();
    QPainter painter(this);
    if (hasSelection_) {
        const int from = xOf(std::clamp(selectionStart_, minimum(), maximum()), bar);
        const int to = xOf(std::clamp(selectionEnd_, minimum(), maximum()), bar);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0x33, 0x66, 0xcc, 160));
        painter.drawRect(QRect(QPoint(std::min(from, to), bar.centre - 2),
                               QPoint(std::max(from, to), bar.centre + 2)));
    }
    if (!keyframes_.isEmpty() && !keyframesTooDense()) {
        // Over the selection range, so a cut's keyframes show inside it too.
        painter.setPen(kKeyframeTickColour);
        for (const double time : keyframes_) {
            const int x = xOf(time, bar);
            painter.drawLine(x, bar.centre - 5, x, bar.centre + 5);
        }
    }
    // Seams over everything: a line across the bar, wider and taller than a keyframe's tick,
    // under a triangle pointing down at it.
    for (const double time : seams_) {
        const int x = xOf(time, bar);
        painter.setPen(QPen(kSeamMarkColour, 2));
        painter.drawLine(x, bar.centre - 7, x, bar.centre + 7);
        painter.setPen(Qt::NoPen);
        painter.setBrush(kSeamMarkColour);
        // The tip ends one pixel above the line: at centre 20 the triangle runs from 7 to 12 and
        // the line starts at 13. On a low bar the top stops at 0, so the triangle stays whole and
        // overlaps the line instead.
        const int top = std::max(0, bar.centre - 13);
        const QPoint triangle[] = {{x - 4, top}, {x + 4, top}, {x, top + 5}};
        painter.drawPolygon(triangle, 3);
    }
}

} // namespace korvane
