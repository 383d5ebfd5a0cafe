#include "app/AboutForm.h"
#include "app/InfoForm.h"
#include "app/LanguageChoice.h"
#include "app/MainForm.h"
#include "app/QuitSignals.h"
#include "app/StartArguments.h"
#include "base/DisplayPath.h"
#include "base/FileNames.h"
#include "player/MpvPlayer.h"
#include "preview/PrevForm.h"
#include "project/LocaleSeparators.h"
#include "project/RecoveryCopy.h"
#include "ui/QtDialogs.h"

#include <QApplication>
#include <QLocale>

#include <cstdio>

int main(int argc, char* argv[]) {
    using namespace korvane;

    // Before QApplication, which needs a display: help, the version and a mistake in the
    // options are answered without one.
    const StartArguments arguments = ParseStartArguments(argc, argv);
    if (!arguments.error.isEmpty()) {
        std::fprintf(stderr, "korvane: %s\nTry 'korvane --help' for more information.\n",
                     arguments.error.toLocal8Bit().constData());
        return 2;
    }
    if (arguments.action == StartArguments::Action::Help) {
        std::fputs(StartHelp().toLocal8Bit().constData(), stdout);
        return 0;
    }
    if (arguments.action == StartArguments::Action::Version) {
        std::fputs("korvane " KORVANE_VERSION "\n", stdout);
        return 0;
    }
    // QApplication takes its own options out of argv; the project's path is kept as the
    // bytes it was given, since Qt's argument list loses those that are not UTF-8.
    const char* const project = arguments.projectIndex > 0 ? argv[arguments.projectIndex] : nullptr;

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Korvane"));
    QApplication::setOrganizationName(QStringLiteral("Korvane"));
    QApplication::setQuitOnLastWindowClosed(false);
    SetCurrentSeparators(LocaleSeparators::fromLocale(QLocale::system()));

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

    if (project)
        frmMain.setStartupProject(DecodeFileName(project));

    // Unsaved work is kept for the next start while the program runs.
    frmMain.setRecoveryFolder(DefaultRecoveryFolder());
    // A signal ends the program as File, Exit does, keeping unsaved work in the recovery copy.
    QuitSignals quitSignals([&frmMain] { frmMain.quitOnSignal(); });

    frmMain.show();
    return QApplication::exec();
}
