// Runs GoogleTest inside a QApplication on the offscreen platform.
#include "project/LocaleSeparators.h"

#include <QApplication>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Korvane"));
    QApplication::setOrganizationName(QStringLiteral("Korvane")); // as the program names itself
    QApplication::setQuitOnLastWindowClosed(false);
    korvane::SetCurrentSeparators({u':', u'.'});
    // The windows keep choices in QSettings; tests keep theirs in a folder of
    // their own, so the user's settings are neither read nor written.
    QTemporaryDir settings;
    if (!settings.isValid())
        return 1;
    for (const QSettings::Scope scope : {QSettings::UserScope, QSettings::SystemScope})
        QSettings::setPath(QSettings::NativeFormat, scope, settings.path());
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
