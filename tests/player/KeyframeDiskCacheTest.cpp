// The keyframe lists kept on disk: served only for the very file they were read from,
// never from a damaged or foreign cache file, and bounded in size.

#include "media/KeyframeDiskCache.h"
#include "base/FileNames.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdio>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace korvane {
namespace {

// Far above the few kB a list takes, so in tests using this limit nothing is dropped for lack of
// space.
constexpr qint64 kRoomy = 1024 * 1024;

// Keyframe i is shown at 0.014 + i * step and decoded 0.08 s, two frames, before that: with a step
// of 2.0, keyframe 1 is at 2.014 and 1.934. The first decode time is negative, -0.066, and the
// picture type alternates between a null string and "I", so a stored list has to carry both a sign
// and an absent type.
KeyframeIndex indexOf(int count, double step) {
    KeyframeIndex index;
    index.frameDuration = 0.04;
    index.fromContainerIndex = true;
    for (int i = 0; i < count; ++i)
        index.keyframes.append(
            {0.014 + i * step, i % 2 ? QStringLiteral("I") : QString(), 0.014 + i * step - 0.08});
    return index;
}

// Times are compared exactly, not within a tolerance: a list must come back from disk with the
// very doubles that were stored. The size check comes first because the loop indexes both lists;
// when it fails it leaves only this helper, and the calling test goes on.
void expectSame(const KeyframeIndex& got, const KeyframeIndex& stored) {
    ASSERT_EQ(got.keyframes.size(), stored.keyframes.size());
    for (qsizetype i = 0; i < got.keyframes.size(); ++i) {
        EXPECT_EQ(got.keyframes[i].time, stored.keyframes[i].time);
        EXPECT_EQ(got.keyframes[i].decodeTime, stored.keyframes[i].decodeTime);
        EXPECT_EQ(got.keyframes[i].pictureType, stored.keyframes[i].pictureType);
    }
    EXPECT_EQ(got.frameDuration, stored.frameDuration);
    EXPECT_EQ(got.fromContainerIndex, stored.fromContainerIndex);
}

// Gives the full path when the folder holds exactly one file, and an empty string for none or
// several, so callers must check the result before relying on it.
QString onlyCacheFile(const QString& folder) {
    const QStringList files = QDir(folder).entryList(QDir::Files);
    return files.size() == 1 ? folder + u'/' + files.first() : QString();
}

TEST(KeyframeDiskCache, ServesAListOnlyForTheFileAsItWas) {
    const test::TempDir dir;
    const QString video = dir.write(QStringLiteral("clip.mkv"), QByteArray(1000, 'v'));
    const KeyframeDiskCache cache(dir.file(QStringLiteral("cache")), kRoomy);
    const std::optional<FileIdentity> identity = IdentityOf(video);
    ASSERT_TRUE(identity);
    const KeyframeIndex stored = indexOf(90, 2.0);
    ASSERT_TRUE(cache.store(*identity, stored));
    const std::optional<KeyframeIndex> loaded = cache.load(*identity);
    ASSERT_TRUE(loaded);
    expectSame(*loaded, stored);

    // Each change of the file's identity: its list is not served for it.
    struct Change {
        const char* what;
        // Returns void because the ASSERT macros in the lambdas leave by a plain return; a failure
        // there ends the change, not the test.
        void (*apply)(const QString& video);
    };
    // The changes pile up on the same video: the first takes it from 1000 to 1004 bytes, and the
    // other two keep that size, so size alone cannot tell them apart.
    const Change changes[] = {
        {"grown",
         [](const QString& file) {
             QFile out(file);
             ASSERT_TRUE(out.open(QIODevice::Append));
             ASSERT_EQ(out.write("more"), 4);
         }},
        {"same size, another modification time",
         [](const QString& file) {
             // The first entry is the access time, left as it is; only the second, the
             // modification time, is set.
             const timespec times[2] = {{0, UTIME_OMIT}, {1'000'000'000, 123}};
             ASSERT_EQ(::utimensat(AT_FDCWD, EncodeFileName(file).constData(), times, 0), 0);
         }},
        {"replaced by another file of the same size and time",
         [](const QString& file) {
             struct stat before {};
             ASSERT_EQ(::stat(EncodeFileName(file).constData(), &before), 0);
             const QString other = file + QStringLiteral(".new");
             QFile::copy(file, other);
             // The copy takes over the original's times to the nanosecond. As both files exist
             // until the rename, they have different inode numbers, and path, size and
             // modification time all match afterwards.
             const timespec times[2] = {before.st_atim, before.st_mtim};
             ASSERT_EQ(::utimensat(AT_FDCWD, EncodeFileName(other).constData(), times, 0), 0);
             ASSERT_EQ(
                 ::rename(EncodeFileName(other).constData(), EncodeFileName(file).constData()), 0);
         }},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.what);
        const std::optional<FileIdentity> before = IdentityOf(video);
        ASSERT_TRUE(before);
        // Stored anew in each round under the identity of that moment, so that a miss after the
        // change comes from the change and not from an empty cache.
        ASSERT_TRUE(cache.store(*before, stored));
        change.apply(video);
        const std::optional<FileIdentity> after = IdentityOf(video);
        ASSERT_TRUE(after);
        EXPECT_FALSE(cache.load(*after));
        EXPECT_TRUE(cache.load(*before)); // what was kept is still sound, for what it was
    }

    // Another file is never given this one's list.
    const QString other = dir.write(QStringLiteral("other.mkv"), QByteArray(1000, 'v'));
    // Same size and same bytes as the first video had at the start; the path is different.
    EXPECT_FALSE(cache.load(*IdentityOf(other)));
    EXPECT_FALSE(IdentityOf(dir.file(QStringLiteral("missing.mkv"))));
    EXPECT_FALSE(IdentityOf(dir.path())) << "a folder is not a video";
}

TEST(KeyframeDiskCache, IgnoresADamagedOrForeignCacheFile) {
    const test::TempDir dir;
    const QString video = dir.write(QStringLiteral("clip.mp4"), QByteArray(5000, 'v'));
    const QString folder = dir.file(QStringLiteral("cache"));
    const KeyframeDiskCache cache(folder, kRoomy);
    const FileIdentity identity = *IdentityOf(video);
    const KeyframeIndex stored = indexOf(40, 1.0);
    ASSERT_TRUE(cache.store(identity, stored));
    const QString kept = onlyCacheFile(folder);
    ASSERT_FALSE(kept.isEmpty());
    QFile file(kept);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The intact bytes are kept in memory, and each damage below is made from them and written
    // over the whole file, so the damages do not add up.
    const QByteArray sound = file.readAll();
    file.close();

    struct Damage {
        const char* what;
        QByteArray bytes;
    };
    QByteArray flipped = sound;
    // Flips a single bit in the middle byte, for example 0x41 to 0x51. The length stays right, so
    // only a check of the content can notice it.
    flipped[flipped.size() / 2] = char(flipped[flipped.size() / 2] ^ 0x10);
    const Damage damages[] = {
        {"empty", QByteArray()},
        {"cut short", sound.left(sound.size() - 7)},
        {"one bit changed", flipped},
        {"something else", QByteArray("not a keyframe list at all, but long enough to check")},
        {"longer", sound + "trailing"},
    };
    for (const Damage& damage : damages) {
        SCOPED_TRACE(damage.what);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(file.write(damage.bytes), damage.bytes.size());
        // Closing flushes QFile's buffer; without it the load could see a file that is still
        // empty.
        file.close();
        EXPECT_FALSE(cache.load(identity));
    }
    // Written again, it is served again.
    ASSERT_TRUE(cache.store(identity, stored));
    const std::optional<KeyframeIndex> loaded = cache.load(identity);
    ASSERT_TRUE(loaded);
    expectSame(*loaded, stored);

    // A cache folder that cannot be made: nothing kept, nothing fails.
    const QString blocker = dir.write(QStringLiteral("blocker"), "a file");
    // The parent of this folder is a regular file, so creating the folder fails whatever the
    // user's permissions.
    const KeyframeDiskCache blocked(blocker + QStringLiteral("/cache"), kRoomy);
    EXPECT_FALSE(blocked.store(identity, stored));
    EXPECT_FALSE(blocked.load(identity));
}

TEST(KeyframeDiskCache, KeepsItsFilesWithinItsSizeTheLeastRecentlyUsedGoFirst) {
    const test::TempDir dir;
    const QString folder = dir.file(QStringLiteral("cache"));
    const KeyframeIndex index = indexOf(100, 2.0); // a few kB kept per video
    QList<FileIdentity> videos;
    for (int i = 0; i < 12; ++i)
        videos.append(*IdentityOf(dir.write(QStringLiteral("v%1.mp4").arg(i), "v")));
    // Stored under the roomy limit just to measure what one list takes on disk; the real limit is
    // derived from that size.
    ASSERT_TRUE(KeyframeDiskCache(folder, kRoomy).store(videos[0], index));
    const qint64 each = QFileInfo(onlyCacheFile(folder)).size();
    ASSERT_GT(each, 0);
    // If one file takes 4000 bytes the limit is 18000: four files take 16000 and fit, a fifth
    // would make 20000. The spare half also absorbs small differences in size between files, such
    // as a longer video path.
    const qint64 limit = 4 * each + each / 2; // room for four
    const KeyframeDiskCache cache(folder, limit);

    const auto setUsed = [&](const FileIdentity& video, qint64 seconds) {
        // Modification times order the files; set them apart, not by the clock's step.
        const QStringList files = QDir(folder).entryList(QDir::Files);
        for (const QString& name : files) {
            const QString path = folder + u'/' + name;
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly))
                continue;
            const QByteArray bytes = file.readAll();
            // A cache file is recognised by the video's path among its bytes, so the test does not
            // depend on how the files are named. No path here is part of another: "v1.mp4" does
            // not occur in "v11.mp4".
            if (!bytes.contains(video.path))
                continue;
            const timespec times[2] = {{0, UTIME_OMIT}, {seconds, 0}};
            ::utimensat(AT_FDCWD, EncodeFileName(path).constData(), times, 0);
        }
    };
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(cache.store(videos[i], index));
        // Seconds 1000 to 1003 lie in 1970, so a file written later in the test is newer than all
        // of these.
        setUsed(videos[i], 1000 + i);
    }
    // Video 0, the oldest written, is used again: video 1 is now the least recent.
    ASSERT_TRUE(cache.load(videos[0]));
    // From the oldest, the order is now video 1 (1001), 2 (1002), 3 (1003) and 0 (2000).
    setUsed(videos[0], 2000);
    // The fifth file goes over the limit, and removing one is enough to get back to four.
    ASSERT_TRUE(cache.store(videos[4], index));

    EXPECT_TRUE(cache.load(videos[0]));
    EXPECT_FALSE(cache.load(videos[1]));
    for (int i = 2; i <= 4; ++i)
        EXPECT_TRUE(cache.load(videos[i])) << i;

    // However many are stored, the folder stays within its size.
    for (int i = 5; i < 12; ++i)
        ASSERT_TRUE(cache.store(videos[i], index));
    qint64 total = 0;
    for (const QFileInfo& info : QDir(folder).entryInfoList(QDir::Files))
        total += info.size();
    // These last videos keep the times the clock gave them, which may be very close, so the checks
    // cover the total and the newest file but not which others remain.
    EXPECT_LE(total, limit);
    EXPECT_TRUE(cache.load(videos[11])) << "the newest stays";

    // A list larger than the whole cache may be is not kept at all.
    const KeyframeDiskCache tiny(dir.file(QStringLiteral("tiny")), each / 2);
    tiny.store(videos[0], index);
    EXPECT_FALSE(tiny.load(videos[0]));
    // A folder that was never created also lists as empty, so this holds whether or not the cache
    // made it.
    EXPECT_TRUE(QDir(dir.file(QStringLiteral("tiny"))).entryList(QDir::Files).isEmpty());
}

