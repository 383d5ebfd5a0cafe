#pragma once

#include "project/ProjectModel.h"

#include <QJsonObject>
#include <QList>
#include <QStringList>

namespace korvane {

// A project read into the model the way the main window reads it, with every
// message the window would have shown.
class ProjectSummary {
public:
    ProjectSummary();

    // Reads the project file; false after "Corrupted project file".
    bool open(const QString& path);

    const QList<PlaylistRow>& playlist() const { return model.playlist().rows(); }
    const QList<SegmentRow>& segments() const { return model.segments().rows(); }

    QJsonObject toJson() const;
    QString toText() const;

    bool opened = false;
    ProjectModel model;
    QString caption;
    QString segmentCountText;
    QString durationText;
    QStringList messages;
    QStringList missingSegmentFiles; // segment rows left out for want of their file
};

} // namespace korvane
