#pragma once

#include <QString>

namespace korvane {

// MEncoder's cut of an MPEG program stream begins with pictures from before its first
// keyframe, and the B-pictures shown before that keyframe refer to the GOP before it. No
// player shows them in the cut alone; in a join they are decoded from the end of the part
// before and come out damaged. Copies the Matroska part `from` into the existing file
// `to` without them and without the sound before the keyframe, so that the part starts
// at its keyframe, picture and sound together, at 0. Returns the problem, or empty.
QString CopyFromFirstKeyframe(const QString& from, const QString& to);

} // namespace korvane
