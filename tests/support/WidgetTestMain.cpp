// Runs GoogleTest inside a QApplication on the offscreen platform.
#include "project/LocaleSeparators.h"
#include "support/IsolatedSettings.h"

#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    // Qt reads the platform when QApplication is constructed, so it has to be set before that; a
    // value already in the environment is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Korvane"));
    QApplication::setOrganizationName(QStringLiteral("Korvane")); // as the program names itself
    QApplication::setQuitOnLastWindowClosed(false);
    korvane::SetCurrentSeparators({u':', u'.'});
    // Lives until RUN_ALL_TESTS() has returned, so it covers the whole run.
    const korvane::test::IsolatedSettings settings;
    if (!settings.ok())
        return 1;
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
