/*
 * Reads a project in two stages: the bytes are loaded and divided into playlist and segment ranges
 * while the target is untouched, then the target is cleared and filled row by row, playlist first.
 * Parsing failures travel as exceptions to one handler, which uses a flag to tell whether the
 * lists had already been changed. The reader acts only through ProjectTarget; the overloads at the
 * end wrap a ProjectModel and its hooks in such a target and run the same steps.
 */
#include "project/OpenProject.h"

#include "base/DisplayPath.h"
#include "project/FieldSplitter.h"
#include "project/ProjectFile.h"
#include "project/TimeCode.h"

#include "base/FileNames.h"
#include "project/ProjectModel.h"

#include <QCoreApplication>

#include <stdexcept>

#include <sys/stat.h>

namespace korvane {

bool IsExistingFile(const QString& path) {
    if (path.isEmpty())
        return false;
    struct stat info {};
    // stat() follows symbolic links, so a link to a regular file counts; a failed call counts as
    // no file.
    return ::stat(EncodeFileName(path).constData(), &info) == 0 && S_ISREG(info.st_mode);
}

namespace {

// A field that must be a time code and is not. Kept apart from the other
// damage so the box can say where: a hand-edited time is easy to fix once found.
class BadTimeField : public std::runtime_error {
public:
    // The text is held as UTF-8, which the handler's fromStdString turns back into the same
    // characters.
    explicit BadTimeField(const QString& message) : std::runtime_error(message.toStdString()) {}
};

// Field "field" (from 1) of line "line" (from 0) read as a time code.
TimeCode timeField(const QStringList& fields, qsizetype field, qsizetype line,
                   const char* meaning) {
    try {
        // The caller must have run requireFields first, as the index is not checked here: field 3
        // reads fields[2].
        return TimeCode::read(fields[field - 1]);
    } catch (const ConversionError&) {
        // The last two texts go in through a single arg() call, so a "%1" typed in the damaged
        // field stays as it is. Line index 4 is shown as 5.
        throw BadTimeField(QCoreApplication::translate("korvane::OpenProject",
                                                       "第 %1 行第 %2 个字段（%3）“%4”不是时间码。")
                               .arg(line + 1)
                               .arg(field)
                               .arg(QCoreApplication::translate("korvane::OpenProject", meaning),
                                    fields[field - 1]));
    }
}

// A line with fewer fields than its kind needs.
void requireFields(const QStringList& fields, qsizetype needed) {
    // Extra fields are accepted.
    if (fields.size() < needed)
        throw ProjectFileError(QStringLiteral("too few fields"));
}

} // namespace

bool OpenProject(ProjectTarget& target, const QString& path,
                 const std::function<bool(const QString&)>& fileExists) {
    QByteArray content;
    try {
        content = ReadProjectFile(path);
    } catch (const std::exception&) {
        // Nothing has changed yet.
        target.showError(kCorruptedProjectFile);
        return false;
    }
    return OpenProjectContent(target, path, content, fileExists);
}

bool OpenProjectContent(ProjectTarget& target, const QString& path, const QByteArray& content,
                        const std::function<bool(const QString&)>& fileExists) {
    // While this is false the target still holds its former project, so a file rejected during
    // splitting leaves rows and path alone.
    bool listsTouched = false;
    try {
        const QStringList lines = SplitProjectLines(content);
        const ProjectRanges ranges = FindProjectRanges(lines);

        // Set before the call, so that a failure halfway through clearing also counts as a change.
        listsTouched = true;
        target.clearProject();

        // A negative begin skips the loop.
        for (qsizetype i = ranges.playlistBegin; i >= 0 && i < ranges.playlistEnd; ++i) {
            const QStringList fields = SplitFields(lines[i]);
            requireFields(fields, kPlaylistFields);
            if (!fileExists(fields[0])) {
                if (!target.keepsRowsOfMissingFiles()) {
                    target.showError(QStringLiteral("Can't add file ") + DisplayPath(fields[0]) +
                                     QStringLiteral(" to playlist"));
                    // The row is left before its duration is parsed, so a bad time code in it does
                    // not stop the reading.
                    continue;
                }
                // A kept row is still parsed below, and a bad time code there ends the whole
                // reading.
                target.sourceFileMissing(fields[0]);
            }
            target.appendPlaylistRow(
                {fields[0], fields[1],
                 timeField(fields, 3, i, QT_TRANSLATE_NOOP("korvane::OpenProject", "长度"))});
        }

        for (qsizetype i = ranges.segmentsBegin; i >= 0 && i < ranges.segmentsEnd; ++i) {
            const QStringList fields = SplitFields(lines[i]);
            requireFields(fields, kSegmentFields);
            if (!fileExists(fields[0])) {
                if (!target.keepsRowsOfMissingFiles()) {
                    target.showError(QStringLiteral("Can't add file ") + DisplayPath(fields[0]) +
                                     QStringLiteral(" to segments"));
                    target.segmentFileMissing(fields[0]);
                    continue;
                }
                target.sourceFileMissing(fields[0]);
            }
            // Braced values are evaluated left to right: with both times bad, the start is the one
            // reported.
            target.appendSegmentRow(
                {fields[0],
                 timeField(fields, 2, i, QT_TRANSLATE_NOOP("korvane::OpenProject", "开始")),
                 timeField(fields, 3, i, QT_TRANSLATE_NOOP("korvane::OpenProject", "期间")),
                 fields[3], ParseDecimalInteger(fields[4]),
                 NormalizeSegmentName(fields.value(kSegmentNameField))});
        }

        // Reached only once every row has been read, so a partial list never gets this path.
        target.setProjectPath(path);
        listsTouched = false; // from here the refresh itself is what may fail
        target.updateListState();
        return true;
    } catch (const std::exception& error) {
        // Comes before the error box, which waits for the user, so the project is already untitled
        // while the box is open.
        if (listsTouched)
            target.forgetProjectPath();
        if (dynamic_cast<const BadTimeField*>(&error))
            target.showError(kCorruptedProjectFile + QStringLiteral(". ") +
                             QString::fromStdString(error.what()));
        else
            target.showError(kCorruptedProjectFile);
        if (listsTouched) {
            // Rows read before the bad line stay; bring production's enabling
            // and the totals in line with them.
            try {
                // Can throw again on a bad duration among the rows that stayed.
                target.updateListState();
            } catch (const ConversionError&) {
                // Already reported as a corrupted file.
            }
        }
        return false;
    }
}

} // namespace korvane

