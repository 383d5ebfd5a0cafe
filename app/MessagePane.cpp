/*
 * Keeps an optional footer widget at the bottom of a plain text pane, below the text instead of
 * over it. Setting the footer, showing or hiding it and resizing the pane all end in
 * placeFooter(), which reserves the room and positions the widget. Visibility is remembered apart
 * from the footer, so it can be chosen before there is one.
 */
#include "app/MessagePane.h"

#include <QScrollBar>

namespace korvane {

MessagePane::MessagePane(QWidget* parent) : QPlainTextEdit(parent) {}

void MessagePane::setFooter(QWidget* footer) {
    delete footer_;
    footer_ = footer;
    if (footer_) {
        footer_->setParent(this);
        // Must follow setParent(), which hides the widget.
        footer_->setVisible(footerVisible_);
    }
    placeFooter();
}

void MessagePane::setFooterVisible(bool visible) {
    footerVisible_ = visible;
    if (footer_)
        footer_->setVisible(visible);
    placeFooter();
}

void MessagePane::resizeEvent(QResizeEvent* event) {
    QPlainTextEdit::resizeEvent(event);
    placeFooter();
}

void MessagePane::placeFooter() {
    const bool shown = footer_ && footerVisible_;
    const int height = shown ? footer_->sizeHint().height() : 0;
    // The text gives up the row at the bottom, so the last line stays in view above it.
    setViewportMargins(0, 0, 0, height);
    if (!shown)
        return;
    const QRect inside = contentsRect();
    const int scrollBar = verticalScrollBar()->isVisible() ? verticalScrollBar()->width() : 0;
    // QRect::bottom() is the last row inside, hence the + 1: with rows 0 to 99 and a height of 30,
    // the footer starts at 70 and ends at 99.
    footer_->setGeometry(inside.left(), inside.bottom() + 1 - height, inside.width() - scrollBar,
                         height);
    footer_->raise();
    ensureCursorVisible();
}

} // namespace korvane
