#include "app/AboutForm.h"
#include "app/InfoForm.h"
#include "app/LanguageChoice.h"
#include "app/MainForm.h"
#include "app/QuitSignals.h"
#include "player/MpvPlayer.h"
#include "preview/PrevForm.h"
#include "project/DisplayPath.h"
#include "project/FileNames.h"
#include "project/LocaleSeparators.h"
#include "project/RecoveryCopy.h"
#include "ui/QtDialogs.h"

#include <QApplication>
#include <QLocale>

#include <cstdio>

int main(int argc, char* argv[]) {
    using namespace korvane;

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Korvane"));
    QApplication::setOrganizationName(QStringLiteral("Korvane"));
    QApplication::setQuitOnLastWindowClosed(false);
    SetCurrentSeparators(LocaleSeparators::fromLocale(QLocale::system()));
    // QApplication has taken its own options out of argv.
    const StartArguments arguments = ParseStartArguments(argc, argv);
    if (!arguments.error.isEmpty()) {
        std::fprintf(stderr, "korvane: %s\nUsage: korvane [--lang zh|en] [project.kvp]\n",
                     qPrintable(arguments.error));
        return 2;
    }

    QtDialogs dialogs;
    // Chinese unless chosen otherwise, for this run or in the Help menu; Qt's own dialogs
    // and buttons speak the same language. Installed before the windows are made, so
    // that they are laid out for their texts.
    InterfaceLanguage language(DefaultTranslationsFolder());
    const Language wanted =
        arguments.language.value_or(StoredLanguage().value_or(Language::Chinese));
    if (!language.apply(wanted))
        dialogs.showError(nullptr, QStringLiteral("Cannot load the translation %1.")
                                       .arg(DisplayPath(language.translationFile(wanted))));

    // Created hidden, in this order; the preview does not exist yet while the
    // main window sets itself up.
    MainForm frmMain(dialogs);
    PrevForm frmPrev(dialogs, new MpvPlayer);
    frmMain.setPreview(&frmPrev);
    InfoForm dlgInfo;
    frmMain.setInfoDialog(&dlgInfo);
    AboutForm frmAbout(dialogs);
    frmMain.setAboutBox(&frmAbout);
    frmMain.setLanguageChoice(&language);

    // The path is read from the bytes, since Qt's argument list loses those that are
    // not UTF-8.
    if (arguments.projectIndex > 0)
        frmMain.setStartupProject(DecodeFileName(argv[arguments.projectIndex]));

    // Unsaved work is kept for the next start while the program runs.
    frmMain.setRecoveryFolder(DefaultRecoveryFolder());
    // A signal ends the program as File, Exit does, keeping unsaved work in the recovery copy.
    QuitSignals quitSignals([&frmMain] { frmMain.quitOnSignal(); });

    frmMain.show();
    return QApplication::exec();
}
