#pragma once

#include <QIcon>
#include <QObject>

#include <functional>

class QAbstractItemModel;
class QTreeWidget;
class QTreeWidgetItem;

namespace korvane {

// Keeps a QTreeWidget showing a table model, row for row: the widget holds no data
// of its own. QTreeWidget stays the view so that its selection, drag and
// tooltip handling, which the rest of the window relies on, keep working as they are.
class TreeWidgetBinding : public QObject {
    Q_OBJECT
public:
    using IconFor = std::function<QIcon(int imageIndex)>;
    // Runs after a row's texts and icon were set, for what the row's file decides.
    using Decorate = std::function<void(QTreeWidgetItem* item)>;
    TreeWidgetBinding(QTreeWidget* view, QAbstractItemModel* model, IconFor iconFor,
                      Decorate decorate, QObject* parent = nullptr);

    // Sets every row again (its file may have come or gone).
    void refresh();

private:
    void insert(int first, int last);
    void remove(int first, int last);
    void update(int first, int last);
    void fill(QTreeWidgetItem* item, int row) const;
    void rebuild();

    QTreeWidget* view_;
    QAbstractItemModel* model_;
    IconFor iconFor_;
    Decorate decorate_;
};

} // namespace korvane
