#include "app/AboutForm.h"
#include "app/InfoForm.h"
#include "app/MainForm.h"
#include "app/QtTranslations.h"
#include "app/QuitSignals.h"
#include "player/MpvPlayer.h"
#include "preview/PrevForm.h"
#include "project/FileNames.h"
#include "project/LocaleSeparators.h"
#include "ui/QtDialogs.h"

#include <QApplication>
#include <QLocale>

int main(int argc, char* argv[]) {
    using namespace korvane;

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Korvane"));
    QApplication::setOrganizationName(QStringLiteral("Korvane"));
    QApplication::setQuitOnLastWindowClosed(false);
    SetCurrentSeparators(LocaleSeparators::fromLocale(QLocale::system()));
    // The interface is Chinese; Qt's own dialogs and buttons speak it too.
    const QtTranslations qtTexts;

    QtDialogs dialogs;
    // Created hidden, in this order; the preview does not exist yet while the
    // main window sets itself up.
    MainForm frmMain(dialogs);
    PrevForm frmPrev(dialogs, new MpvPlayer);
    frmMain.setPreview(&frmPrev);
    InfoForm dlgInfo;
    frmMain.setInfoDialog(&dlgInfo);
    AboutForm frmAbout(dialogs);
    frmMain.setAboutBox(&frmAbout);

    // QApplication has taken its own options out of argv. The path is read
    // from the bytes, since Qt's argument list loses those that are not UTF-8.
    if (argc > 1)
        frmMain.setStartupProject(DecodeFileName(argv[1]));

    // A signal ends the program as File, Exit does.
    QuitSignals quitSignals([&frmMain] { frmMain.quitProgram(); });

    frmMain.show();
    return QApplication::exec();
}
