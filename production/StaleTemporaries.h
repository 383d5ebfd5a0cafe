#pragma once

#include <QString>
#include <QStringList>

#include <sys/types.h>

namespace korvane {

// The part of every temporary file name of ours that tells whose it is:
// "kvp<pid>-". Segment files are "kvp<pid>-XXXXXX" in the temporary folder,
// the joined file ".NAME.kvp<pid>-XXXXXX.avi" (or ".mpg", or
// the extension of another container the built-in engine writes) beside the output.
QString OwnTemporaryTag();

// The process id a name of ours carries, or -1 when name is not exactly one
// of the two forms above (six characters of [A-Za-z0-9] for XXXXXX).
pid_t SegmentTemporaryOwner(const QString& name);
pid_t JoinedTemporaryOwner(const QString& name);

// Removes what a killed production left behind: in tempFolder the segment
// files, in outputFolder the joined files, whose owning process no longer
// exists. Only regular files of the current user that match a form exactly
// are touched; a live process's files (another run, or this one) are kept.
// Never fails: whatever cannot be read or removed is left alone. Returns the
// paths it removed.
QStringList SweepStaleTemporaries(const QString& tempFolder, const QString& outputFolder);

} // namespace korvane
