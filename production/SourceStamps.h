#pragma once

// What identifies the contents of each source as production starts: a file rewritten,
// replaced or grown while it is read gives an output of neither version.

#include <QList>
#include <QString>
#include <QtGlobal>

#include <optional>

#include <sys/types.h>

namespace korvane {

struct FileStamp {
    dev_t device = 0;
    ino_t inode = 0;
    qint64 size = 0;
    qint64 modifiedSeconds = 0;
    qint64 modifiedNanoseconds = 0;
    friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

// Follows symbolic links; nullopt when the file cannot be examined.
std::optional<FileStamp> StampOf(const QString& path);

class SourceStamps {
public:
    // Records each path once.
    void record(const QList<QString>& paths);
    // The first path whose file is gone or differs from when it was recorded; empty when
    // none does.
    QString changed() const;

private:
    struct Entry {
        QString path;
        std::optional<FileStamp> stamp;
    };
    QList<Entry> entries_;
};

} // namespace korvane
