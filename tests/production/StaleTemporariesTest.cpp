/*
 * Checks how leftover temporary files are traced to the process that made them and which of them a
 * sweep deletes. The first test feeds names to the two owner parsers and expects a pid or -1. The
 * second fills two folders with files named after an ended, a running and the current process,
 * sweeps once, then compares both the returned paths and what is left on disk. The folders have
 * separate roles: the first argument of the sweep is for segment names, the second for joined
 * ones.
 */
#include "production/StaleTemporaries.h"
#include "base/FileNames.h"
#include "production/TempFile.h"
#include "support/TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace korvane {
namespace {

using testing::UnorderedElementsAre;

TEST(StaleTemporaries, OnlyOurExactNamesCarryAnOwner) {
    struct Case {
        const char* name;
        // The pid each parser must return, with -1 for no owner. No row expects both, so a name
        // accepted by one parser must be refused by the other.
        pid_t segment;
        pid_t joined;
    };
    const Case cases[] = {
        {"kvp123-aZ09xy", 123, -1},
        {".film.kvp123-aZ09xy.avi", -1, 123},
        {".my.film.v2.kvp77-abcdef.mpg", -1, 77},
        {"..kvp5-abcdef.avi", -1, 5}, // an output named ".avi"
        {"kvp-abcdef", -1, -1},       // the old form: whose is unknown
        {".film.kvp-abcdef.avi", -1, -1},
        {"kvp123-abcde", -1, -1},   // five random characters
        {"kvp123-abcdefg", -1, -1}, // seven
        {"kvp123-abc.ef", -1, -1},
        {"kvp0123-abcdef", -1, -1}, // not how a pid is written
        {"kvp0-abcdef", -1, -1},
        {"kvp99999999999-abcdef", -1, -1}, // no such pid
        {"xkvp123-abcdef", -1, -1},
        {".film.kvp123-abcdef.mkv", -1, 123}, // the built-in engine writes Matroska too
        {".film.kvp123-abcdef.wmv", -1, -1},
        {"film.kvp123-abcdef.avi", -1, -1}, // not hidden
        {".film.kvp123-abcdef.avi.part", -1, -1},
        {".kvp123-abcdef.avi", -1, -1}, // no name before the tag
    };
    for (const Case& c : cases) {
        const QString name = QString::fromLatin1(c.name);
        EXPECT_EQ(SegmentTemporaryOwner(name), c.segment) << c.name;
        EXPECT_EQ(JoinedTemporaryOwner(name), c.joined) << c.name;
    }
    // What this process makes carries its own pid.
    const test::TempDir dir;
    const TempFile segment = NewSegmentTempFile(dir.path());
    EXPECT_EQ(SegmentTemporaryOwner(QFileInfo(segment.path()).fileName()), ::getpid());
}

// The pid of a process that has ended.
pid_t DeadPid() {
    // The child leaves through _exit, so it runs none of the test program's exit handlers and
    // flushes no copied output buffers. Waiting for it also reaps it; until then its pid would
    // still exist as a zombie.
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return child;
}

TEST(StaleTemporaries, SweepRemovesOnlyDeadOwnersRegularFiles) {
    const test::TempDir temp;
    const test::TempDir out;
    const QString dead = QString::number(DeadPid());
    // The parent is still running during the test, which gives a live pid other than our own.
    const QString live = QString::number(::getppid());
    const QString own = QString::number(::getpid());

    const auto make = [](const test::TempDir& dir, const QString& name) {
        return dir.write(name, "left over");
    };
    make(temp, QStringLiteral("kvp") + dead + QStringLiteral("-abcdef"));
    make(out, QStringLiteral(".film.kvp") + dead + QStringLiteral("-abcdef.avi"));
    make(out, QStringLiteral(".other.kvp") + dead + QStringLiteral("-XYZ123.mpg"));
    // Kept: live owners, this process, other names, and what is no regular file.
    make(temp, QStringLiteral("kvp") + live + QStringLiteral("-abcdef"));
    make(temp, QStringLiteral("kvp") + own + QStringLiteral("-abcdef"));
    make(out, QStringLiteral(".film.kvp") + live + QStringLiteral("-abcdef.avi"));
    make(temp, QStringLiteral("kvp-abcdef"));
    make(temp, QStringLiteral("kvp") + dead + QStringLiteral("-abcdef.keep"));
    make(out, QStringLiteral("film.avi"));
    make(temp, QStringLiteral(".film.kvp") + dead + QStringLiteral("-abcdef.avi")); // wrong folder
    // "folder" has six letters, as "linked" below does, so both names pass the segment pattern and
    // only the file type can spare them.
    ASSERT_TRUE(QDir().mkdir(temp.file(QStringLiteral("kvp") + dead + QStringLiteral("-folder"))));
    const QString linkTarget = make(out, QStringLiteral("target.avi"));
    ASSERT_EQ(::symlink(EncodeFileName(linkTarget).constData(),
                        EncodeFileName(
                            temp.file(QStringLiteral("kvp") + dead + QStringLiteral("-linked")))
                            .constData()),
              0);

    // The result is matched as full paths in any order, since directory order is not fixed.
    const QStringList removed = SweepStaleTemporaries(temp.path(), out.path());
    EXPECT_THAT(removed,
                UnorderedElementsAre(
                    temp.file(QStringLiteral("kvp") + dead + QStringLiteral("-abcdef")),
                    out.file(QStringLiteral(".film.kvp") + dead + QStringLiteral("-abcdef.avi")),
                    out.file(QStringLiteral(".other.kvp") + dead + QStringLiteral("-XYZ123.mpg"))));
    // Hidden is needed because joined names start with a dot; without it the second folder would
    // count 2 instead of 3.
    const QDir::Filters all = QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot;
    // Seven stay: the live, own, pidless and .keep names, the joined name, the directory and the
    // link.
    EXPECT_EQ(QDir(temp.path()).entryList(all, QDir::Name).size(), 7);
    EXPECT_EQ(QDir(out.path()).entryList(all, QDir::Name).size(), 3);

    // Missing folders are no failure.
    EXPECT_TRUE(SweepStaleTemporaries(temp.file(QStringLiteral("none")), QString()).isEmpty());
}

} // namespace
} // namespace korvane
