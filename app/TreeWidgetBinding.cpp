/*
 * Mirrors a table model into the top-level items of a tree widget. Row n of the view always stands
 * for row n of the model, and the model's signals keep it so: inserted and removed rows are
 * repeated at the same positions, changed rows are filled again, and a reset builds everything
 * anew. Data flows from model to view only, so an edit made on an item directly is lost at its
 * next fill.
 */
#include "app/TreeWidgetBinding.h"

#include "project/ProjectModel.h"

#include <QAbstractItemModel>
#include <QTreeWidget>

namespace korvane {

TreeWidgetBinding::TreeWidgetBinding(QTreeWidget* view, QAbstractItemModel* model, IconFor iconFor,
                                     Decorate decorate, QObject* parent)
    : QObject(parent), view_(view), model_(model), iconFor_(std::move(iconFor)),
      decorate_(std::move(decorate)) {
    connect(model, &QAbstractItemModel::rowsInserted, this,
            [this](const QModelIndex&, int first, int last) { insert(first, last); });
    connect(model, &QAbstractItemModel::rowsRemoved, this,
            [this](const QModelIndex&, int first, int last) { remove(first, last); });
    connect(
        model, &QAbstractItemModel::dataChanged, this,
        [this](const QModelIndex& from, const QModelIndex& to) { update(from.row(), to.row()); });
    connect(model, &QAbstractItemModel::modelReset, this, [this] { rebuild(); });
    rebuild();
}

void TreeWidgetBinding::fill(QTreeWidgetItem* item, int row) const {
    for (int column = 0; column < model_->columnCount(); ++column)
        item->setText(column, model_->index(row, column).data().toString());
    const int imageIndex = model_->index(row, 0).data(kImageIndexRole).toInt();
    item->setData(0, kImageIndexRole, imageIndex);
    item->setIcon(0, iconFor_(imageIndex));
    // Runs last, so that it can override the text and icon set above.
    if (decorate_)
        decorate_(item);
}

void TreeWidgetBinding::refresh() {
    update(0, model_->rowCount() - 1);
}

void TreeWidgetBinding::insert(int first, int last) {
    // Goes upwards, so each item lands at its final position; it is filled before the view holds
    // it, so filling raises no change signals there.
    for (int row = first; row <= last; ++row) {
        auto* item = new QTreeWidgetItem;
        fill(item, row);
        view_->insertTopLevelItem(row, item);
    }
}

void TreeWidgetBinding::remove(int first, int last) {
    // Goes from the end, since taking a row shifts those below it: for 2 to 4 it takes 4, 3, 2.
    // Taken items belong to the caller, hence the delete.
    for (int row = last; row >= first; --row)
        delete view_->takeTopLevelItem(row);
}

void TreeWidgetBinding::update(int first, int last) {
    for (int row = first; row <= last; ++row)
        if (QTreeWidgetItem* item = view_->topLevelItem(row))
            fill(item, row);
}

void TreeWidgetBinding::rebuild() {
    view_->clear();
    // An empty model gives the range 0 to -1, which inserts nothing.
    insert(0, model_->rowCount() - 1);
}

} // namespace korvane
