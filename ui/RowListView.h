#pragma once

#include <QTreeWidget>

#include <functional>

namespace korvane {

// A report-style list whose rows can be dragged within the program. Whether a
// drop is accepted and what it does is left to the owner's two handlers; the
// list itself never moves rows.
class RowListView : public QTreeWidget {
    Q_OBJECT
public:
    using DragOverHandler = std::function<bool(QObject* source)>;
    using DropHandler = std::function<void(QObject* source, const QPoint& position)>;

    explicit RowListView(QWidget* parent = nullptr);

    void setDragOverHandler(DragOverHandler handler) { dragOver_ = std::move(handler); }
    void setDropHandler(DropHandler handler) { drop_ = std::move(handler); }

    // Selected rows as indexes, lowest first.
    QList<int> selectedRows() const;
    int firstSelectedRow() const;

    static const char* const kDragMimeType;

protected:
    void startDrag(Qt::DropActions supportedActions) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    bool accepts(QDropEvent* event) const;

    DragOverHandler dragOver_;
    DropHandler drop_;
};

} // namespace korvane
