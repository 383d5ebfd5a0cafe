#pragma once

#include <QString>

#include <optional>

namespace korvane {

// The encoder program: "mencoder" in the program's own folder when that is
// an executable regular file, else the first such "mencoder" in a folder of
// PATH (empty PATH entries are skipped rather than read as the current
// folder), else none.
std::optional<QString> FindEncoder(const QString& applicationDir);

} // namespace korvane
