#include "MediaFixtures.h"

#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    QApplication app(argc, argv); // the players are widgets
    ::testing::InitGoogleTest(&argc, argv);
    // GoogleTest owns the environment; it makes the media files once for all tests.
    ::testing::AddGlobalTestEnvironment(new korvane::test::MediaFixtures);
    return RUN_ALL_TESTS();
}
