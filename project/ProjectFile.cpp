#include "project/ProjectFile.h"

#include "base/Descriptor.h"
#include "base/DisplayPath.h"
#include "base/FileNames.h"

#include <QCoreApplication>

#include <cerrno>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace korvane {

namespace {

QString systemError(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

const QString kCrLf = QStringLiteral("\r\n");

// The locale's long time format without its time-zone part: the saved-at
// line carries the wall-clock time only.
QString longTimeFormat(const QLocale& locale) {
    const QString format = locale.timeFormat(QLocale::LongFormat);
    QString result;
    bool quoted = false;
    for (QChar c : format) {
        if (c == u'\'')
            quoted = !quoted;
        if (!quoted && c == u't')
            continue;
        result += c;
    }
    return result.trimmed();
}

} // namespace

QString FormatSavedAt(const QDateTime& when, const QLocale& locale) {
    QString text = locale.toString(when.date(), QLocale::ShortFormat);
    const QTime time = when.time();
    if (time.hour() != 0 || time.minute() != 0 || time.second() != 0)
        text += u' ' + locale.toString(time, longTimeFormat(locale));
    return text;
}

bool IsStorableFileName(const QString& path) {
    // A line ends at CR or LF and the text at NUL; inside quotes every other
    // character, the separator included, reads back as written.
    for (QChar c : path)
        if (c == u'\r' || c == u'\n' || c == u'\0')
            return false;
    return true;
}

QString ShowLineBreaks(const QString& path) {
    QString shown = path;
    shown.replace(u'\r', QStringLiteral("\\r"));
    shown.replace(u'\n', QStringLiteral("\\n"));
    shown.replace(u'\0', QStringLiteral("\\0"));
    return shown;
}

QString UnstorableFileNameText(const QString& path) {
    return QCoreApplication::translate("korvane::ProjectFile",
                                       "文件名“%1”含有换行符，工程文件无法保存这样的名字。")
        .arg(ShowLineBreaks(DisplayPath(path)));
}

QString QuoteField(const QString& text) {
    QString quoted = text;
    quoted.replace(u'"', QStringLiteral("\"\""));
    return u'"' + quoted + u'"';
}

QString FormatPlaylistLine(const PlaylistRow& row) {
    return QuoteField(row.path) + u'>' + QuoteField(row.resolution) + u'>' + row.length.text();
}

QString FormatSegmentLine(const SegmentRow& row) {
    QString line = QuoteField(row.path) + u'>' + row.start.text() + u'>' + row.duration.text() +
                   u'>' + row.sourceLength + u'>' + QString::number(row.imageIndex);
    // Only a named segment has a sixth field, so a project without names is written as
    // before, byte for byte, and readers that know five fields skip the name.
    if (const QString name = NormalizeSegmentName(row.name); !name.isEmpty())
        line += u'>' + QuoteField(name);
    return line;
}

QByteArray BuildProjectFile(const QList<PlaylistRow>& playlist, const QList<SegmentRow>& segments,
                            const QString& savedLocation, const QString& savedAt) {
    // A name that cannot be stored would break its line and every line after it;
    // the rows refuse such names, and the file is never written with one.
    const auto storable = [](const QString& path) {
        if (!IsStorableFileName(path))
            throw ProjectFileError(UnstorableFileNameText(path));
    };
    storable(savedLocation);
    for (const PlaylistRow& row : playlist)
        storable(row.path);
    for (const SegmentRow& row : segments)
        storable(row.path);

    QString text;
    text.reserve(256 + (playlist.size() + segments.size()) * 128);
    const auto line = [&text](const QString& content) {
        text += content;
        text += kCrLf;
    };
    line(QStringLiteral("[Project]"));
    line(QStringLiteral("Ident=Korvane Project File"));
    line(QStringLiteral("Version=1.5"));
    line(QStringLiteral("Saved Location=") + savedLocation);
    line(QStringLiteral("Saved At=") + savedAt);
    line(QStringLiteral("[Playlist]"));
    for (const PlaylistRow& row : playlist)
        line(FormatPlaylistLine(row));
    line(QStringLiteral("[Segments]"));
    for (const SegmentRow& row : segments)
        line(FormatSegmentLine(row));
    return text.toUtf8();
}

void WriteProjectFile(const QString& path, const QByteArray& content) {
    const auto failure = [&path](const char* what, int error) {
        return ProjectFileError(QStringLiteral("%1 file \"%2\". %3")
                                    .arg(QLatin1String(what), path, systemError(error)));
    };
    QByteArray target = EncodeFileName(path);
    // Saving through a link replaces the file it points to, not the link.
    if (char* resolved = ::realpath(target.constData(), nullptr)) {
        target = resolved;
        ::free(resolved);
    }
    struct stat existing {};
    mode_t mode;
    if (::stat(target.constData(), &existing) == 0) {
        mode = existing.st_mode & 07777;
    } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }

