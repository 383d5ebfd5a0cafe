#include "base/DisplayPath.h"

#include <gtest/gtest.h>

namespace korvane {
namespace {

TEST(DisplayPath, ShortPathsStayWhole) {
    for (const QString& path : {QString(), QStringLiteral("/a/b.avi"), QString(200, u'x')})
        EXPECT_EQ(DisplayPath(path), path);
}

TEST(DisplayPath, LongPathsKeepHeadAndFileNameAroundAnEllipsis) {
    const QString folder = QStringLiteral("/home/user/") + QString(5000, u'd');
    const QString path = folder + QStringLiteral("/holiday film.avi");
    const QString shown = DisplayPath(path);
    EXPECT_EQ(shown.size(), kDisplayPathLength);
    EXPECT_TRUE(shown.startsWith(QStringLiteral("/home/user/ddd")));
    EXPECT_TRUE(shown.endsWith(QStringLiteral("ddd/holiday film.avi")));
    EXPECT_EQ(shown.count(QChar(0x2026)), 1);

    // A hundred megabytes take no longer than a few.
    const QString huge(100 * 1024 * 1024, u'z');
    EXPECT_EQ(DisplayPath(huge, 40).size(), 40);
}

// Characters outside the basic plane are never cut in half on either side.
TEST(DisplayPath, NeverSplitsASurrogatePair) {
    QString path;
    for (int i = 0; i < 300; ++i)
        path += QString::fromUtf8("\xF0\x9F\x8E\xAC"); // a clapper board, two UTF-16 units
    for (qsizetype max : {10, 11, 12, 13, 200, 201}) {
        SCOPED_TRACE(max);
        const QString shown = DisplayPath(path, max);
        EXPECT_LE(shown.size(), max);
        EXPECT_TRUE(shown.isValidUtf16());
        EXPECT_EQ(QString::fromUtf8(shown.toUtf8()), shown);
    }
}

} // namespace
} // namespace korvane
