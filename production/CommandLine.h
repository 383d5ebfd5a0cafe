#pragma once

#include <QString>
#include <QStringList>

namespace korvane {

// A program and its arguments, passed to the child exactly as they are: no
// shell ever sees them, so nothing needs quoting or escaping.
struct CommandLine {
    // An absolute path, a relative path with a slash, or a bare name looked up on PATH.
    QString program;
    QStringList arguments;
};

// The command as one line of text for logs and messages, program first.
// An argument that is empty or holds a blank, a double quote, a backslash or
// a character a shell would act on is put in double quotes, with a double
// quote written as \" and a backslash as \\; any other argument stays bare.
// Display only: the runner never parses this text.
QString DisplayCommandLine(const CommandLine& command);

} // namespace korvane
