#pragma once

#include <QStringList>

namespace korvane {

// korvane-cli produce PROJECT.kvp OUTPUT [--json]
int RunProduceCommand(const QStringList& arguments);

extern const char* const kProduceHelp;

} // namespace korvane
