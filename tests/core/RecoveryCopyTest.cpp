#include "project/RecoveryCopy.h"

#include "support/TempDir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include <stdlib.h>
#include <sys/stat.h>

using namespace korvane;
using korvane::test::readAll;
using korvane::test::TempDir;

namespace {

QStringList leftPaths(const std::vector<LeftRecoveryCopy>& left) {
    QStringList paths;
    for (const LeftRecoveryCopy& copy : left)
        paths.append(copy.path());
    return paths;
}

// An environment variable set for as long as this lives.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::optional<QByteArray>& value) : name_(name) {
        if (const char* old = ::getenv(name))
            old_ = QByteArray(old);
        set(value);
    }
    ~ScopedEnv() { set(old_); }

private:
    void set(const std::optional<QByteArray>& value) {
        if (value)
            ::setenv(name_, value->constData(), 1);
        else
            ::unsetenv(name_);
    }
    const char* name_;
    std::optional<QByteArray> old_;
};

TEST(RecoveryCopy, TheFolderFollowsXdgStateHome) {
    const ScopedEnv home("HOME", QByteArray("/home/someone"));
    {
        const ScopedEnv state("XDG_STATE_HOME", QByteArray("/state"));
        EXPECT_EQ(DefaultRecoveryFolder(), QStringLiteral("/state/korvane"));
    }
    for (const std::optional<QByteArray>& unusable :
         {std::optional<QByteArray>(), std::optional<QByteArray>(""),
          std::optional<QByteArray>("relative/state")}) {
        const ScopedEnv state("XDG_STATE_HOME", unusable);
        EXPECT_EQ(DefaultRecoveryFolder(), QStringLiteral("/home/someone/.local/state/korvane"));
    }
}

// Two instances running at once each have their own copy, and neither offers the
// other's; the copy of one that is gone is offered, once, to one instance at a time.
TEST(RecoveryCopy, EachInstanceHasItsOwnCopyAndOnlyCopiesOfGoneOnesAreOffered) {
    TempDir dir;
    const QString folder = dir.file(QStringLiteral("state/korvane"));
    auto first = std::make_unique<RecoveryCopy>(folder);
    auto second = std::make_unique<RecoveryCopy>(folder);
    EXPECT_NE(first->path(), second->path());
    // Private: the copies name the user's files.
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    first->write("first");
    second->write("second");
    first->write("first again");
    EXPECT_EQ(readAll(first->path()), QByteArray("first again"));
    EXPECT_EQ(readAll(second->path()), QByteArray("second"));
    EXPECT_TRUE(FindLeftRecoveryCopies(folder).empty());

    // The first instance ends without cleaning up (a kill, a crash, a signal).
    const QString left = first->path();
    first.reset();
    std::vector<LeftRecoveryCopy> found = FindLeftRecoveryCopies(folder);
    EXPECT_EQ(leftPaths(found), QStringList{left});
    // While one instance holds it, another starting now does not offer it too.
    EXPECT_TRUE(FindLeftRecoveryCopies(folder).empty());
    // A new instance never takes the name of a copy still to be offered.
    RecoveryCopy third(folder);
    EXPECT_NE(third.path(), left);
    third.write("third");
    EXPECT_EQ(readAll(left), QByteArray("first again"));

    found.front().discard();
    EXPECT_FALSE(QFileInfo::exists(left));
    found.clear();
    EXPECT_TRUE(FindLeftRecoveryCopies(folder).empty());

    // A copy removed (saved, given up) is not offered; nor are the temporaries of writes.
    second->remove();
    second.reset();
    EXPECT_TRUE(FindLeftRecoveryCopies(folder).empty());
    for (const QString& name : QDir(folder).entryList(QDir::Files | QDir::Hidden))
        EXPECT_TRUE(name.startsWith(QFileInfo(third.path()).completeBaseName()))
            << name.toStdString();
}

// A copy whose instance is gone and which another one offered but kept (the
// user chose to decide later) is offered again; the newest comes first.
TEST(RecoveryCopy, KeptCopiesAreOfferedAgainNewestFirst) {
    TempDir dir;
    const QString folder = dir.path();
    QStringList written;
    for (int i = 0; i < 2; ++i) {
        RecoveryCopy copy(folder);
        copy.write("copy");
        written.append(copy.path());
        // Older by an hour, so that the order does not hang on the clock's resolution.
        if (i == 0) {
            QFile file(copy.path());
            ASSERT_TRUE(file.open(QIODevice::ReadWrite));
            file.setFileTime(QDateTime::currentDateTime().addSecs(-3600),
                             QFileDevice::FileModificationTime);
        }
    }
    { EXPECT_EQ(leftPaths(FindLeftRecoveryCopies(folder)), (QStringList{written[1], written[0]})); }
    EXPECT_EQ(leftPaths(FindLeftRecoveryCopies(folder)), (QStringList{written[1], written[0]}));
}

} // namespace
