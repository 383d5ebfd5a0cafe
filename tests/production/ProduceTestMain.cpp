#include "ProduceFixtures.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv); // QProcess wants one
    ::testing::InitGoogleTest(&argc, argv);
    // GoogleTest owns the environment; it makes the media files once for all tests.
    ::testing::AddGlobalTestEnvironment(new korvane::test::ProduceMedia);
    return RUN_ALL_TESTS();
}
