/*
 * Saves keyframe lists as checksummed files and gives one back only when its stored identity
 * equals the one asked for. The caller takes the identity before reading the video, tries load,
 * and after a miss hands the fresh list to store, which ends by trimming the folder. Load must
 * read the fields in the order store writes them, with a SHA-256 of them all at the end. Order of
 * use is kept in the files' modification times, which load renews and trim sorts by.
 */
#include "media/KeyframeDiskCache.h"

#include "base/FileNames.h"

#include <QCryptographicHash>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIODevice>
#include <QSaveFile>

#include <utility>

#include <fcntl.h>
#include <sys/stat.h>

namespace korvane {

namespace {

constexpr quint32 kMagic = 0x4b564b46; // "KVKF"
// Raise this when the layout written by store changes: load then refuses older files, and the next
// store for the same path replaces them.
constexpr quint32 kFormat = 1;
constexpr auto kSuffix = ".keyframes";
// A list of a day's film at one keyframe a second takes about 2.5 MB; anything much larger
// is not one of these files.
constexpr qint64 kLargestFile = 32 * 1024 * 1024;
constexpr QCryptographicHash::Algorithm kChecksum = QCryptographicHash::Sha256;

// Field order must match readIdentity: the stream carries no names, and a swap on one side would
// make load refuse the files.
void writeIdentity(QDataStream& out, const FileIdentity& identity) {
    out << identity.path << identity.size << identity.modifiedNs << identity.device
        << identity.inode;
}

FileIdentity readIdentity(QDataStream& in) {
    FileIdentity identity;
    in >> identity.path >> identity.size >> identity.modifiedNs >> identity.device >>
        identity.inode;
    return identity;
}

} // namespace

std::optional<FileIdentity> IdentityOf(const QString& path) {
    FileIdentity identity;
    identity.path = EncodeFileName(path);
    struct stat info {};
    // stat follows symbolic links, so size, time and inode are the target's.
    if (::stat(identity.path.constData(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    identity.size = info.st_size;
    identity.modifiedNs = qint64(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
    identity.device = quint64(info.st_dev);
    identity.inode = quint64(info.st_ino);
    return identity;
}

KeyframeDiskCache::KeyframeDiskCache(QString folder, qint64 maxBytes)
    : folder_(std::move(folder)), maxBytes_(maxBytes) {}

QString KeyframeDiskCache::DefaultFolder() {
    // Only an absolute XDG_CACHE_HOME counts (the base directory rules); then ~/.cache.
    QString base = QFile::decodeName(qgetenv("XDG_CACHE_HOME"));
    // An unset or empty variable is not absolute either. Without a usable HOME the empty result
    // makes load and store return at once.
    if (!QDir::isAbsolutePath(base)) {
        const QString home = QFile::decodeName(qgetenv("HOME"));
        if (!QDir::isAbsolutePath(home))
            return QString();
        base = home + QStringLiteral("/.cache");
    }
    return base + QStringLiteral("/korvane/keyframes");
}

QString KeyframeDiskCache::fileFor(const FileIdentity& identity) const {
    // Named by the path alone: a new version of a video replaces the list of the old one.
    return folder_ + u'/' +
           QString::fromLatin1(
               QCryptographicHash::hash(identity.path, QCryptographicHash::Sha1).toHex()) +
           QLatin1String(kSuffix);
}

std::optional<KeyframeIndex> KeyframeDiskCache::load(const FileIdentity& identity) const {
    if (folder_.isEmpty())
        return std::nullopt;
    const QString name = fileFor(identity);
    QFile file(name);
    if (!file.open(QIODevice::ReadOnly) || file.size() > kLargestFile)
        return std::nullopt;
    const QByteArray bytes = file.readAll();
    file.close();
    const qsizetype checksumSize = QCryptographicHash::hashLength(kChecksum);
    if (bytes.size() <= checksumSize)
        return std::nullopt;
    const QByteArray payload = bytes.left(bytes.size() - checksumSize);
    if (QCryptographicHash::hash(payload, kChecksum) != bytes.right(checksumSize))
        return std::nullopt;

    QDataStream in(payload);
    in.setVersion(QDataStream::Qt_6_0);
    quint32 magic = 0, format = 0;
    in >> magic >> format;
    // Files are named by path alone, so the list of an earlier version of the video turns up here
    // and is refused by its identity. readIdentity also moves the stream on to the frame duration.
    if (magic != kMagic || format != kFormat || readIdentity(in) != identity)
        return std::nullopt;
    KeyframeIndex index;
    quint32 count = 0;
    in >> index.frameDuration >> index.fromContainerIndex >> count;
    // Each keyframe takes at least its two times and the type's length.
    if (in.status() != QDataStream::Ok || qint64(count) * 20 > payload.size())
        return std::nullopt;
    // The check above keeps a wrong count from reserving huge memory: a 1000-byte payload allows
    // at most 50 keyframes.
    index.keyframes.reserve(qsizetype(count));
    for (quint32 i = 0; i < count; ++i) {
        Keyframe keyframe;
        in >> keyframe.time >> keyframe.decodeTime >> keyframe.pictureType;
        index.keyframes.append(keyframe);
    }
    // A read past the end only sets the status, so one check after the loop covers them all.
    // Leftover bytes refuse the file too.
    if (in.status() != QDataStream::Ok || !in.atEnd())
        return std::nullopt;
    // Used now: the last to go when the cache is trimmed.
    ::utimensat(AT_FDCWD, EncodeFileName(name).constData(), nullptr, 0);
    return index;
}

bool KeyframeDiskCache::store(const FileIdentity& identity, const KeyframeIndex& index) const {
    if (folder_.isEmpty() || !index.ok() || !QDir().mkpath(folder_))
        return false;
    QByteArray payload;
    {
        QDataStream out(&payload, QIODevice::WriteOnly);
        out.setVersion(QDataStream::Qt_6_0);
        out << kMagic << kFormat;
        writeIdentity(out, identity);
        out << index.frameDuration << index.fromContainerIndex << quint32(index.keyframes.size());
        for (const Keyframe& keyframe : index.keyframes)
            out << keyframe.time << keyframe.decodeTime << keyframe.pictureType;
        if (out.status() != QDataStream::Ok)
            return false;
    }
    // Hashed before the append, so the sum does not cover itself: 1000 bytes become 1032, and load
    // splits off the last 32.
    payload += QCryptographicHash::hash(payload, kChecksum);
    const QString name = fileFor(identity);
    QSaveFile file(name);
    if (!file.open(QIODevice::WriteOnly) || file.write(payload) != payload.size() || !file.commit())
        return false;
    // Only after the commit, since trim takes the new file's size from disk.
    trim(name);
    return true;
}

void KeyframeDiskCache::trim(const QString& kept) const {
    // Newest first; the one just written counts first, and goes too only if it alone is
    // larger than the whole cache may be.
    const QFileInfoList files = QDir(folder_).entryInfoList(
        {QStringLiteral("*") + QLatin1String(kSuffix)}, QDir::Files | QDir::Hidden, QDir::Time);
    qint64 total = 0;
    if (const QFileInfo keptInfo(kept); keptInfo.exists())
        total = keptInfo.size();
    if (total > maxBytes_) {
        QFile::remove(kept);
        total = 0;
    }
    for (const QFileInfo& info : files) {
        if (info.absoluteFilePath() == QFileInfo(kept).absoluteFilePath())
            continue;
        // Removed files stay in the total, so past the limit all older ones go too: with a limit
        // of 64 and sizes 10 (just written), 50, 10 and 1, the totals run 10, 60, 70, 71 and the
        // last two are removed.
        total += info.size();
        if (total > maxBytes_)
            QFile::remove(info.absoluteFilePath());
    }
}

} // namespace korvane
