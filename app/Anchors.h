#pragma once

#include <QList>
#include <QObject>
#include <QRect>

class QWidget;

namespace korvane {

// Keeps children at fixed distances from the chosen edges of their parent as
// the parent is resized: anchored left and right, a child stretches with the
// width; anchored right only, it moves with the right edge.
class Anchors : public QObject {
public:
    explicit Anchors(QWidget* parent);
    // Records the child's distances from the parent's edges as they are now.
    void add(QWidget* child, Qt::Edges edges);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Entry {
        QWidget* child;
        Qt::Edges edges;
        int left, top, right, bottom, width, height;
    };
    void apply();

    QWidget* parent_;
    QList<Entry> entries_;
};

} // namespace korvane
