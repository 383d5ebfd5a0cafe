/*
 * Implements a flat, multi-select list that starts drags of its rows and screens drops. A drag
 * carries only a marker format; every enter, move and drop event goes through the same check,
 * which consults the owner's drag-over handler. An accepted drop is passed to the drop handler
 * with the source object and position, and that handler does the actual work.
 */
#include "ui/RowListView.h"

#include <QDrag>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QHeaderView>
#include <QMimeData>

namespace korvane {

const char* const RowListView::kDragMimeType = "application/x-korvane-rows";

RowListView::RowListView(QWidget* parent) : QTreeWidget(parent) {
    setRootIsDecorated(false);
    setItemsExpandable(false);
    // Lets the view measure one row for all, so every row must have the same height.
    setUniformRowHeights(true);
    setAllColumnsShowFocus(true);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setDragEnabled(true);
    setAcceptDrops(true);
    setDragDropMode(QAbstractItemView::DragDrop);
    setDropIndicatorShown(false);
    setIconSize(QSize(16, 16));
    header()->setStretchLastSection(false);
    header()->setSectionsMovable(false);
}

QList<int> RowListView::selectedRows() const {
    QList<int> rows;
    for (int i = 0; i < topLevelItemCount(); ++i)
        if (topLevelItem(i)->isSelected())
            rows.append(i);
    return rows;
}

int RowListView::firstSelectedRow() const {
    for (int i = 0; i < topLevelItemCount(); ++i)
        if (topLevelItem(i)->isSelected())
            return i;
    // Reached when nothing is selected or the list is empty, so check for -1 before using the
    // result as an index.
    return -1;
}

void RowListView::startDrag(Qt::DropActions) {
    // The rows themselves never travel: the target asks the source list for its
    // selection, so the payload only marks the drag as one of ours.
    auto* drag = new QDrag(this);
    auto* data = new QMimeData;
    data->setData(QString::fromLatin1(kDragMimeType), QByteArray());
    // The drag takes ownership of the mime data.
    drag->setMimeData(data);
    drag->exec(Qt::CopyAction | Qt::MoveAction, Qt::MoveAction);
}

// Without a drag-over handler every drag is refused. The format test runs first, so the handler is
// asked only about drags bearing the marker.
bool RowListView::accepts(QDropEvent* event) const {
    return event->mimeData()->hasFormat(QString::fromLatin1(kDragMimeType)) && dragOver_ &&
           dragOver_(event->source());
}

void RowListView::dragEnterEvent(QDragEnterEvent* event) {
    if (accepts(event))
        event->acceptProposedAction();
    else
        event->ignore();
}

void RowListView::dragMoveEvent(QDragMoveEvent* event) {
    if (accepts(event))
        event->acceptProposedAction();
    else
        event->ignore();
}

void RowListView::dropEvent(QDropEvent* event) {
    if (!accepts(event)) {
        event->ignore();
        return;
    }
    // Accept as a copy so that the source never removes anything itself.
    event->setDropAction(Qt::CopyAction);
    event->accept();
    // The position is in viewport coordinates, as itemAt() expects.
    if (drop_)
        drop_(event->source(), event->position().toPoint());
}

} // namespace korvane
