#pragma once

#include "project/Rows.h"

#include <QByteArray>
#include <QString>

#include <functional>

namespace korvane {

// What reading a project acts on. The main window backs it with its lists;
// the command-line tool with plain containers. Both therefore see the same
// checks, in the same order, with the same messages.
class ProjectTarget {
public:
    virtual ~ProjectTarget() = default;
    // Remove all rows of both lists (with their preview entries) and reset the preview.
    virtual void clearProject() = 0;
    // Append the path to the preview file list, then the playlist row.
    virtual void appendPlaylistRow(const PlaylistRow& row) = 0;
    virtual void appendSegmentRow(const SegmentRow& row) = 0;
    // An error box; returns once the user has dismissed it.
    virtual void showError(const QString& message) = 0;
    // Project path and caption.
    virtual void setProjectPath(const QString& path) = 0;
    // The lists no longer hold the project at the path: the project becomes
    // untitled, so that a later Save cannot write the partial lists over it.
    virtual void forgetProjectPath() { setProjectPath(QString()); }
    // The refresh after a change of rows; throws ConversionError on a bad duration.
    virtual void updateListState() = 0;
    // A segment row left out because its file is not there (after showError).
    virtual void segmentFileMissing(const QString& path) { (void)path; }
    // Whether rows whose file is not there are kept (reported through
    // sourceFileMissing) rather than left out one error box at a time. Moved
    // files would otherwise cost the user every row that named them.
    virtual bool keepsRowsOfMissingFiles() const { return false; }
    // A row kept although its file is not there (when keepsRowsOfMissingFiles).
    virtual void sourceFileMissing(const QString& path) { (void)path; }
};

inline const QString kCorruptedProjectFile = QStringLiteral("Corrupted project file");

// True when a regular file (not a folder) exists at path.
bool IsExistingFile(const QString& path);

// Reads project file bytes that were read from path into target; the same
// steps as OpenProject after the file is read.
bool OpenProjectContent(ProjectTarget& target, const QString& path, const QByteArray& content,
                        const std::function<bool(const QString&)>& fileExists = IsExistingFile);

// Reads the project at path into target. Returns true when the project counts
// as read; false after "Corrupted project file" was reported.
bool OpenProject(ProjectTarget& target, const QString& path,
                 const std::function<bool(const QString&)>& fileExists = IsExistingFile);

} // namespace korvane

namespace korvane {

class ProjectModel;

// What reading a project into the model reports besides the rows and the path.
struct ProjectReadHooks {
    // An error box; returns once the user has dismissed it. Required.
    std::function<void(const QString&)> showError;
    // Both lists were emptied; the window resets its preview here.
    std::function<void()> cleared;
    // The refresh after the rows changed; throws ConversionError on a bad duration.
    // Without it only the totals are checked.
    std::function<void()> updateListState;
    // A segment row left out because its file is not there (after showError).
    std::function<void(const QString&)> segmentFileMissing;
    // When set, rows whose file is not there are kept, and reported here instead
    // of in one error box each.
    std::function<void(const QString&)> keptRowOfMissingFile;
    std::function<bool(const QString&)> fileExists = IsExistingFile;
};

// Reads the project at path into the model, with the checks, order and messages
// of the reader above. Returns true when the project counts as read.
bool OpenProject(ProjectModel& model, const QString& path, const ProjectReadHooks& hooks);
bool OpenProjectContent(ProjectModel& model, const QString& path, const QByteArray& content,
                        const ProjectReadHooks& hooks);

} // namespace korvane
