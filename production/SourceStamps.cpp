/*
 * Notices a source that was rewritten, replaced or removed by comparing the stat data kept by
 * record() with a fresh look in changed(), without reading any contents.
 */
#include "production/SourceStamps.h"

#include "base/FileNames.h"

#include <algorithm>

#include <sys/stat.h>

namespace korvane {

std::optional<FileStamp> StampOf(const QString& path) {
    struct stat status {};
    if (path.isEmpty() || ::stat(EncodeFileName(path).constData(), &status) != 0)
        return std::nullopt;
    return FileStamp{status.st_dev, status.st_ino, qint64(status.st_size),
                     qint64(status.st_mtim.tv_sec), qint64(status.st_mtim.tv_nsec)};
}

void SourceStamps::record(const QList<QString>& paths) {
    for (const QString& path : paths) {
        const bool known = std::any_of(entries_.begin(), entries_.end(),
                                       [&](const Entry& entry) { return entry.path == path; });
        // A path recorded again keeps its first stamp.
        if (!known)
            entries_.append({path, StampOf(path)});
    }
}

QString SourceStamps::changed() const {
    for (const Entry& entry : entries_)
        if (StampOf(entry.path) != entry.stamp)
            return entry.path;
    return QString();
}

} // namespace korvane