namespace korvane {

namespace {

// The reader's steps applied to the model.
class ModelTarget final : public ProjectTarget {
public:
    ModelTarget(ProjectModel& model, const ProjectReadHooks& hooks)
        : model_(model), hooks_(hooks) {}
    void clearProject() override {
        // The model is emptied first, so the hook sees empty lists.
        model_.clear();
        if (hooks_.cleared)
            hooks_.cleared();
    }
    void appendPlaylistRow(const PlaylistRow& row) override { model_.playlist().append(row); }
    void appendSegmentRow(const SegmentRow& row) override { model_.segments().append(row); }
    void showError(const QString& message) override { hooks_.showError(message); }
    void setProjectPath(const QString& path) override { model_.setProjectPath(path); }
    void updateListState() override {
        // Without the hook the total is computed only for its check; the value is dropped.
        if (hooks_.updateListState)
            hooks_.updateListState();
        else
            (void)model_.totalDuration();
    }
    void segmentFileMissing(const QString& path) override {
        if (hooks_.segmentFileMissing)
            hooks_.segmentFileMissing(path);
    }
    // Setting the hook is itself the switch, which is why sourceFileMissing can call it untested.
    bool keepsRowsOfMissingFiles() const override { return bool(hooks_.keptRowOfMissingFile); }
    void sourceFileMissing(const QString& path) override { hooks_.keptRowOfMissingFile(path); }

private:
    ProjectModel& model_;
    // Held by reference, like the model: both must outlive this object, which the overloads below
    // keep as a local.
    const ProjectReadHooks& hooks_;
};

} // namespace

bool OpenProject(ProjectModel& model, const QString& path, const ProjectReadHooks& hooks) {
    ModelTarget target(model, hooks);
    // Passed explicitly so that the hook's own check replaces the default argument.
    return OpenProject(target, path, hooks.fileExists);
}

bool OpenProjectContent(ProjectModel& model, const QString& path, const QByteArray& content,
                        const ProjectReadHooks& hooks) {
    ModelTarget target(model, hooks);
    return OpenProjectContent(target, path, content, hooks.fileExists);
}

} // namespace korvane
