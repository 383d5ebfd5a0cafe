#pragma once

#include <QString>

namespace korvane {

// The longest path a message shows whole.
inline constexpr qsizetype kDisplayPathLength = 200;

// A path as boxes and message lines show it: unchanged up to maxLength
// characters, else its head and its tail (where the file name is) joined by
// an ellipsis, maxLength characters in all. A path of megabytes would
// otherwise take a message box minutes to lay out and bury the rest of the
// text. Never splits a character that takes two UTF-16 units.
QString DisplayPath(const QString& path, qsizetype maxLength = kDisplayPathLength);

} // namespace korvane
