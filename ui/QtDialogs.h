#pragma once

#include "ui/Dialogs.h"

namespace korvane {

// The real boxes and file dialogs.
class QtDialogs final : public Dialogs {
public:
    void showError(QWidget* parent, const QString& text) override;
    void showMessage(QWidget* parent, const QString& text) override;
    Answer askYesNoCancel(QWidget* parent, const QString& text) override;
    bool offer(QWidget* parent, const QString& text, const QString& action) override;
    QStringList runOpenDialog(QWidget* parent, FileDialogSettings& settings) override;
    std::optional<QString> runSaveDialog(QWidget* parent, FileDialogSettings& settings) override;
    std::optional<QString> runFolderDialog(QWidget* parent, const QString& startFolder) override;
    void openAddress(const QString& address) override;
};

} // namespace korvane
