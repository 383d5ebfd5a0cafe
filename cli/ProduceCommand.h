#pragma once

#include <QStringList>

namespace korvane {

// korvane-cli produce PROJECT.kvp OUTPUT [--engine mencoder|builtin] [--plan] [--json]
// [--chapters]
int RunProduceCommand(const QStringList& arguments);

extern const char* const kProduceHelp;

} // namespace korvane
