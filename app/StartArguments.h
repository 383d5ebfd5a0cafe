#pragma once

// korvane's command line, read before the application object exists, so that --help,
// --version and a mistyped option need no display and open no window.

#include "app/LanguageChoice.h"

#include <QString>

#include <optional>

namespace korvane {

// korvane [--lang zh|en] [project]: what to do, the language for this run and where the
// project's path is in argv (0: none), or what is wrong with the arguments.
struct StartArguments {
    enum class Action { Run, Help, Version };
    Action action = Action::Run;
    std::optional<Language> language;
    int projectIndex = 0;
    QString error;
};

// Qt's own options (-platform xcb, -style fusion, ...) and their values are passed over,
// for QApplication to take; any other argument starting with '-' before "--" is an error.
StartArguments ParseStartArguments(int argc, const char* const* argv);

// The text --help prints; the manual page is made from it.
QString StartHelp();

} // namespace korvane
