// korvane-cli: the program's project and production work without windows.
#include "base/FileNames.h"
#include "cli/CommandArguments.h"
#include "cli/KeyframesCommand.h"
#include "cli/ProbeCommand.h"
#include "cli/ProduceCommand.h"
#include "cli/ProjectSummary.h"
#include "project/LocaleSeparators.h"

#include <QCoreApplication>
#include <QDir>
#include <QJsonDocument>
#include <QLocale>
#include <QStringList>
#include <QTranslator>

#include <csignal>
#include <cstdio>

namespace {

using namespace korvane;

const char* const kToolHelp =
    "Usage: korvane-cli COMMAND [ARGUMENTS]\n"
    "\n"
    "Commands:\n"
    "  info PROJECT.kvp [--json]            read a project the way Korvane opens it\n"
    "  keyframes FILE [--json]              where cuts can start without re-encoding\n"
    "  produce PROJECT.kvp OUTPUT [--engine mencoder|builtin] [--plan] [--json]\n"
    "          [--chapters]\n"
    "                                       cut and join the project's segments\n"
    "  produce PROJECT.kvp FOLDER --separate [--names TEMPLATE] [--overwrite] [...]\n"
    "                                       each segment as a file of its own\n"
    "  probe FILE... [--json]               picture size and length of video files\n"
    "\n"
    "Options:\n"
    "  -h, --help                           print this help and exit\n"
    "  -V, --version                        print the version and exit\n"
    "\n"
    "Run 'korvane-cli COMMAND --help' for the arguments of a command.\n";

const char* const kInfoHelp =
    "Usage: korvane-cli info PROJECT.kvp [--json]\n"
    "\n"
    "Reads the project file with the same checks, in the same order and with the\n"
    "same messages as opening it in Korvane, and prints its playlist, segments,\n"
    "totals and messages. --json prints one JSON object instead.\n"
    "\n"
    "Exit codes: 0 the project was read, 1 \"Corrupted project file\", 2 bad usage.\n";

int info(const QStringList& arguments) {
    CommandArguments parsed;
    if (const auto exit = ParseCommandArguments(arguments, "info", kInfoHelp, 1, 1, parsed))
        return *exit;
    const bool json = parsed.json;
    const QStringList& paths = parsed.values;
    ProjectSummary summary;
    summary.open(paths.first());
    if (json)
        Print(stdout,
              QString::fromUtf8(QJsonDocument(summary.toJson()).toJson(QJsonDocument::Indented)));
    else
        Print(stdout, summary.toText());
    return summary.opened ? 0 : 1;
}

// The language of messages as POSIX picks it: the first of LC_ALL, LC_MESSAGES and LANG
// that is set and not empty.
QString messagesLocale() {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const QString value = qEnvironmentVariable(name);
        if (!value.isEmpty())
            return value;
    }
    return {};
}

// The texts written in Chinese (the engine's name and the plan lines) are Chinese under a
// zh_* locale and English under any other: the program's English translation, beside
// bin/ as the window program finds it. Without it they stay Chinese, as the window's
// default.
void installLanguage(QTranslator& english) {
    if (messagesLocale().startsWith(QLatin1String("zh")))
        return;
    const QString folder = QDir::cleanPath(QCoreApplication::applicationDirPath() +
                                           QStringLiteral("/../share/korvane/translations"));
    if (english.load(QStringLiteral("korvane_en"), folder))
        QCoreApplication::installTranslator(&english);
}

} // namespace

int main(int argc, char* argv[]) {
    // A reader that went away (`| head`) makes a write fail with EPIPE, which printing
    // ignores, instead of ending the program before it has cleaned up; production stops
    // on it (see ProduceCommand.cpp). Started encoders get the default back.
    std::signal(SIGPIPE, SIG_IGN);
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Korvane"));
    SetCurrentSeparators(LocaleSeparators::fromLocale(QLocale::system()));
    QTranslator english;
    installLanguage(english);

    // From argv itself: Qt's own list turns bytes of a file name that are not
    // UTF-8 into U+FFFD, and such a file could then not be found.
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments.append(DecodeFileName(argv[i]));
    if (arguments.isEmpty()) {
        Print(stderr, QString::fromUtf8(kToolHelp));
        return kUsageError;
    }
    const QString command = arguments.takeFirst();
    if (command == QLatin1String("--help") || command == QLatin1String("-h") ||
        command == QLatin1String("help")) {
        Print(stdout, QString::fromUtf8(kToolHelp));
        return 0;
    }
    if (command == QLatin1String("--version") || command == QLatin1String("-V")) {
        Print(stdout, QStringLiteral("korvane-cli " KORVANE_VERSION "\n"));
        return 0;
    }
    if (command == QLatin1String("info"))
        return info(arguments);
    if (command == QLatin1String("keyframes"))
        return RunKeyframesCommand(arguments);
    if (command == QLatin1String("probe"))
        return RunProbeCommand(arguments);
    if (command == QLatin1String("produce"))
        return RunProduceCommand(arguments);
    Print(stderr, (command.startsWith(u'-') ? QStringLiteral("korvane-cli: unknown option %1\n\n")
                                            : QStringLiteral("korvane-cli: unknown command %1\n\n"))
                          .arg(command) +
                      QString::fromUtf8(kToolHelp));
    return kUsageError;
}
