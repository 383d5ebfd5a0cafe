#pragma once

#include "production/Engine.h"

#include <QHash>
#include <QObject>
#include <QSet>

#include <functional>

class QTreeWidget;
class QTreeWidgetItem;

namespace korvane {

// Gives each row of the segment list (path, start, duration in columns 0 to 2) a tooltip
// with the line that tells where its cut lands for the chosen engine. Plans are made on
// worker threads as rows come and change, and kept per segment, engine and file version.
class SegmentPlanTips : public QObject {
    Q_OBJECT
public:
    SegmentPlanTips(QTreeWidget* list, std::function<ProductionEngine()> engine,
                    QObject* parent = nullptr);

    // Plans the rows that have no line yet; call it when the engine changed (the list's
    // own changes are seen without it).
    void refresh();
    // Plans every row again: its line names the engine in the interface's language.
    void retranslate();
    // A row whose file cannot be planned (it is missing) shows this text instead;
    // an empty text means the row is planned.
    void setUnavailableText(std::function<QString(const QTreeWidgetItem* row)> text) {
        unavailable_ = std::move(text);
    }

signals:
    // Every row now has the line of its segment for the chosen engine.
    void allShown();

private:
    QString keyOf(int row) const;
    void apply();

    QTreeWidget* list_;
    std::function<ProductionEngine()> engine_;
    std::function<QString(const QTreeWidgetItem* row)> unavailable_;
    QHash<QString, QString> lines_;
    QSet<QString> running_;
    bool refreshQueued_ = false;
    bool applying_ = false;
    int generation_ = 0; // lines planned before the last retranslate() are dropped
};

} // namespace korvane
