#include "ui/QtDialogs.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QUrl>

namespace korvane {

namespace {

QString title() {
    return QApplication::applicationName();
}

QStringList nameFilters(const FileDialogSettings& settings) {
    QStringList result;
    for (const auto& filter : settings.filters) {
        QString patterns = filter.patterns;
        // Qt expects spaces between patterns: "Video" with "*.avi;*.mpg" becomes "Video (*.avi
        // *.mpg)".
        patterns.replace(u';', u' ');
        result.append(filter.description + QStringLiteral(" (") + patterns + u')');
    }
    return result;
}

// The settings' filter (from 1) that a text of the dialog names, or 0. With
// HideNameFilterDetails the dialog reports the chosen filter without its
// patterns, so the bare description counts as well.
int filterIndexOf(const FileDialogSettings& settings, const QString& text) {
    const QStringList full = nameFilters(settings);
    for (int i = 0; i < full.size(); ++i)
        if (text == full[i] || text == settings.filters[i].description)
            return i + 1;
    return 0;
}

// A single "*.ext" pattern gives the extension to add to a bare name; a
// project saved as "holiday" becomes "holiday.kvp", not "holiday.avi".
QString suffixFor(const FileDialogSettings& settings, int index) {
    if (index >= 1 && index <= settings.filters.size()) {
        const QString patterns = settings.filters[index - 1].patterns;
        // "*.kvp" yields "kvp"; "*.avi;*.mpg" and "*.*" name no single extension and fall through
        // to the default one.
        if (!patterns.contains(u';') && patterns.startsWith(QLatin1String("*.")) &&
            patterns.indexOf(u'*', 1) < 0)
            return patterns.mid(2);
    }
    return settings.defaultExtension;
}

void prepare(QFileDialog& dialog, FileDialogSettings& settings) {
    dialog.setOption(QFileDialog::HideNameFilterDetails, true);
    const QStringList filters = nameFilters(settings);
    dialog.setNameFilters(filters);
    // With three filters, a stored index of 0 selects the first and 9 the third. The list must not
    // be empty, since the clamp's upper bound would then lie below its lower one.
    if (!filters.isEmpty())
        dialog.selectNameFilter(
            filters[std::clamp(settings.filterIndex, 1, int(filters.size())) - 1]);
    if (!settings.folder.isEmpty())
        dialog.setDirectory(settings.folder);
    if (!settings.fileName.isEmpty()) {
        const QFileInfo info(settings.fileName);
        // Runs after the remembered folder is set, so a full path overrides it, while a bare name
        // such as "trip.avi" is offered in that folder.
        if (info.isAbsolute())
            dialog.setDirectory(info.absolutePath());
        dialog.selectFile(info.fileName());
    }
}

void remember(const QFileDialog& dialog, FileDialogSettings& settings, const QString& chosen) {
    const int index = filterIndexOf(settings, dialog.selectedNameFilter());
    // An unrecognised filter text gives 0, which is no valid index, so the previous choice is
    // kept.
    if (index > 0)
        settings.filterIndex = index;
    settings.fileName = chosen;
}

} // namespace

void QtDialogs::showError(QWidget* parent, const QString& text) {
    QMessageBox::critical(parent, title(), text, QMessageBox::Ok);
}

void QtDialogs::showMessage(QWidget* parent, const QString& text) {
    QMessageBox box(QMessageBox::NoIcon, title(), text, QMessageBox::Ok, parent);
    box.exec();
}

Answer QtDialogs::askYesNoCancel(QWidget* parent, const QString& text) {
    QMessageBox box(QMessageBox::Question, title(), text,
                    QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, parent);
    box.setEscapeButton(QMessageBox::Cancel);
    switch (box.exec()) {
    case QMessageBox::Yes:
        return Answer::Yes;
    case QMessageBox::No:
        return Answer::No;
    // Cancel, which Esc also triggers, ends here, as would any unexpected result.
    default:
        return Answer::Cancel;
    }
}

bool QtDialogs::offer(QWidget* parent, const QString& text, const QString& action) {
    QMessageBox box(QMessageBox::Warning, title(), text, QMessageBox::Cancel, parent);
    QPushButton* accept = box.addButton(action, QMessageBox::AcceptRole);
    box.setDefaultButton(accept);
    box.setEscapeButton(QMessageBox::Cancel);
    box.exec();
    // The added button has no standard code for exec to return, so the clicked button itself is
    // compared.
    return box.clickedButton() == accept;
}

QStringList QtDialogs::runOpenDialog(QWidget* parent, FileDialogSettings& settings) {
    QFileDialog dialog(parent);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(settings.allowMultiple ? QFileDialog::ExistingFiles
                                              : QFileDialog::ExistingFile);
    prepare(dialog, settings);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    const QStringList files = dialog.selectedFiles();
    // Of several chosen files, only the first is remembered as the name to offer next time.
    remember(dialog, settings, files.first());
    return files;
}

std::optional<QString> QtDialogs::runSaveDialog(QWidget* parent, FileDialogSettings& settings) {
    QFileDialog dialog(parent);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    // Qt asks before overwriting unless told not to, hence the negation.
    dialog.setOption(QFileDialog::DontConfirmOverwrite, !settings.promptOverwrite);
    prepare(dialog, settings);
    const auto updateSuffix = [&dialog, &settings](const QString& filter) {
        dialog.setDefaultSuffix(suffixFor(settings, filterIndexOf(settings, filter)));
    };
    // The signal reports only later changes by the user, so the filter preselected by prepare
    // needs this first call. Without it, a bare name accepted straight away would get no
    // extension.
    updateSuffix(dialog.selectedNameFilter());
    QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog, updateSuffix);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    const QString chosen = dialog.selectedFiles().first();
    remember(dialog, settings, chosen);
    return chosen;
}

std::optional<QString> QtDialogs::runFolderDialog(QWidget* parent, const QString& startFolder) {
    QFileDialog dialog(parent);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    if (!startFolder.isEmpty())
        dialog.setDirectory(startFolder);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return dialog.selectedFiles().first();
}

void QtDialogs::openAddress(const QString& address) {
    // Lenient parsing also accepts an address typed without a scheme.
    QDesktopServices::openUrl(QUrl::fromUserInput(address));
}

} // namespace korvane
