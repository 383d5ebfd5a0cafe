/*
 * Stores each child's rectangle as distances from the edges of a parent of the design size, and
 * works out its geometry afresh from them at each resize of the parent. Layout never writes to
 * these records, so rounding does not build up. Adding a child moves nothing until the next resize
 * or setLeft call.
 */
#include "ui/Anchors.h"

#include <QEvent>
#include <QWidget>

#include <cmath>

namespace korvane {

Anchors::Anchors(QWidget* parent, QSize designSize)
    : QObject(parent), parent_(parent), designSize_(designSize) {
    parent->installEventFilter(this);
}

void Anchors::add(QWidget* child, Qt::Edges edges) {
    const QRect g = child->geometry();
    const QSize p = designSize_;
    entries_.append({child, edges, g.x(), g.y(), p.width() - g.x() - g.width(),
                     p.height() - g.y() - g.height(), g.width(), g.height()});
}

void Anchors::addSharingHeight(QWidget* child, bool stretch, double topShare, double bottomShare) {
    add(child, stretch ? Qt::LeftEdge | Qt::RightEdge : Qt::Edges());
    entries_.last().topShare = topShare;
    entries_.last().bottomShare = bottomShare;
}

void Anchors::setLeft(QWidget* child, int x) {
    for (Entry& e : entries_) {
        if (e.child != child)
            continue;
        // A child stretched between both edges gets its width from the parent, so only the others
        // must shrink here to keep their right edge. With left 10, width 100 and x 30 the width
        // becomes 80, and the edge stays at 110.
        if (!(e.edges & Qt::RightEdge) || !(e.edges & Qt::LeftEdge))
            e.width -= x - e.left;
        e.left = x;
    }
    apply();
}

bool Anchors::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parent_ && event->type() == QEvent::Resize)
        apply();
    return false;
}

void Anchors::apply() {
    const QSize p = parent_->size();
    for (const Entry& e : entries_) {
        int x = e.left, w = e.width, y = e.top, h = e.height;
        const bool l = e.edges & Qt::LeftEdge, r = e.edges & Qt::RightEdge;
        const bool t = e.edges & Qt::TopEdge, b = e.edges & Qt::BottomEdge;
        if (l && r)
            w = p.width() - e.left - e.right;
        else if (r)
            x = p.width() - e.right - e.width;
        if (e.topShare >= 0) {
            const int grown = p.height() - designSize_.height();
            y = e.top + int(std::lround(e.topShare * grown));
            // Each edge is rounded from its own design position: shares 0.5 and 1 with 100 pixels
            // of growth move the top 50 and the bottom 100.
            h = e.topShare == e.bottomShare
                    ? e.child->height()
                    : e.top + e.height + int(std::lround(e.bottomShare * grown)) - y;
            if (!(l && r)) {
                x = e.child->x();
                w = e.child->width();
            }
        } else if (t && b) {
            h = p.height() - e.top - e.bottom;
        } else if (b) {
            y = p.height() - e.bottom - e.height;
        }
        e.child->setGeometry(x, y, std::max(w, 0), std::max(h, 0));
    }
}

} // namespace korvane
