/*
 * Fills the tooltips of a segment list with lines planned in the background. A change in the
 * list's model queues one refresh, which starts a worker for each key that has neither a line nor
 * a running plan. Each current result is stored under its key, and apply then matches lines to
 * rows by computing the keys again. Results are therefore never tied to a row number, and rows may
 * move or vanish while a plan runs.
 */
#include "app/SegmentPlanTips.h"

#include "production/PlanText.h"
#include "production/Production.h"
#include "project/TimeCode.h"

#include <QDateTime>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QTimer>
#include <QTreeWidget>
#include <QtConcurrent/QtConcurrentRun>

namespace korvane {

SegmentPlanTips::SegmentPlanTips(QTreeWidget* list, std::function<ProductionEngine()> engine,
                                 QObject* parent)
    : QObject(parent), list_(list), engine_(std::move(engine)) {
    // Rows added, removed, exchanged or edited: plan again once the change is complete.
    const auto changed = [this] {
        if (applying_ || refreshQueued_)
            return;
        refreshQueued_ = true;
        // The zero timer waits for the event loop, so a burst of model signals, such as several
        // rows inserted in turn, leads to a single refresh that sees the finished rows.
        QTimer::singleShot(0, this, [this] {
            refreshQueued_ = false;
            refresh();
        });
    };
    QAbstractItemModel* model = list_->model();
    connect(model, &QAbstractItemModel::rowsInserted, this, changed);
    connect(model, &QAbstractItemModel::rowsRemoved, this, changed);
    connect(model, &QAbstractItemModel::dataChanged, this, changed);
    connect(model, &QAbstractItemModel::modelReset, this, changed);
}

// A segment as planned: engine, file and its version, start and duration.
QString SegmentPlanTips::keyOf(int row) const {
    const QTreeWidgetItem* item = list_->topLevelItem(row);
    const QFileInfo file(item->text(0));
    // Size and modification time are part of the key, so a file rewritten under the same path gets
    // a new plan.
    return EngineKey(engine_()) + u'|' + item->text(0) + u'|' + QString::number(file.size()) +
           u'|' + QString::number(file.lastModified().toMSecsSinceEpoch()) + u'|' + item->text(1) +
           u'|' + item->text(2);
}

void SegmentPlanTips::refresh() {
    const ProductionEngine engine = engine_();
    for (int row = 0; row < list_->topLevelItemCount(); ++row) {
        const QString key = keyOf(row);
        // Two rows with the same file, start and duration share one key, so the second starts no
        // plan of its own.
        if (lines_.contains(key) || running_.contains(key))
            continue;
        if (unavailable_ && !unavailable_(list_->topLevelItem(row)).isEmpty())
            continue;
        running_.insert(key);
        const QTreeWidgetItem* item = list_->topLevelItem(row);
        // The texts are read here, on the list's thread; the worker gets copies and never touches
        // the widget.
        const ProductionSegment segment{item->text(0), TimeCode::read(item->text(1)).time(),
                                        TimeCode::read(item->text(2)).time()};
        auto* watcher = new QFutureWatcher<QString>(this);
        connect(watcher, &QFutureWatcher<QString>::finished, this,
                [this, watcher, key, generation = generation_] {
                    watcher->deleteLater();
                    // A result from before a retranslate must not take its key out of running_,
                    // since the same key may already be planned again.
                    if (generation != generation_)
                        return;
                    running_.remove(key);
                    lines_.insert(key, watcher->result());
                    apply();
                });
        watcher->setFuture(QtConcurrent::run(PlanSegmentLine, segment, engine));
    }
    // Lines already known show at once, while rows still being planned lose their old tooltip.
    apply();
}

void SegmentPlanTips::retranslate() {
    ++generation_;
    lines_.clear();
    running_.clear();
    refresh();
}

void SegmentPlanTips::apply() {
    // Setting a tooltip makes the model emit dataChanged; without this flag each apply would queue
    // another refresh.
    applying_ = true;
    bool all = true;
    for (int row = 0; row < list_->topLevelItemCount(); ++row) {
        QTreeWidgetItem* item = list_->topLevelItem(row);
        const QString unavailable = unavailable_ ? unavailable_(item) : QString();
        const auto line = lines_.constFind(keyOf(row));
        all = all && (line != lines_.cend() || !unavailable.isEmpty());
        const QString tip = !unavailable.isEmpty()  ? unavailable
                            : line != lines_.cend() ? *line
                                                    : QString();
        for (int column = 0; column < list_->columnCount(); ++column) {
            if (item->toolTip(column) != tip)
                item->setToolTip(column, tip);
        }
    }
    applying_ = false;
    // An empty list counts as complete too, and the signal can come again on later passes.
    if (all)
        emit allShown();
}

} // namespace korvane
