#include "ProjectFile.h"

#include <QFile>
#include <QSaveFile>

namespace korvane {

namespace {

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

QString FormatPlaylistLine(const PlaylistRow& row) {
    return u'"' + row.path + QStringLiteral("\">\"") + row.resolution + QStringLiteral("\">") +
           row.length;
}

QString FormatSegmentLine(const SegmentRow& row) {
    return u'"' + row.path + QStringLiteral("\">") + row.start + u'>' + row.duration + u'>' +
           row.sourceLength + u'>' + QString::number(row.imageIndex);
}

QByteArray BuildProjectFile(const QList<PlaylistRow>& playlist, const QList<SegmentRow>& segments,
                            const QString& savedLocation, const QString& savedAt) {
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
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw ProjectFileError(QStringLiteral("Cannot create file \"%1\". %2")
                                   .arg(path, file.errorString()));
    if (file.write(content) != content.size()) {
        const QString reason = file.errorString();
        file.cancelWriting();
        throw ProjectFileError(QStringLiteral("Cannot write file \"%1\". %2").arg(path, reason));
    }
    if (!file.commit())
        throw ProjectFileError(
            QStringLiteral("Cannot write file \"%1\". %2").arg(path, file.errorString()));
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
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw ProjectFileError(file.errorString());
    const QByteArray content = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw ProjectFileError(file.errorString());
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
