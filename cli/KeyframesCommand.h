#pragma once

#include <QStringList>

namespace korvane {

// korvane-cli keyframes FILE [--json]
int RunKeyframesCommand(const QStringList& arguments);

} // namespace korvane
