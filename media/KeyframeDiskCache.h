#pragma once

// Keyframe lists kept on disk between runs, so that a file opened again (in the window, by
// korvane-cli, by the built-in engine) is not read through again. One small file per video,
// named by a hash of the video's path and identity; each holds that identity again, and a
// checksum: a file that does not match, is damaged or is not one of these is ignored.

#include "media/KeyframeIndex.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace korvane {

// What tells one version of a video file from another: its path, size, modification time
// (to the nanosecond) and inode. A rewritten or replaced file changes at least one.
struct FileIdentity {
    QByteArray path; // the name's bytes
    qint64 size = -1;
    qint64 modifiedNs = -1;
    quint64 device = 0;
    quint64 inode = 0;
    bool operator==(const FileIdentity&) const = default;
};

// The identity of a regular file; nothing for anything else or a file that is not there.
std::optional<FileIdentity> IdentityOf(const QString& path);

class KeyframeDiskCache {
public:
    // folder: where the files go, made when first written. maxBytes: the most its files
    // take together; the least recently used go first beyond it.
    KeyframeDiskCache(QString folder, qint64 maxBytes);

    // The folder under $XDG_CACHE_HOME/korvane (or ~/.cache/korvane); empty when neither
    // is known.
    static QString DefaultFolder();

    const QString& folder() const { return folder_; }

    // The list kept for exactly this version of the file, if a sound one is kept.
    std::optional<KeyframeIndex> load(const FileIdentity& identity) const;

    // Keeps a list read completely, replacing what was kept for the file (written under
    // another name and renamed, so that a reader never sees half of it). False when it
    // cannot be written; the cache is a help, nothing fails for it.
    bool store(const FileIdentity& identity, const KeyframeIndex& index) const;

private:
    QString fileFor(const FileIdentity& identity) const;
    void trim(const QString& kept) const;

    QString folder_;
    qint64 maxBytes_;
};

} // namespace korvane
