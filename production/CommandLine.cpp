/*
 * Joins a program and its arguments with single spaces into one line, wrapping a piece in double
 * quotes where its bounds or characters could be misread.
 */
#include "production/CommandLine.h"

namespace korvane {

namespace {

bool NeedsQuotes(const QString& argument) {
    // An empty argument has no characters for the loop to find, and unquoted it would vanish from
    // the line.
    if (argument.isEmpty())
        return true;
    static const QString special = QStringLiteral("\"\\'`$&|;<>()*?[]{}#~!");
    for (const QChar c : argument) {
        if (c.isSpace() || special.contains(c))
            return true;
    }
    return false;
}

void AppendArgument(QString& text, const QString& argument) {
    if (!NeedsQuotes(argument)) {
        text += argument;
        return;
    }
    text += u'"';
    for (const QChar c : argument) {
        // So a"b is shown as "a\"b"; other special characters, such as $, need only the quotes.
        if (c == u'"' || c == u'\\')
            text += u'\\';
        text += c;
    }
    text += u'"';
}

} // namespace

QString DisplayCommandLine(const CommandLine& command) {
    QString text;
    AppendArgument(text, command.program);
    for (const QString& argument : command.arguments) {
        text += u' ';
        AppendArgument(text, argument);
    }
    return text;
}

} // namespace korvane
