#pragma once

#include "project/OpenProject.h"

#include <QJsonObject>
#include <QList>
#include <QStringList>

namespace korvane {

// A project read the way the main window reads it, into plain lists, with
// every message the window would have shown.
class ProjectSummary final : public ProjectTarget {
public:
    ProjectSummary();

    void clearProject() override;
    void appendPlaylistRow(const PlaylistRow& row) override { playlist.append(row); }
    void appendSegmentRow(const SegmentRow& row) override { segments.append(row); }
    void showError(const QString& message) override { messages.append(message); }
    void setProjectPath(const QString& path) override;
    void updateListState() override;
    void segmentFileMissing(const QString& path) override { missingSegmentFiles.append(path); }

    QJsonObject toJson() const;
    QString toText() const;

    bool opened = false;
    QString projectPath;
    QString caption;
    QList<PlaylistRow> playlist;
    QList<SegmentRow> segments;
    QString segmentCountText;
    QString durationText;
    QStringList messages;
    QStringList missingSegmentFiles; // segment rows left out for want of their file
};

} // namespace korvane
