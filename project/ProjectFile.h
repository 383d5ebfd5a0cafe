#pragma once

#include "project/Rows.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QLocale>
#include <QString>
#include <QStringList>

#include <stdexcept>

namespace korvane {

// A project file could not be written or read; the message says why.
class ProjectFileError : public std::runtime_error {
public:
    explicit ProjectFileError(const QString& message) : std::runtime_error(message.toStdString()) {}
};

// "date time" in the locale's short date and long time formats; the time is
// left out at exactly midnight.
QString FormatSavedAt(const QDateTime& when, const QLocale& locale);

// Whether a file name can be stored in a project file: a line break (or NUL)
// would end its line there.
bool IsStorableFileName(const QString& path);
// The name with its line breaks shown as \r and \n, for a message about it.
QString ShowLineBreaks(const QString& path);

// "The file name ... holds a line break ...", naming the file.
QString UnstorableFileNameText(const QString& path);

// A field in double quotes, each quote inside doubled as the reader expects.
QString QuoteField(const QString& text);

QString FormatPlaylistLine(const PlaylistRow& row);
QString FormatSegmentLine(const SegmentRow& row);

// The whole file: UTF-8 without byte-order mark, every line ended by CR LF.
// Throws ProjectFileError when a path is not storable (IsStorableFileName).
QByteArray BuildProjectFile(const QList<PlaylistRow>& playlist, const QList<SegmentRow>& segments,
                            const QString& savedLocation, const QString& savedAt);

// Writes through a temporary file renamed into place, so a failed save
// never leaves a damaged or truncated project behind.
void WriteProjectFile(const QString& path, const QByteArray& content);

// Splits text into lines at CR, LF or CR LF; a NUL ends the text.
QStringList SplitProjectLines(const QByteArray& content);

// A project file larger than this is refused as damaged.
inline constexpr qint64 kMaxProjectFileSize = qint64(256) << 20;

// Reads the file up to its first NUL (the text ends there); throws
// ProjectFileError when it cannot, when path is not a regular file (a FIFO
// or a device would block or never end) and when it is larger than
// kMaxProjectFileSize.
QByteArray ReadProjectFile(const QString& path);

// Where the two sections lie, as [first, last) line indexes; begin == -1 when
// the section has no header line.
struct ProjectRanges {
    qsizetype playlistBegin = -1, playlistEnd = -1;
    qsizetype segmentsBegin = -1, segmentsEnd = -1;
};
ProjectRanges FindProjectRanges(const QStringList& lines);

// Field counts a line of each kind needs.
inline constexpr qsizetype kPlaylistFields = 3;
inline constexpr qsizetype kSegmentFields = 5;
// The optional field after them: the segment's name.
inline constexpr qsizetype kSegmentNameField = 5;

} // namespace korvane
