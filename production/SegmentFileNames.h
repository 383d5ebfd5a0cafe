#pragma once

#include "production/Production.h"

#include <QString>
#include <QStringList>

namespace korvane {

// The names of the files when each segment is produced as a file of its own.
//
// A template names them: {project} is the project's name, {nn} the segment's number from 1
// (two digits, more when there are 100 segments or more), {source} the name of the
// segment's source without its extension. The extension is added: the one a joined file of
// that segment alone would get (OutputTypeFor its source).
inline const QString kDefaultSegmentNameTemplate = QStringLiteral("{project}-{nn}");

// The project file's name without its extension; "Untitled" for a project that has no
// file yet, as the window's title calls it.
QString ProjectNameForFiles(const QString& projectPath);

// A name that stays a plain file name in the folder it is given for: '/' and the
// characters a FAT or exFAT stick refuses (\ : * ? " < > | and control characters) become
// '_', spaces and dots at either end go (so it is never "." or ".."), and it is shortened
// to leave room in the file system's 255 bytes for the temporary name written beside it.
// Empty when nothing is left.
QString SafeFileNameStem(const QString& stem);

struct SegmentFileNames {
    QStringList names; // file names, no folder, one per segment in order
    QString problem;   // why the template gives no set of names; empty when it does
};

// Names every segment's file. A problem when the template has an unknown placeholder,
// gives a segment an empty name or two segments the same one.
SegmentFileNames NameSegmentFiles(const QString& nameTemplate, const QString& projectName,
                                  const QList<ProductionSegment>& segments);

} // namespace korvane