    // Written beside the target and renamed over it only when complete.
    QByteArray temporary = target + ".XXXXXX";
    Descriptor file(::mkostemp(temporary.data(), O_CLOEXEC));
    if (file.get() < 0)
        throw failure("Cannot create", errno);
    const auto discard = [&](int error) {
        ::unlink(temporary.constData());
        return failure("Cannot write", error);
    };
    if (!WriteAll(file.get(), content.constData(), std::size_t(content.size())) ||
        ::fchmod(file.get(), mode) != 0 || ::fsync(file.get()) != 0 || file.close() != 0)
        throw discard(errno);
    if (::rename(temporary.constData(), target.constData()) != 0)
        throw discard(errno);
}

QStringList SplitProjectLines(const QByteArray& content) {
    QByteArrayView bytes(content);
    if (const qsizetype nul = bytes.indexOf('\0'); nul >= 0)
        bytes = bytes.first(nul);
    const QString text = QString::fromUtf8(bytes);

    QStringList lines;
    const qsizetype n = text.size();
    qsizetype start = 0;
    qsizetype i = 0;
    while (i < n) {
        const QChar c = text[i];
        if (c == u'\r' || c == u'\n') {
            lines.append(text.mid(start, i - start));
            ++i;
            if (c == u'\r' && i < n && text[i] == u'\n')
                ++i;
            start = i;
        } else {
            ++i;
        }
    }
    if (start < n)
        lines.append(text.mid(start));
    return lines;
}

QByteArray ReadProjectFile(const QString& path) {
    const QByteArray name = EncodeFileName(path);
    // A FIFO or a device would block open() or never end; only a regular
    // file is read. Checked before the open, and again on what was opened.
    struct stat info {};
    if (::stat(name.constData(), &info) != 0)
        throw ProjectFileError(systemError(errno));
    if (!S_ISREG(info.st_mode))
        throw ProjectFileError(QStringLiteral("not a regular file"));
    Descriptor file(::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (file.get() < 0)
        throw ProjectFileError(systemError(errno));
    if (::fstat(file.get(), &info) != 0)
        throw ProjectFileError(systemError(errno));
    if (!S_ISREG(info.st_mode))
        throw ProjectFileError(QStringLiteral("not a regular file"));
    if (info.st_size > kMaxProjectFileSize)
        throw ProjectFileError(QStringLiteral("file too large"));

    // The text ends at the first NUL, so nothing after it is read; the size
    // limit also holds for files whose size stat() does not know (/proc).
    QByteArray content;
    std::vector<char> chunk(64 * 1024);
    for (;;) {
        const ssize_t received = ::read(file.get(), chunk.data(), chunk.size());
        if (received < 0) {
            if (errno == EINTR)
                continue;
            throw ProjectFileError(systemError(errno));
        }
        if (received == 0)
            break;
        const auto* nul =
            static_cast<const char*>(std::memchr(chunk.data(), '\0', std::size_t(received)));
        const qsizetype kept = nul ? qsizetype(nul - chunk.data()) : qsizetype(received);
        if (content.size() + kept > kMaxProjectFileSize)
            throw ProjectFileError(QStringLiteral("file too large"));
        content.append(chunk.data(), kept);
        if (nul)
            break;
    }
    return content;
}

ProjectRanges FindProjectRanges(const QStringList& lines) {
    qsizetype playlistHeader = -1;
    qsizetype segmentsHeader = -1;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (playlistHeader < 0 &&
            lines[i].compare(QLatin1String("[Playlist]"), Qt::CaseInsensitive) == 0)
            playlistHeader = i;
        if (segmentsHeader < 0 &&
            lines[i].compare(QLatin1String("[Segments]"), Qt::CaseInsensitive) == 0)
            segmentsHeader = i;
    }
    ProjectRanges ranges;
    if (playlistHeader >= 0) {
        ranges.playlistBegin = playlistHeader + 1;
        ranges.playlistEnd = segmentsHeader >= 0 ? segmentsHeader : lines.size();
        // A "[Segments]" line before the playlist header leaves no playlist lines.
        if (ranges.playlistEnd < ranges.playlistBegin)
            ranges.playlistEnd = ranges.playlistBegin;
    }
    if (segmentsHeader >= 0) {
        ranges.segmentsBegin = segmentsHeader + 1;
        ranges.segmentsEnd = lines.size();
    }
    return ranges;
}

} // namespace korvane
