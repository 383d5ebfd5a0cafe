/*
 * Reads a project into a model without a window and renders the result as JSON or plain text.
 * OpenProject reports through hooks, which collect messages and missing files and refresh the
 * totals while it runs; both renderers then only read the model and those collected fields. Call
 * open first, since before it they describe an empty project that was not read.
 */
#include "cli/ProjectSummary.h"

#include "base/DisplayPath.h"
#include "project/OpenProject.h"

#include <QJsonArray>

namespace korvane {

// Seeds the totals with a count of 0 and a default time, the texts that remain if the read never
// updates them.
ProjectSummary::ProjectSummary() {
    caption = ProjectCaption(QString());
    segmentCountText = SegmentCountText(0);
    durationText = TotalDurationText(FileTime());
}

bool ProjectSummary::open(const QString& path) {
    ProjectReadHooks hooks;
    // The hooks capture this and append, so a second open on the same object would add to the
    // earlier messages.
    hooks.showError = [this](const QString& message) { messages.append(message); };
    hooks.segmentFileMissing = [this](const QString& file) { missingSegmentFiles.append(file); };
    // The totals as the window shows them: they keep their previous texts when a
    // duration is no time code, which then makes the project a corrupted one.
    hooks.updateListState = [this] {
        segmentCountText = model.segmentCountText();
        durationText = model.totalDurationText();
    };
    opened = OpenProject(model, path, hooks);
    // Taken from the model after the read, whether it succeeded or not, rather than from the path
    // argument.
    caption = ProjectCaption(model.projectPath());
    return opened;
}

QJsonObject ProjectSummary::toJson() const {
    QJsonArray playlistJson;
    for (const PlaylistRow& row : playlist())
        playlistJson.append(QJsonObject{
            {"path", row.path}, {"resolution", row.resolution}, {"length", row.length.text()}});
    QJsonArray segmentsJson;
    for (const SegmentRow& row : segments())
        segmentsJson.append(QJsonObject{{"path", row.path},
                                        {"start", row.start.text()},
                                        {"duration", row.duration.text()},
                                        {"length", row.sourceLength},
                                        {"image", row.imageIndex},
                                        {"name", row.name}});
    // A failed read yields the same keys, with whatever rows the model holds.
    return QJsonObject{
        {"opened", opened},
        {"caption", caption},
        {"playlist", playlistJson},
        {"segments", segmentsJson},
        {"totals", QJsonObject{{"segments", segmentCountText}, {"duration", durationText}}},
        {"messages", QJsonArray::fromStringList(messages)},
    };
}

QString ProjectSummary::toText() const {
    QString text;
    text += caption + (opened ? QString() : QStringLiteral("  (not read)")) + u'\n';
    text += QStringLiteral("Playlist (%1):\n").arg(playlist().size());
    // One arg call fills all three places in a single pass, so a path containing "%1" is printed
    // unchanged.
    for (const PlaylistRow& row : playlist())
        text += QStringLiteral("  %1  %2  %3\n")
                    .arg(row.length.text(), row.resolution, DisplayPath(row.path));
    text += QStringLiteral("Segments (%1):\n").arg(segments().size());
    // The name is formatted apart and appended, so a row without one ends after its path.
    for (const SegmentRow& row : segments())
        text += QStringLiteral("  %1 + %2  %3")
                    .arg(row.start.text(), row.duration.text(), DisplayPath(row.path)) +
                (row.name.isEmpty() ? QString() : QStringLiteral("  \"%1\"").arg(row.name)) + u'\n';
    text += segmentCountText + u'\n' + durationText + u'\n';
    for (const QString& message : messages)
        text += QStringLiteral("message: ") + message + u'\n';
    return text;
}

} // namespace korvane
