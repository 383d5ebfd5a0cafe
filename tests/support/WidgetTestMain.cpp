// Runs GoogleTest inside a QApplication on the offscreen platform.
#include "LocaleSeparators.h"

#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Korvane"));
    QApplication::setQuitOnLastWindowClosed(false);
    korvane::SetCurrentSeparators({u':', u'.'});
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
