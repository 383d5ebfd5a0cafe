#pragma once

#include <QString>
#include <QStringList>

#include <optional>

class QWidget;

namespace korvane {

// The state of one file dialog of the program, kept between uses the way the
// program's two dialogs keep theirs: the filter entries, which one is chosen
// (counted from 1), the file name offered, and the dialog's options.
struct FileDialogSettings {
    struct Filter {
        QString description;
        QString patterns; // "*.avi;*.mpg"
        friend bool operator==(const Filter&, const Filter&) = default;
    };
    QList<Filter> filters;
    int filterIndex = 1;
    QString fileName;
    // Where the dialog opens when fileName names no folder of its own; empty: the
    // desktop's choice.
    QString folder;
    QString defaultExtension; // without the dot
    bool allowMultiple = false;
    bool promptOverwrite = false;
};

enum class Answer { Yes, No, Cancel };

// Every message box and file dialog of the program goes through here, so that
// tests can answer them without a real modal window.
class Dialogs {
public:
    virtual ~Dialogs() = default;
    // Error icon, one OK button, titled with the application title.
    virtual void showError(QWidget* parent, const QString& text) = 0;
    // Plain notice, titled with the application title, one OK button.
    virtual void showMessage(QWidget* parent, const QString& text) = 0;
    // Question icon with Yes, No and Cancel; Esc and the close box give Cancel.
    virtual Answer askYesNoCancel(QWidget* parent, const QString& text) = 0;
    // A warning that offers one way out: a button named `action`, for which it returns true,
    // and Cancel (also Esc and the close box).
    virtual bool offer(QWidget* parent, const QString& text, const QString& action) = 0;
    // The chosen files, or an empty list when cancelled. Updates settings
    // (chosen filter, file name) as the dialog leaves them.
    virtual QStringList runOpenDialog(QWidget* parent, FileDialogSettings& settings) = 0;
    // The chosen path, or nothing when cancelled.
    virtual std::optional<QString> runSaveDialog(QWidget* parent, FileDialogSettings& settings) = 0;
    // A folder chosen in a dialog that opens at startFolder (empty: the desktop's choice),
    // or nothing when cancelled.
    virtual std::optional<QString> runFolderDialog(QWidget* parent, const QString& startFolder) = 0;
    // Hands an address to the desktop to open with its default handler.
    virtual void openAddress(const QString& address) = 0;
};

} // namespace korvane
