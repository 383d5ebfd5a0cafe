/*
 * Deletes temporary files whose producing process has ended, going by the process id in their
 * names. A sweep walks one folder and hands each entry's name to a parser for the form expected
 * there. Only a name that matches in full yields a pid, and the file goes only if that process is
 * gone and the entry is a regular file of the current user. The tag for new names is built here
 * too, so writer and parsers must change together.
 */
#include "production/StaleTemporaries.h"

#include "base/FileNames.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <string_view>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace korvane {

namespace {

constexpr std::string_view kTag = "kvp";
constexpr std::size_t kRandomLength = 6; // mkstemp's XXXXXX

bool isRandomCharacter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// Reads "<pid>-XXXXXX" at the start of rest and returns the pid, or -1;
// consumed is set to the length read.
pid_t readOwnerAndRandom(std::string_view rest, std::size_t& consumed) {
    std::size_t i = 0;
    long long pid = 0;
    while (i < rest.size() && rest[i] >= '0' && rest[i] <= '9') {
        pid = pid * 10 + (rest[i] - '0');
        // Checked after every digit, so a long run of digits can neither overflow the long long
        // nor be cut down to some other process's id.
        if (pid > INT_MAX)
            return -1;
        ++i;
    }
    // A leading zero is refused because the tag is written from a plain number. The length test
    // must precede rest[i], as the digits may run to the end.
    if (i == 0 || rest[0] == '0' || pid <= 0 || i >= rest.size() || rest[i] != '-')
        return -1;
    ++i;
    if (rest.size() < i + kRandomLength)
        return -1;
    for (std::size_t k = 0; k < kRandomLength; ++k) {
        if (!isRandomCharacter(rest[i + k]))
            return -1;
    }
    consumed = i + kRandomLength;
    return pid_t(pid);
}

pid_t segmentOwner(std::string_view name) {
    if (!name.starts_with(kTag))
        return -1;
    std::size_t consumed = 0;
    const pid_t pid = readOwnerAndRandom(name.substr(kTag.size()), consumed);
    // The whole name must be used up: "kvp812-Ab3dE9" has 3 characters of tag and 10 consumed, 13
    // in all, while one more character at the end gives -1.
    return pid > 0 && kTag.size() + consumed == name.size() ? pid : -1;
}

pid_t joinedOwner(std::string_view name) {
    // ".NAME.kvp<pid>-XXXXXX.avi": NAME is the output's name without its
    // extension and may hold dots itself, so the tag is found from the end.
    if (name.size() < 2 || name[0] != '.')
        return -1;
    constexpr std::string_view kExtensions[] = {".avi", ".mpg",  ".mp4", ".mov",
                                                ".mkv", ".webm", ".ts",  ".m2ts"};
    const auto extension = std::find_if(std::begin(kExtensions), std::end(kExtensions),
                                        [&](std::string_view e) { return name.ends_with(e); });
    if (extension == std::end(kExtensions))
        return -1;
    const std::string_view stem = name.substr(0, name.size() - extension->size());
    const std::size_t tag = stem.rfind(".kvp");
    // At position 0 the name's leading dot is the tag's own, with no ".NAME" before it. The 4 used
    // below is the length of ".kvp", which repeats kTag and must follow it.
    if (tag == std::string_view::npos || tag < 1)
        return -1;
    std::size_t consumed = 0;
    const pid_t pid = readOwnerAndRandom(stem.substr(tag + 4), consumed);
    return pid > 0 && tag + 4 + consumed == stem.size() ? pid : -1;
}

bool processGone(pid_t pid) {
    // EPERM: it exists, under another user. Only "no such process" is gone.
    return pid != ::getpid() && ::kill(pid, 0) != 0 && errno == ESRCH;
}

void sweepFolder(const QString& folder, pid_t (*owner)(std::string_view), QStringList& removed) {
    if (folder.isEmpty())
        return;
    const int fd =
        ::open(EncodeFileName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return;
    DIR* dir = ::fdopendir(fd);
    // On success the stream owns fd and closedir closes it; only on failure must it be closed
    // here.
    if (dir == nullptr) {
        ::close(fd);
        return;
    }
    const uid_t user = ::geteuid();
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        const pid_t pid = owner(name);
        if (pid <= 0 || !processGone(pid))
            continue;
        struct stat info {};
        // Looks the entry up through the open folder, and judges a symbolic link as itself, so a
        // link fails the regular file test.
        if (::fstatat(fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(info.st_mode) || info.st_uid != user)
            continue;
        if (::unlinkat(fd, entry->d_name, 0) == 0)
            removed.append(folder + u'/' +
                           DecodeFileName(QByteArrayView(name.data(), qsizetype(name.size()))));
    }
    ::closedir(dir);
}

} // namespace

QString OwnTemporaryTag() {
    return QString::fromLatin1(kTag.data(), qsizetype(kTag.size())) + QString::number(::getpid()) +
           u'-';
}

pid_t SegmentTemporaryOwner(const QString& name) {
    // Must be a named variable, since the view passed on points into its bytes.
    const QByteArray bytes = EncodeFileName(name);
    return segmentOwner(std::string_view(bytes.constData(), std::size_t(bytes.size())));
}

pid_t JoinedTemporaryOwner(const QString& name) {
    const QByteArray bytes = EncodeFileName(name);
    return joinedOwner(std::string_view(bytes.constData(), std::size_t(bytes.size())));
}

QStringList SweepStaleTemporaries(const QString& tempFolder, const QString& outputFolder) {
    QStringList removed;
    try {
        sweepFolder(tempFolder, segmentOwner, removed);
        sweepFolder(outputFolder, joinedOwner, removed);
    } catch (...) {
        // Out of memory while naming what went: the sweep is only tidying up.
    }
    return removed;
}

} // namespace korvane
