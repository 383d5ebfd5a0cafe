#pragma once

#include "project/TimeCode.h"

#include <QString>

namespace korvane {

// One row of the playlist: text as shown and as stored; the length is a time
// code read when the row was made.
struct PlaylistRow {
    QString path;
    QString resolution; // "640 X 480"
    TimeCode length;
    friend bool operator==(const PlaylistRow&, const PlaylistRow&) = default;
};

// One row of the segment list.
struct SegmentRow {
    QString path;
    TimeCode start;
    TimeCode duration;
    QString sourceLength; // decimal text of seconds
    int imageIndex = 0;
    // The user's name for the segment, the title of its chapter; empty when unnamed.
    QString name = {};
    friend bool operator==(const SegmentRow&, const SegmentRow&) = default;
};

// A segment's name as the list and the file keep it: one line (control characters, line
// breaks among them, become spaces, so that the name cannot break its line in the file),
// without blanks around it.
QString NormalizeSegmentName(const QString& name);

// "640 X 480"
QString FormatResolution(int width, int height);

// A whole playlist file as one segment: from zero for the file's length.
SegmentRow WholeFileSegment(const PlaylistRow& row);

// The part of a file name from its last "." on, dot included; empty without one.
QString FileExtension(const QString& path);

} // namespace korvane

namespace korvane {

// The totals under the segment list.
QString SegmentCountText(qsizetype count);
QString TotalDurationText(FileTime total);

// The main window's caption for a project path; empty means untitled.
QString ProjectCaption(const QString& projectPath);

} // namespace korvane