TEST(KeyframeDiskCache, FolderFollowsTheCacheHome) {
    // The environment belongs to the whole process, so the old values are kept and put back for
    // the tests that follow.
    const QByteArray savedCache = qgetenv("XDG_CACHE_HOME");
    const QByteArray savedHome = qgetenv("HOME");
    qputenv("XDG_CACHE_HOME", "/tmp/kv-cache-home");
    EXPECT_EQ(KeyframeDiskCache::DefaultFolder(),
              QStringLiteral("/tmp/kv-cache-home/korvane/keyframes"));
    // A relative path is passed over, and the folder falls back to .cache under the home folder.
    qputenv("XDG_CACHE_HOME", "relative/not/used");
    qputenv("HOME", "/home/someone");
    EXPECT_EQ(KeyframeDiskCache::DefaultFolder(),
              QStringLiteral("/home/someone/.cache/korvane/keyframes"));
    qunsetenv("XDG_CACHE_HOME");
    qunsetenv("HOME");
    // With neither variable set there is no folder to name, and the result is empty.
    EXPECT_EQ(KeyframeDiskCache::DefaultFolder(), QString());
    qputenv("XDG_CACHE_HOME", savedCache);
    // A null value means the variable was not set at all. The line above has then set it to an
    // empty string, so it is removed again.
    if (savedCache.isNull())
        qunsetenv("XDG_CACHE_HOME");
    qputenv("HOME", savedHome);
}

} // namespace
} // namespace korvane
