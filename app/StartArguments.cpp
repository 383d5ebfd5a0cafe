/*
 * Reads the command line in one pass from left to right, without needing an application object.
 * Arguments are either paths, korvane's own options, or Qt's options, which are stepped over and
 * left in argv for QApplication. The first help, version or mistake ends the pass, so "--help
 * --bogus" gives the help while "--bogus --help" gives an error. Callers get the project as an
 * index into argv, where 0 can stand for none because argv[0] is never looked at.
 */
#include "app/StartArguments.h"

#include <cstring>
#include <string_view>

namespace korvane {

namespace {

// QGuiApplication's and QApplication's options, which Qt accepts with one dash or two.
constexpr std::string_view kQtOptionsWithValue[] = {"platform",      "platformpluginpath",
                                                    "platformtheme", "plugin",
                                                    "qmljsdebugger", "qwindowgeometry",
                                                    "qwindowicon",   "qwindowtitle",
                                                    "display",       "geometry",
                                                    "title",         "name",
                                                    "icon",          "style",
                                                    "stylesheet",    "session"};
constexpr std::string_view kQtFlags[] = {"reverse", "widgetcount", "nograb",
                                         "dograb",  "testability", "visual"};

template <std::size_t N> bool isOneOf(std::string_view name, const std::string_view (&names)[N]) {
    for (std::string_view known : names)
        if (name == known)
            return true;
    return false;
}

} // namespace

StartArguments ParseStartArguments(int argc, const char* const* argv) {
    StartArguments result;
    bool options = true;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        // An empty argument and a lone "-" count as paths, as does everything after "--".
        if (!options || argument.empty() || argument.front() != '-' || argument == "-") {
            // The first path is the project; as before, any further ones are ignored.
            if (result.projectIndex == 0)
                result.projectIndex = i;
            continue;
        }
        if (argument == "--") {
            // What follows is a path, even one that starts with "-".
            options = false;
            continue;
        }
        if (argument == "--help" || argument == "-h") {
            result.action = StartArguments::Action::Help;
            return result;
        }
        if (argument == "--version" || argument == "-V") {
            result.action = StartArguments::Action::Version;
            return result;
        }
        QString value;
        // Needs both dashes: "-lang" falls through to the unknown option error.
        if (argument == "--lang") {
            if (i + 1 >= argc) {
                result.error = QStringLiteral("--lang needs zh or en");
                return result;
            }
            // Steps over the value as well, or the "en" of "--lang en" would be taken for the
            // project.
            value = QString::fromLocal8Bit(argv[++i]);
        } else if (argument.starts_with("--lang=")) {
            // 7 is the length of "--lang=".
            value = QString::fromLocal8Bit(argv[i] + 7);
        } else {
            // Cuts the argument down to the bare name: "--style=fusion" loses its dashes, the '='
            // is then at 5, and "style" remains. Without a '=' the position is npos and the whole
            // name is kept.
            std::string_view name = argument.substr(argument.starts_with("--") ? 2 : 1);
            const std::size_t equals = name.find('=');
            const bool inlineValue = equals != std::string_view::npos;
            name = name.substr(0, equals);
            if (isOneOf(name, kQtOptionsWithValue)) {
                // For "-style fusion" the next argument is skipped, so that "fusion" does not
                // become the project. If the option comes last, i moves past argc and the loop
                // simply ends.
                if (!inlineValue)
                    ++i; // QApplication reads the value
                continue;
            }
            // Flags take no value, so "-reverse=1" is reported as unknown.
            if (isOneOf(name, kQtFlags) && !inlineValue)
                continue;
            // "--language" and the like are paths no more than they are options.
            result.error = QStringLiteral("unknown option %1").arg(QString::fromLocal8Bit(argv[i]));
            return result;
        }
        // When --lang is given more than once, the last one counts, but each value must be valid.
        result.language = LanguageFromKey(value);
        if (!result.language) {
            result.error = QStringLiteral("--lang takes zh or en, not \"%1\"").arg(value);
            return result;
        }
    }
    return result;
}

// A plain literal that goes through no translation, so the help is in English whatever --lang
// says.
QString StartHelp() {
    return QStringLiteral(
        "Usage: korvane [OPTION]... [PROJECT.kvp]\n"
        "Cuts segments out of videos (AVI, MPEG, MP4, MOV, Matroska, WebM, MPEG-TS) and\n"
        "joins them into one file, frame-exact with the built-in engine or through MEncoder.\n"
        "Opens PROJECT.kvp, a project saved by Korvane, when given.\n"
        "\n"
        "Options:\n"
        "  --lang zh|en   the interface's language for this run (otherwise the one chosen\n"
        "                 in the Help menu, at first Chinese)\n"
        "  -h, --help     print this help and exit\n"
        "  -V, --version  print the version and exit\n"
        "  --             ends the options: what follows is the project's path\n"
        "\n"
        "Qt's own options, such as -platform NAME and -style NAME, are accepted too.\n"
        "korvane-cli reads and produces projects without windows.\n"
        "\n"
        "Exit status: 0 when Korvane was closed normally, 2 for a mistake in the options.\n");
}

} // namespace korvane
