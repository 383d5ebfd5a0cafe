/*
 * Gives a click-reporting label the look of a link: hand cursor, bold blue 16-pixel text and no
 * background fill.
 */
#include "ui/LinkLabel.h"

namespace korvane {

LinkLabel::LinkLabel(QWidget* parent) : ClickLabel(parent) {
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_TranslucentBackground);
    QFont look(QStringLiteral("Times New Roman"));
    look.setPixelSize(16);
    look.setBold(true);
    setFont(look);
    setStyleSheet(QStringLiteral("color: blue; background: transparent;"));
}

} // namespace korvane
