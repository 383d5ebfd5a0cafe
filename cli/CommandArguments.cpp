/*
 * Turns a command's raw arguments into a --json flag and a list of plain values, and prints help
 * or usage errors itself. A caller goes on only when it gets no exit code back. The printing
 * helper converts to UTF-8 and flushes at once, so text sent to the two standard streams keeps its
 * order.
 */
#include "cli/CommandArguments.h"

namespace korvane {

void Print(FILE* stream, const QString& text) {
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), stream);
    std::fflush(stream);
}

std::optional<int> ParseCommandArguments(const QStringList& arguments, const char* name,
                                         const char* help, int minValues, int maxValues,
                                         CommandArguments& parsed) {
    bool optionsEnded = false;
    for (const QString& argument : arguments) {
        // A lone "-" counts as a value, and after "--" so does everything else, even "--json".
        if (optionsEnded || !argument.startsWith(QLatin1String("-")) ||
            argument == QLatin1String("-")) {
            parsed.values.append(argument);
        } else if (argument == QLatin1String("--")) {
            optionsEnded = true;
        } else if (argument == QLatin1String("--help") || argument == QLatin1String("-h")) {
            // Help ends the parsing on the spot: "--help --bad" returns 0, while "--bad --help"
            // stops at the unknown option first.
            Print(stdout, QString::fromUtf8(help));
            return 0;
        } else if (argument == QLatin1String("--json")) {
            parsed.json = true;
        } else {
            Print(stderr, QStringLiteral("korvane-cli %1: unknown option %2\n")
                              .arg(QLatin1String(name), argument));
            return kUsageError;
        }
    }
    const int count = int(parsed.values.size());
    // The count is checked last, so an unknown option is reported in preference to a wrong number
    // of files.
    if (count < minValues || (maxValues >= 0 && count > maxValues)) {
        Print(stderr, QString::fromUtf8(help));
        return kUsageError;
    }
    return std::nullopt;
}

} // namespace korvane
