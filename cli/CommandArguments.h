#pragma once

#include <QString>
#include <QStringList>

#include <cstdio>
#include <optional>

namespace korvane {

inline constexpr int kUsageError = 2;

// Writes UTF-8 text to a standard stream.
void Print(FILE* stream, const QString& text);

// A command's arguments: --help, --json and the rest; "--" ends the options,
// so a file named "--x" can still be given.
struct CommandArguments {
    bool json = false;
    QStringList values;
};

// Parses arguments for the command `name`. Returns the exit code to end with
// instead (0 after printing help, kUsageError after an unknown option or a
// count of values outside [minValues, maxValues]; maxValues -1: no limit).
std::optional<int> ParseCommandArguments(const QStringList& arguments, const char* name,
                                         const char* help, int minValues, int maxValues,
                                         CommandArguments& parsed);

} // namespace korvane
