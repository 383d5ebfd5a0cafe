#pragma once

#include "base/Descriptor.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <vector>

namespace korvane {

// Where recovery copies are kept: $XDG_STATE_HOME/korvane, or
// ~/.local/state/korvane when that is unset or not an absolute path.
QString DefaultRecoveryFolder();

// This process's copy of its unsaved project, kept so that a crash, a kill or the
// end of the session loses at most the last few seconds of work. Every running
// instance has a name of its own, which a lock file marks as taken for as long as
// the instance runs (the kernel lets the lock go however the process ends); so two
// instances never write each other's copy, and a copy whose lock nobody holds was
// left by an instance that is gone.
class RecoveryCopy {
public:
    // Takes a free name in folder, creating the folder; throws ProjectFileError.
    explicit RecoveryCopy(const QString& folder);
    // A copy written stays for the next start; the lock file goes.
    ~RecoveryCopy();
    RecoveryCopy(const RecoveryCopy&) = delete;
    RecoveryCopy& operator=(const RecoveryCopy&) = delete;

    // Replaces the copy as a whole: written beside it, synced and renamed over
    // it, so a crash during the write leaves the previous copy. Throws
    // ProjectFileError.
    void write(const QByteArray& content);
    void remove();
    QString path() const { return path_; }

private:
    QString path_;     // name.kvp
    QString lockPath_; // name.lock
    Descriptor lock_{-1};
};

// A copy left by an instance that is gone. Its lock is held while this lives, so
// that another instance starting at the same time does not offer it as well.
class LeftRecoveryCopy {
public:
    LeftRecoveryCopy(QString path, QString lockPath, QDateTime written, Descriptor lock)
        : path_(std::move(path)), lockPath_(std::move(lockPath)), written_(std::move(written)),
          lock_(std::move(lock)) {}
    QString path() const { return path_; }
    QDateTime written() const { return written_; }
    // Removes the copy and its lock file.
    void discard();

private:
    QString path_;
    QString lockPath_;
    QDateTime written_;
    Descriptor lock_;
};

// The copies in folder whose instance is gone, the newest first.
std::vector<LeftRecoveryCopy> FindLeftRecoveryCopies(const QString& folder);

} // namespace korvane
