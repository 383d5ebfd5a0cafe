#pragma once

#include <QIcon>

namespace korvane {

// The program's picture, a strip of film; drawn, so no image file is needed.
QIcon ProgramIcon();
// The same picture at 16 x 16, drawn at the start of list rows.
QIcon RowIcon();
// A list row whose file is missing: a red circle with an exclamation mark.
QIcon MissingFileIcon();

} // namespace korvane
