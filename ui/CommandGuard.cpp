/*
 * Turns an exception leaving a command into an error box instead of passing it to the caller.
 */
#include "ui/CommandGuard.h"

#include "ui/Dialogs.h"

#include <exception>

namespace korvane {

QString ErrorBoxText(const QString& message) {
    // "Disk full" becomes "Disk full.", while an empty message stays empty.
    if (message.isEmpty() || message.endsWith(u'.') || message.endsWith(u'!') ||
        message.endsWith(u'?'))
        return message;
    return message + u'.';
}

void RunCommand(Dialogs& dialogs, QWidget* parent, const std::function<void()>& command) {
    QString message;
    try {
        command();
        return;
    } catch (const std::exception& error) {
        // Copied here because the exception may be gone after the handler.
        message = QString::fromStdString(error.what());
    } catch (...) {
        message = QStringLiteral("Unknown error");
    }
    dialogs.showError(parent, ErrorBoxText(message));
}

} // namespace korvane
