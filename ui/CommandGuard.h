#pragma once

#include <QString>

#include <functional>

class QWidget;

namespace korvane {

class Dialogs;

// The standard error box's text: the message with a full stop added when it
// ends without one.
QString ErrorBoxText(const QString& message);

// Runs one user command. An error that escapes it ends the command and is shown
// in the standard error box; the program then goes on with the next action.
void RunCommand(Dialogs& dialogs, QWidget* parent, const std::function<void()>& command);

} // namespace korvane
