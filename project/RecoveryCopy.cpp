#include "project/RecoveryCopy.h"

#include "base/Descriptor.h"
#include "base/FileNames.h"
#include "project/ProjectFile.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace korvane {

namespace {

ProjectFileError failure(const char* what, const QString& path, int error) {
    return ProjectFileError(
        QStringLiteral("%1 \"%2\". %3")
            .arg(QLatin1String(what), path, QString::fromLocal8Bit(std::strerror(error))));
}

// Like mkdir -p, but what it makes is private to the user: the copies hold
// the names of the user's files.
bool makeFolder(const QByteArray& path) {
    for (qsizetype i = 1; i <= path.size(); ++i) {
        if (i < path.size() && path[i] != '/')
            continue;
        const QByteArray part = path.left(i);
        if (::mkdir(part.constData(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    struct stat info {};
    return ::stat(path.constData(), &info) == 0 && S_ISDIR(info.st_mode);
}

// A lock file that is locked before anyone can see it: made under a temporary
// name, locked, then linked to its name. An invalid descriptor when the name is
// taken (errno EEXIST) or on another failure.
Descriptor createLocked(const QByteArray& lockPath) {
    QByteArray temporary = lockPath + ".XXXXXX";
    Descriptor fd(::mkostemp(temporary.data(), O_CLOEXEC));
    if (fd.get() < 0)
        return fd;
    const bool locked = ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0;
    const bool linked = locked && ::link(temporary.constData(), lockPath.constData()) == 0;
    const int error = errno;
    ::unlink(temporary.constData());
    if (!linked) {
        errno = error;
        return Descriptor(-1);
    }
    return fd;
}

// Takes the lock of a name whose owner may be gone: a descriptor holding it, or
// an invalid one when the owner still runs (or the file went meanwhile).
Descriptor takeOver(const QByteArray& lockPath) {
    Descriptor fd(::open(lockPath.constData(), O_RDWR | O_CLOEXEC));
    if (fd.get() < 0)
        return errno == ENOENT ? createLocked(lockPath) : Descriptor(-1);
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
        return Descriptor(-1);
    // The owner removes its lock file as it ends cleanly: the lock taken must
    // still be the one under the name.
    struct stat held {
    }, named{};
    if (::fstat(fd.get(), &held) != 0 || ::stat(lockPath.constData(), &named) != 0 ||
        held.st_ino != named.st_ino || held.st_dev != named.st_dev)
        return Descriptor(-1);
    return fd;
}

bool exists(const QByteArray& path) {
    struct stat info {};
    return ::lstat(path.constData(), &info) == 0;
}

const QString kPrefix = QStringLiteral("recovery-");

} // namespace

QString DefaultRecoveryFolder() {
    QString base = DecodeFileName(qgetenv("XDG_STATE_HOME"));
    if (!base.startsWith(u'/'))
        base = DecodeFileName(qgetenv("HOME")) + QStringLiteral("/.local/state");
    return base + QStringLiteral("/korvane");
}

RecoveryCopy::RecoveryCopy(const QString& folder) {
    if (!makeFolder(EncodeFileName(folder)))
        throw failure("Cannot create the folder", folder, errno);
    const QString stem = folder + u'/' + kPrefix + QString::number(::getpid());
    for (int n = 0; n < 1000; ++n) {
        const QString name = n == 0 ? stem : stem + u'-' + QString::number(n);
        const QByteArray lockPath = EncodeFileName(name + QStringLiteral(".lock"));
        Descriptor lock = createLocked(lockPath);
        if (lock.get() < 0) {
            if (errno == EEXIST)
                continue;
            throw failure("Cannot create", name + QStringLiteral(".lock"), errno);
        }
        // A copy by this name left by an earlier process of the same number is
        // someone's work still to be offered: never written over.
        if (exists(EncodeFileName(name + QStringLiteral(".kvp")))) {
            ::unlink(lockPath.constData());
            continue;
        }
        path_ = name + QStringLiteral(".kvp");
        lockPath_ = name + QStringLiteral(".lock");
        lock_ = std::move(lock);
        return;
    }
    throw failure("Cannot find a free name in", folder, EEXIST);
}

RecoveryCopy::~RecoveryCopy() {
    if (lock_.get() >= 0)
        ::unlink(EncodeFileName(lockPath_).constData());
}

void RecoveryCopy::write(const QByteArray& content) {
    const QByteArray target = EncodeFileName(path_);
    QByteArray temporary = target + ".XXXXXX";
    Descriptor file(::mkostemp(temporary.data(), O_CLOEXEC)); // 0600
    if (file.get() < 0)
        throw failure("Cannot create", DecodeFileName(temporary), errno);
    if (!WriteAll(file.get(), content.constData(), std::size_t(content.size())) ||
        ::fsync(file.get()) != 0 || file.close() != 0 ||
        ::rename(temporary.constData(), target.constData()) != 0) {
        const int error = errno;
        ::unlink(temporary.constData());
        throw failure("Cannot write", path_, error);
    }
    // The rename is on the disk once the folder is.
    const QByteArray folder = target.left(target.lastIndexOf('/'));
    Descriptor directory(::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory.get() >= 0)
        ::fsync(directory.get());
}

void RecoveryCopy::remove() {
    ::unlink(EncodeFileName(path_).constData());
}

void LeftRecoveryCopy::discard() {
    ::unlink(EncodeFileName(path_).constData());
    ::unlink(EncodeFileName(lockPath_).constData());
    lock_ = Descriptor(-1);
}

std::vector<LeftRecoveryCopy> FindLeftRecoveryCopies(const QString& folder) {
    static const QRegularExpression name(QStringLiteral("^recovery-[0-9]+(-[0-9]+)?\\.kvp$"));
    std::vector<LeftRecoveryCopy> found;
    const QDir dir(folder);
    for (const QString& entry : dir.entryList(QDir::Files | QDir::Hidden)) {
        if (!name.match(entry).hasMatch())
            continue;
        const QString path = dir.filePath(entry);
        const QString lockPath = path.chopped(4) + QStringLiteral(".lock");
        Descriptor lock = takeOver(EncodeFileName(lockPath));
        if (lock.get() < 0)
            continue;
        const QFileInfo info(path);
        if (!info.isFile())
            continue; // went meanwhile
        found.emplace_back(path, lockPath, info.lastModified(), std::move(lock));
    }
    std::sort(found.begin(), found.end(), [](const LeftRecoveryCopy& a, const LeftRecoveryCopy& b) {
        return a.written() > b.written();
    });
    return found;
}

} // namespace korvane
