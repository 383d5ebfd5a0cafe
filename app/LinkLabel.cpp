/*
 * Styles a label as a link and emits clicked() on a left-button release.
 */
#include "LinkLabel.h"

#include <QMouseEvent>

namespace korvane {

LinkLabel::LinkLabel(QWidget* parent) : QLabel(parent) {
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_TranslucentBackground);
    QFont look(QStringLiteral("Times New Roman"));
    look.setPixelSize(16);
    look.setBold(true);
    setFont(look);
    setStyleSheet(QStringLiteral("color: blue; background: transparent;"));
}

void LinkLabel::mouseReleaseEvent(QMouseEvent* event) {
    QLabel::mouseReleaseEvent(event);
    // A release outside the label does not count, so the user can still back out by dragging away
    // before letting go.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        emit clicked();
}

} // namespace korvane
