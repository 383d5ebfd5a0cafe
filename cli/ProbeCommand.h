#pragma once

#include <QStringList>

namespace korvane {

// korvane-cli probe FILE... [--json]
int RunProbeCommand(const QStringList& arguments);

} // namespace korvane
