/*
 * Turns playlist rows, names, paths and totals into the rows and texts that the lists and the main
 * window show. Nothing is kept between calls; times go through TimeCode, which uses the current
 * separators.
 */
#include "project/Rows.h"

#include "project/TimeCode.h"

namespace korvane {

QString FormatResolution(int width, int height) {
    return QString::number(width) + QStringLiteral(" X ") + QString::number(height);
}

SegmentRow WholeFileSegment(const PlaylistRow& row) {
    SegmentRow segment;
    segment.path = row.path;
    segment.start = TimeCode();
    segment.duration = row.length;
    // Comes from the time, not from the text: 00:01:30.500 gives 90.5 where the decimal separator
    // is a point.
    segment.sourceLength = FormatDecimalSeconds(row.length.time().seconds());
    segment.imageIndex = 0;
    return segment;
}

QString NormalizeSegmentName(const QString& name) {
    QString line = name;
    for (QChar& c : line)
        if (c.unicode() < 32 || c.unicode() == 127)
            c = u' ';
    return line.trimmed();
}

QString FileExtension(const QString& path) {
    // Cutting at the last slash first keeps folder dots out, so "/a.b/clip" has no extension.
    // Without a slash, -1 + 1 takes the whole path.
    const QString name = path.mid(path.lastIndexOf(u'/') + 1);
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot < 0 ? QString() : name.mid(dot);
}

} // namespace korvane

namespace korvane {

QString SegmentCountText(qsizetype count) {
    return QStringLiteral("Total Segments: ") + QString::number(count);
}

QString TotalDurationText(FileTime total) {
    return QStringLiteral("Total Duration: ") + TimeCode(total).text();
}

QString ProjectCaption(const QString& projectPath) {
    const QString name = projectPath.mid(projectPath.lastIndexOf(u'/') + 1);
    return QStringLiteral("Korvane - ") +
           (projectPath.isEmpty() ? QStringLiteral("Untitled") : name);
}

} // namespace korvane
