#pragma once

#include <QList>
#include <QObject>
#include <QRect>
#include <QSize>

class QWidget;

namespace korvane {

// Keeps children at fixed distances from the chosen edges of their parent as
// the parent is resized: anchored left and right, a child stretches with the
// width; anchored right only, it moves with the right edge.
class Anchors : public QObject {
public:
    // designSize: the parent's size that the children's current geometries
    // were laid out for (before a window is shown, Qt has not sized it yet).
    Anchors(QWidget* parent, QSize designSize);
    // Records the child's distances from the parent's edges at the design size.
    void add(QWidget* child, Qt::Edges edges);
    // Vertically, the child's top and bottom edges move by these shares of the height the
    // parent has grown (0: stays, 1: with the bottom), so that two lists one above the
    // other share the room a taller window gives; with equal shares its height is its
    // own. Horizontally it stretches when stretch is set, else its x and width are left
    // to their owner.
    void addSharingHeight(QWidget* child, bool stretch, double topShare, double bottomShare);
    // Moves a child's left edge to x (in the design's terms, which for the left edge are
    // those of any size), keeping its other distances: a label before it has grown.
    void setLeft(QWidget* child, int x);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Entry {
        QWidget* child;
        Qt::Edges edges;
        int left, top, right, bottom, width, height;
        double topShare = -1, bottomShare = -1; // below 0: by the edges
    };
    void apply();

    QWidget* parent_;
    QSize designSize_;
    QList<Entry> entries_;
};

} // namespace korvane
