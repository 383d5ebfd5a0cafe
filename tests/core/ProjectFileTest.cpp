#include "project/ProjectFile.h"
#include "base/FileNames.h"
#include "project/FieldSplitter.h"
#include "project/OpenProject.h"
#include "project/TimeCode.h"

#include "support/TempDir.h"

#include <QDateTime>
#include <QFile>
#include <QLocale>
#include <QTimeZone>

#include "support/TimeCodeLiteral.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <future>
#include <set>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sys/resource.h>

using namespace korvane;
using korvane::test::TempDir;

namespace {

// Records what reading a project does, in order.
class RecordingTarget : public ProjectTarget {
public:
    void clearProject() override {
        log.push_back("clear");
        playlist.clear();
        segments.clear();
    }
    void appendPlaylistRow(const PlaylistRow& row) override {
        log.push_back("playlist " + row.path.toStdString());
        playlist.append(row);
    }
    void appendSegmentRow(const SegmentRow& row) override {
        log.push_back("segment " + row.path.toStdString());
        segments.append(row);
    }
    void showError(const QString& message) override {
        log.push_back("error " + message.toStdString());
        errors.append(message);
    }
    void setProjectPath(const QString& path) override {
        log.push_back("path");
        projectPath = path;
    }
    void updateListState() override {
        log.push_back("update");
        totalsRows = segments.size();
    }
    std::vector<std::string> log;
    QList<PlaylistRow> playlist;
    QList<SegmentRow> segments;
    QStringList errors;
    QString projectPath;
    qsizetype totalsRows = -1;
};

// Puts a line end after the last line too. Each line is read as a C string up to its NUL, so a
// test that needs a NUL in the content adds it to the result by hand.
QByteArray crlf(std::initializer_list<const char*> lines) {
    QByteArray text;
    for (const char* line : lines)
        text += QByteArray(line) + "\r\n";
    return text;
}

const LocaleSeparators kPoint{u':', u'.'};

class ProjectFileTest : public testing::Test {
protected:
    // The separators are kept outside the fixture and are used when time codes are written and
    // read. Setting them before each test makes 00:00:01.000 readable whatever was set before.
    void SetUp() override { SetCurrentSeparators(kPoint); }

    // Existence is decided by this set, so paths in the file need not exist.
    bool open(const QByteArray& content) {
        // Uses the same file name each time, so a second call in one test replaces the content of
        // the first, and path names the file opened last.
        path = dir.write(QStringLiteral("p.kvp"), content);
        return OpenProject(
            target, path, [this](const QString& p) { return existing.count(p.toStdString()) > 0; });
    }

    TempDir dir;
    QString path;
    RecordingTarget target;
    std::set<std::string> existing{"/v/a.avi", "/v/b c.avi", "/v/d.avi"};
};

TEST_F(ProjectFileTest, WriterProducesExactBytes) {
    const QByteArray bytes =
        BuildProjectFile({{"/v/b c.avi", "640 X 480", "00:01:02.500"_tc}},
                         {{"/v/a.avi", "00:00:01.000"_tc, "00:00:02.500"_tc, "62.5", 0},
                          {"/v/d.avi", "00:00:00.000"_tc, "00:00:03.000"_tc, "3", 2}},
                         QStringLiteral("/p/x.kvp"), QStringLiteral("15/12/2026 10:11:12"));
    EXPECT_EQ(bytes, crlf({"[Project]", "Ident=Korvane Project File", "Version=1.5",
                           "Saved Location=/p/x.kvp", "Saved At=15/12/2026 10:11:12", "[Playlist]",
                           R"("/v/b c.avi">"640 X 480">00:01:02.500)", "[Segments]",
                           R"("/v/a.avi">00:00:01.000>00:00:02.500>62.5>0)",
                           R"("/v/d.avi">00:00:00.000>00:00:03.000>3>2)"}));
}

TEST_F(ProjectFileTest, WriterUsesUtf8WithoutByteOrderMark) {
    const QByteArray bytes = BuildProjectFile({{"/视频/a.avi", "1 X 1", "00:00:01.000"_tc}}, {},
                                              QStringLiteral("/p.kvp"), QStringLiteral("x"));
    EXPECT_TRUE(bytes.startsWith("[Project]\r\n"));
    EXPECT_TRUE(bytes.contains("\"/\xe8\xa7\x86\xe9\xa2\x91/a.avi\""));
}

TEST_F(ProjectFileTest, SavedAtLeavesOutMidnight) {
    const QLocale c(QLocale::C);
    const QDate date(2026, 12, 15);
    // At exactly 00:00:00 the text is the date alone, in the short format of the locale.
    EXPECT_EQ(FormatSavedAt(QDateTime(date, QTime(0, 0, 0)), c),
              c.toString(date, QLocale::ShortFormat));
    const QString withTime = FormatSavedAt(QDateTime(date, QTime(9, 5, 7)), c);
    EXPECT_TRUE(withTime.endsWith(QStringLiteral("09:05:07"))) << withTime.toStdString();
    EXPECT_FALSE(withTime.contains(QStringLiteral("UTC")));
    // The clock follows the locale as well: 21:05:07 becomes 9:05:07 PM without a leading zero,
    // while the C locale above writes 09:05:07. Only the end is compared, as the date in front has
    // its own format.
    const QString us = FormatSavedAt(QDateTime(date, QTime(21, 5, 7)),
                                     QLocale(QLocale::English, QLocale::UnitedStates));
    EXPECT_TRUE(us.endsWith(QStringLiteral("9:05:07 PM"))) << us.toStdString();
}

TEST_F(ProjectFileTest, SplitsLinesAtCrLfCrAndLfAndStopsAtNul) {
    EXPECT_EQ(SplitProjectLines("a\r\nb\rc\nd"), (QStringList{"a", "b", "c", "d"}));
    // A line end closes a line and does not open another: the second one here closes an empty
    // line, and nothing follows it.
    EXPECT_EQ(SplitProjectLines("a\r\n\r\n"), (QStringList{"a", ""}));
    // Only CR followed by LF is one line end. In the reverse order they are two, with an empty
    // line between them.
    EXPECT_EQ(SplitProjectLines("a\n\rb"), (QStringList{"a", "", "b"}));
    // The length is given because a plain C string would stop at the NUL. The line with the NUL
    // keeps what stands before it, b, and everything after it is gone, later lines included.
    EXPECT_EQ(SplitProjectLines(QByteArray("a\r\nb\0c\r\nd", 10)), (QStringList{"a", "b"}));
    EXPECT_EQ(SplitProjectLines(""), QStringList{});
}

TEST_F(ProjectFileTest, ReadsWhatWasWritten) {
    const QList<PlaylistRow> playlist{{"/v/b c.avi", "640 X 480", "00:01:02.500"_tc},
                                      {"/v/a.avi", "320 X 240", "00:00:10.000"_tc}};
    const QList<SegmentRow> segments{
        {"/v/a.avi", "00:00:01.000"_tc, "00:00:02.500"_tc, "10", 0},
        {"/v/b c.avi", "00:00:00.000"_tc, "00:01:02.500"_tc, "62.5", 2}};
    ASSERT_TRUE(
        open(BuildProjectFile(playlist, segments, QStringLiteral("/p.kvp"), QStringLiteral("x"))));
    EXPECT_EQ(target.playlist, playlist);
    EXPECT_EQ(target.segments, segments);
    EXPECT_EQ(target.projectPath, path);
    EXPECT_TRUE(target.errors.isEmpty());
}

TEST_F(ProjectFileTest, HeadersMatchWholeLinesIgnoringCase) {
    ASSERT_TRUE(open(crlf({"[playlist]", R"("/v/a.avi">"1 X 1">00:00:01.000)", "[SEGMENTS]",
                           R"("/v/a.avi">00:00:00.000>00:00:01.000>1>0)"})));
    EXPECT_EQ(target.playlist.size(), 1);
    EXPECT_EQ(target.segments.size(), 1);

    // A blank before a header makes it an ordinary line: here a playlist line
    // with too few fields.
    target = RecordingTarget();
    // Blanks are skipped when a line is split, so this one gives the single field [Segments] where
    // a playlist row needs three. Reading stops there with the first row kept.
    EXPECT_FALSE(open(crlf({"[Playlist]", R"("/v/a.avi">"1 X 1">00:00:01.000)", " [Segments]",
                            R"("/v/a.avi">00:00:00.000>00:00:01.000>1>0)"})));
    EXPECT_EQ(target.playlist.size(), 1);
    EXPECT_TRUE(target.segments.isEmpty());
}

TEST_F(ProjectFileTest, MissingSectionsGiveEmptyLists) {
    ASSERT_TRUE(open(crlf({"[Segments]", R"("/v/a.avi">00:00:00.000>00:00:01.000>1>0)"})));
    EXPECT_TRUE(target.playlist.isEmpty());
    EXPECT_EQ(target.segments.size(), 1);

    target = RecordingTarget();
    // With neither header there is nothing to read as rows, and the file opens as an empty
    // project. Lines outside the two sections are not checked.
    ASSERT_TRUE(open(crlf({"[Project]", "nothing else"})));
    EXPECT_TRUE(target.playlist.isEmpty());
    EXPECT_TRUE(target.segments.isEmpty());
    EXPECT_EQ(target.projectPath, path);
}

TEST_F(ProjectFileTest, SegmentsBeforePlaylistReadsEverythingAfterAsSegments) {
    // The "[Playlist]" line itself is then a segment line with too few fields.
    EXPECT_FALSE(open(crlf({"[Segments]", R"("/v/a.avi">00:00:00.000>00:00:01.000>1>0)",
                            "[Playlist]", R"("/v/d.avi">"1 X 1">00:00:01.000)"})));
    // Once the segments have begun, no later header is looked for. The last line is not reached,
    // because reading stops at the [Playlist] line.
    EXPECT_TRUE(target.playlist.isEmpty());
    EXPECT_EQ(target.segments.size(), 1);
    EXPECT_EQ(target.errors, QStringList{kCorruptedProjectFile});
}

TEST_F(ProjectFileTest, MissingSourceFilesAreReportedAndSkipped) {
    // A missing source file is no damage: the open succeeds, reading goes on with the next line
    // and the path is set. The file is named in both sections and so reported twice, each time
    // with the list it was meant for.
    ASSERT_TRUE(
        open(crlf({"[Playlist]", R"("/v/a.avi">"1 X 1">00:00:01.000)",
                   R"("/v/gone.avi">"1 X 1">00:00:01.000)", R"("/v/d.avi">"1 X 1">00:00:01.000)",
                   "[Segments]", R"("/v/gone.avi">00:00:00.000>00:00:01.000>1>0)"})));
    EXPECT_EQ(target.playlist.size(), 2);
    EXPECT_TRUE(target.segments.isEmpty());
    EXPECT_EQ(target.errors, (QStringList{"Can't add file /v/gone.avi to playlist",
                                          "Can't add file /v/gone.avi to segments"}));
    EXPECT_EQ(target.projectPath, path);
}

TEST_F(ProjectFileTest, DamagedLinesStopReadingKeepRowsUntitledAndRefresh) {
    struct Case {
        const char* name;
        QByteArray content;
        // The rows read before the damaged line, which stay in the lists. In the first case the
        // blank line stands between two good rows, so only the first counts: 1 and 0. In the third
        // the second segment has four fields instead of five, which leaves one segment.
        qsizetype playlistRows, segmentRows;
    };
    const Case cases[] = {
        {"empty playlist line",
         crlf({"[Playlist]", R"("/v/a.avi">"1 X 1">00:00:01.000)", "",
               R"("/v/d.avi">"1 X 1">00:00:01.000)"}),
         1, 0},
        {"too few playlist fields", crlf({"[Playlist]", R"("/v/a.avi">"1 X 1")"}), 0, 0},
        {"too few segment fields",
         crlf({"[Segments]", R"("/v/a.avi">00:00:00.000>00:00:01.000>1>0)",
               R"("/v/a.avi">00:00:00.000>00:00:01.000>1)"}),
         0, 1},
        {"image index not an integer",
         crlf({"[Segments]", R"("/v/a.avi">00:00:00.000>00:00:01.000>1>x)"}), 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        target = RecordingTarget();
        // Starts with a path, so that an empty one afterwards shows that it was reset and not
        // merely never set.
        target.projectPath = QStringLiteral("previous");
        EXPECT_FALSE(open(c.content));
        EXPECT_EQ(target.playlist.size(), c.playlistRows);
        EXPECT_EQ(target.segments.size(), c.segmentRows);
        EXPECT_EQ(target.errors.last(), kCorruptedProjectFile);
        // The lists no longer hold the previous project: a Save must ask for a name.
        EXPECT_TRUE(target.projectPath.isEmpty());
        // The lists were brought up to date with the rows that stayed.
        EXPECT_EQ(target.log.back(), "update");
        EXPECT_EQ(target.totalsRows, c.segmentRows);
    }
}

// A time that is no time code stops the reading at its line, and the box says
// which line and field hold it; the rows before it stay, as for other damage.
TEST_F(ProjectFileTest, BadTimeIsReportedWithItsLineAndField) {
    struct Case {
        const char* name;
        QByteArray content;
        qsizetype playlistRows, segmentRows;
        int line, field;
        const char* text;
    };
    const Case cases[] = {
        {"playlist length",
         crlf({"[Playlist]", R"("/v/a.avi">"1 X 1">00:00:01.000)", R"("/v/d.avi">"1 X 1">1:2)"}), 1,
         0, 3, 3, "1:2"},
        {"segment start",
         crlf({"[Playlist]", "[Segments]", R"("/v/a.avi">00:00:00.000>00:00:01.000>1>0)",
               R"("/v/a.avi">00:0x:00.000>00:00:01.000>1>0)"}),
         0, 1, 4, 2, "00:0x:00.000"},
        {"segment duration", crlf({"[Segments]", R"("/v/a.avi">00:00:00.000>1:2>1>0)"}), 0, 0, 2, 3,
         "1:2"},
        {"duration beyond any file",
         crlf({"[Segments]", R"("/v/a.avi">00:00:00.000>999999999999999:00:00.000>1>0)"}), 0, 0, 2,
         3, "999999999999999:00:00.000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        target = RecordingTarget();
        target.projectPath = QStringLiteral("previous");
        EXPECT_FALSE(open(c.content));
        EXPECT_EQ(target.playlist.size(), c.playlistRows);
        EXPECT_EQ(target.segments.size(), c.segmentRows);
        ASSERT_EQ(target.errors.size(), 1);
        // No translation is loaded here: the program's own (Chinese) text.
        const QString& error = target.errors[0];
        EXPECT_TRUE(error.startsWith(kCorruptedProjectFile + QStringLiteral(". ")));
        EXPECT_TRUE(error.contains(QStringLiteral("第 %1 行第 %2 个字段").arg(c.line).arg(c.field)))
            << error.toStdString();
        EXPECT_TRUE(error.contains(u'“' + QString::fromUtf8(c.text) + u'”')) << error.toStdString();
        EXPECT_TRUE(target.projectPath.isEmpty());
        EXPECT_EQ(target.log.back(), "update");
    }
}

// Time codes are kept as the file wrote them: a project read and saved again is
// the same bytes, whatever form the times take and whatever locale reads it.
TEST_F(ProjectFileTest, OddTimeCodesSurviveReadAndSave) {
    SetCurrentSeparators(kPoint);
    const QByteArray written =
        crlf({"[Project]", "Ident=Korvane Project File", "Version=1.5", "Saved Location=/p.kvp",
              "Saved At=x", "[Playlist]", R"("/v/a.avi">"1 X 1">123:04:05.678)",
              R"("/v/b c.avi">"1 X 1">00:00:05,500)", "[Segments]",
              // 59.9996 s as the formatter writes it, and a comma locale's text.
              R"("/v/a.avi">00:00:60.000>00:59:60.000>443045.678>0)",
              R"("/v/b c.avi">00:00:01,250>00:00:04,250>5,5>1)",
              // Any separators, and characters after the twelfth, are kept too.
              R"("/v/d.avi">01x02y03z456>00:00:01.000tail>9>0)",
              R"("/v/a.avi">100:00:00.000>00:00:00.000>443045.678>0)"});
    ASSERT_TRUE(open(written));
    ASSERT_EQ(target.segments.size(), 4);
    EXPECT_EQ(target.playlist[0].length.time(), FileTime::fromMilliseconds(443045678));
    EXPECT_EQ(target.segments[0].start.time(), FileTime::fromMilliseconds(60000));
    EXPECT_EQ(target.segments[0].duration.time(), FileTime::fromMilliseconds(3600000));
    EXPECT_EQ(target.segments[1].start.time(), FileTime::fromMilliseconds(1250));
    EXPECT_EQ(target.segments[2].start.time(), FileTime::fromMilliseconds(3723456));
    EXPECT_EQ(target.segments[2].duration.time(), FileTime::fromMilliseconds(1000));
    EXPECT_EQ(target.segments[3].start.time(), FileTime::fromMilliseconds(360000000));
    EXPECT_EQ(BuildProjectFile(target.playlist, target.segments, QStringLiteral("/p.kvp"),
                               QStringLiteral("x")),
              written);
    // Read under a comma locale, the bytes still do not change.
    SetCurrentSeparators(LocaleSeparators{u':', u','});
    target = RecordingTarget();
    ASSERT_TRUE(open(written));
    EXPECT_EQ(target.segments[1].duration.time(), FileTime::fromMilliseconds(4250));
    EXPECT_EQ(BuildProjectFile(target.playlist, target.segments, QStringLiteral("/p.kvp"),
                               QStringLiteral("x")),
              written);
}

TEST_F(ProjectFileTest, UnreadableFileChangesNothing) {
    const bool opened = OpenProject(target, dir.file(QStringLiteral("none.kvp")));
    EXPECT_FALSE(opened);
    // The log has no clear in it: the file is read before anything is touched, so the lists of the
    // project already open survive a file that cannot be read.
    EXPECT_EQ(target.log, (std::vector<std::string>{"error Corrupted project file"}));
    // A folder cannot be read as a project either.
    target = RecordingTarget();
    EXPECT_FALSE(OpenProject(target, dir.path()));
    EXPECT_EQ(target.log, (std::vector<std::string>{"error Corrupted project file"}));
}

// Files that would block the open or never end are refused at once as damaged
// projects; a file is read only up to its first NUL and up to 256 MiB.
TEST_F(ProjectFileTest, HostileFilesAreRefusedWithoutBlockingOrGrowing) {
    const QByteArray fifo = EncodeFileName(dir.file(QStringLiteral("pipe.kvp")));
    ASSERT_EQ(::mkfifo(fifo.constData(), 0600), 0);
    const QByteArray zero = EncodeFileName(dir.file(QStringLiteral("zero.kvp")));
    ASSERT_EQ(::symlink("/dev/zero", zero.constData()), 0);
    // Sparse: one byte over the limit costs no disk.
    const QByteArray huge = EncodeFileName(dir.file(QStringLiteral("huge.kvp")));
    const int fd = ::open(huge.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    // The length is set without writing, which leaves a hole that reads as NULs.
    ASSERT_EQ(::ftruncate(fd, kMaxProjectFileSize + 1), 0);
    ::close(fd);

    for (const QByteArray& path : {fifo, zero, huge}) {
        // The open runs in a thread of its own, so that the test can notice when it hangs. The
        // path is copied and the target is local to the thread, so nothing is shared with the
        // test.
        auto opened = std::async(std::launch::async, [path] {
            RecordingTarget target;
            const bool ok = OpenProject(target, DecodeFileName(path));
            return std::make_pair(ok, target.log);
        });
        if (opened.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
            // Let a blocked open go on, so the test can end.
            ::close(::open(fifo.constData(), O_RDWR | O_NONBLOCK));
            // FAIL() leaves the test, and the destructor of a future from std::async waits for its
            // task. The blocked open has to be let go first: opening the FIFO for reading and
            // writing does not wait on Linux and gives the reader its other end.
            opened.wait();
            FAIL() << path.toStdString() << " blocked";
        }
        const auto [ok, log] = opened.get();
        EXPECT_FALSE(ok) << path.toStdString();
        EXPECT_EQ(log, (std::vector<std::string>{"error Corrupted project file"}))
            << path.toStdString();
    }

    // Exactly at the limit is still read; after a NUL nothing more is.
    QByteArray text = crlf({"[Segments]", R"("/v/a.avi">00:00:00.000>00:00:01.000>1>0)"});
    // Added as a character; the string "\0" would add nothing. The mebibyte behind it must not
    // show up in the result.
    text += '\0';
    text += QByteArray(1 << 20, 'x');
    const QString nul = dir.write(QStringLiteral("nul.kvp"), text);
    EXPECT_EQ(ReadProjectFile(nul), text.left(text.indexOf('\0')));
    const int limitFd = ::open(huge.constData(), O_WRONLY | O_CLOEXEC);
    // One byte shorter than before, the file is exactly as long as the limit, which still counts
    // as allowed.
    ASSERT_EQ(::ftruncate(limitFd, kMaxProjectFileSize), 0);
    ::close(limitFd);
    EXPECT_EQ(ReadProjectFile(DecodeFileName(huge)).size(), 0); // all NULs: empty text
}

// File names that are not UTF-8 go through saving and opening unchanged, and
// the project file itself may have such a name; UTF-8 names are written as
// they are.
TEST_F(ProjectFileTest, FileNameBytesSurviveTheRoundTrip) {
    const QByteArray folder = EncodeFileName(dir.path());
    const QByteArray sourceBytes = folder + "/caf\xe9 \xff\xfe.avi";
    ASSERT_EQ(::close(::open(sourceBytes.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600)), 0);
    const QString source = DecodeFileName(sourceBytes);
    const QString utf8 = dir.touch(QStringLiteral("vidéo 视频.avi"));

    const QList<PlaylistRow> playlist{{source, "1 X 1", "00:00:01.000"_tc},
                                      {utf8, "1 X 1", "00:00:02.000"_tc}};
    const QList<SegmentRow> segments{{source, "00:00:00.000"_tc, "00:00:01.000"_tc, "1", 0}};
    const QString project = DecodeFileName(folder + "/proj\xe9"
                                                    "ct.kvp");
    const QByteArray content = BuildProjectFile(playlist, segments, project, QStringLiteral("x"));
    EXPECT_TRUE(content.contains(utf8.toUtf8()));
    EXPECT_TRUE(QString::fromUtf8(content).toUtf8() == content) << "not UTF-8";
    WriteProjectFile(project, content);

    struct stat info {};
    ASSERT_EQ(::stat((folder + "/proj\xe9"
                               "ct.kvp")
                         .constData(),
                     &info),
              0);
    RecordingTarget reader;
    ASSERT_TRUE(OpenProject(reader, project)); // real existence checks
    EXPECT_TRUE(reader.errors.isEmpty()) << reader.errors.join(u'|').toStdString();
    EXPECT_EQ(reader.playlist, playlist);
    EXPECT_EQ(reader.segments, segments);
    ASSERT_EQ(reader.segments.size(), 1);
    EXPECT_EQ(EncodeFileName(reader.segments[0].path), sourceBytes);
}

// Whatever length the writer puts down, the reader takes back: 100 hours and
// more have a longer hours field.
TEST_F(ProjectFileTest, LongLengthsReadBack) {
    const QString length = FormatTimeCode(362439.5);
    ASSERT_EQ(length, QStringLiteral("100:40:39.500"));
    const QList<PlaylistRow> playlist{{"/v/a.avi", "1 X 1", TimeCode::read(length)}};
    const QList<SegmentRow> segments{WholeFileSegment(playlist[0])};
    ASSERT_TRUE(
        open(BuildProjectFile(playlist, segments, QStringLiteral("/p.kvp"), QStringLiteral("x"))));
    EXPECT_TRUE(target.errors.isEmpty());
    EXPECT_EQ(target.segments, segments);
    EXPECT_EQ(target.segments[0].sourceLength, QStringLiteral("362439.5"));
}

TEST_F(ProjectFileTest, OrderOfStepsPerLine) {
    ASSERT_TRUE(open(crlf({"[Playlist]", R"("/v/a.avi">"1 X 1">00:00:01.000)", "[Segments]",
                           R"("/v/gone.avi">00:00:00.000>00:00:01.000>1>0)",
                           R"("/v/d.avi">00:00:00.000>00:00:01.000>1>3)"})));
    // Rows and errors arrive in the order of the lines, as they are read. The path comes after the
    // last row, and the update last, so a failure in the totals finds the project already set.
    EXPECT_EQ(target.log, (std::vector<std::string>{"clear", "playlist /v/a.avi",
                                                    "error Can't add file /v/gone.avi to segments",
                                                    "segment /v/d.avi", "path", "update"}));
    EXPECT_EQ(target.segments[0].imageIndex, 3);
}

TEST_F(ProjectFileTest, IsExistingFileRejectsFoldersAndMissingPaths) {
    EXPECT_TRUE(IsExistingFile(dir.touch(QStringLiteral("x.avi"))));
    EXPECT_FALSE(IsExistingFile(dir.path()));
    EXPECT_FALSE(IsExistingFile(dir.file(QStringLiteral("none.avi"))));
    EXPECT_FALSE(IsExistingFile(QString()));
}

TEST_F(ProjectFileTest, FailedWriteKeepsThePreviousFile) {
    const QString target = dir.write(QStringLiteral("keep.kvp"), "old content");
    // A file-size limit makes the write fail part-way, also for root.
    struct rlimit saved {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // By default SIGXFSZ ends the process. With the signal ignored, a write beyond the limit fails
    // with an error code instead, which WriteProjectFile can turn into its exception.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit tiny = saved;
    // Only the soft limit is lowered. The hard one stays, so the old value can be set again
    // without special rights.
    tiny.rlim_cur = 4;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tiny), 0);
    EXPECT_THROW(WriteProjectFile(target, QByteArray(64 * 1024, 'x')), ProjectFileError);
    // Limit and signal handler belong to the whole process and must be put back before anything
    // else writes a file. The check above is an EXPECT, which goes on after a failure, so these
    // lines are reached then too.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);

    EXPECT_EQ(korvane::test::readAll(target), QByteArray("old content"));
    // Nothing else is listed in the folder, so the failed write leaves no partial file beside the
    // old one.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"keep.kvp"});

    // A path in a missing folder fails with a message naming it.
    try {
        WriteProjectFile(dir.file(QStringLiteral("no/such/folder/p.kvp")), "x");
        FAIL() << "no error";
    } catch (const ProjectFileError& error) {
        EXPECT_NE(std::string(error.what()).find("no/such/folder/p.kvp"), std::string::npos);
    }
}

// Every name a file can have on Linux except those with a line break reads back
// as written: quotes at either end, in the middle and doubled, the separator,
// blanks at the ends.
TEST_F(ProjectFileTest, NamesWithQuotesAndSeparatorsReadBackAsWritten) {
    const QStringList names{QStringLiteral("/v/\"start.avi"),
                            QStringLiteral("/v/mid\"dle.avi"),
                            QStringLiteral("/v/end.avi\""),
                            QStringLiteral("/v/say \"\"hi\"\".avi"),
                            QStringLiteral("/v/\""),
                            QStringLiteral("/v/a>b\">\"c.avi"),
                            QStringLiteral("/v/ blanks .avi "),
                            QStringLiteral("/v/tab\there.avi")};
    QList<PlaylistRow> playlist;
    QList<SegmentRow> segments;
    for (const QString& name : names) {
        existing.insert(name.toStdString());
        playlist.append({name, "1 X 1", "00:00:01.000"_tc});
        segments.append({name, "00:00:00.000"_tc, "00:00:01.000"_tc, "1", 0});
    }
    const QByteArray bytes =
        BuildProjectFile(playlist, segments, QStringLiteral("/p/\"x\".kvp"), QStringLiteral("now"));
    // The line of a quote doubled in the name holds it four times.
    EXPECT_TRUE(bytes.contains(R"("/v/say """"hi"""".avi">"1 X 1">00:00:01.000)"));
    ASSERT_TRUE(open(bytes));
    EXPECT_EQ(target.errors, QStringList());
    EXPECT_EQ(target.playlist, playlist);
    EXPECT_EQ(target.segments, segments);
}

TEST_F(ProjectFileTest, NamesWithLineBreaksAreNeverWritten) {
    for (const QString& name :
         {QStringLiteral("/v/two\nlines.avi"), QStringLiteral("/v/carriage\rreturn.avi")}) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_FALSE(IsStorableFileName(name));
        try {
            BuildProjectFile({}, {{name, "00:00:00.000"_tc, "00:00:01.000"_tc, "1", 0}}, "/p.kvp",
                             "x");
            FAIL() << "written";
        } catch (const ProjectFileError& error) {
            // Named with its line break shown, so that the message reads as one line.
            EXPECT_TRUE(QString::fromStdString(error.what()).contains(ShowLineBreaks(name)));
        }
        EXPECT_THROW(BuildProjectFile({{name, "1 X 1", "00:00:01.000"_tc}}, {}, "/p.kvp", "x"),
                     ProjectFileError);
    }
    EXPECT_TRUE(IsStorableFileName(QStringLiteral("/v/a>\"b\" c.avi")));
}

// Rows of files that are gone can be kept, each reported, with no box per row.
TEST_F(ProjectFileTest, RowsOfMissingFilesCanBeKept) {
    struct KeepingTarget : RecordingTarget {
        bool keepsRowsOfMissingFiles() const override { return true; }
        void sourceFileMissing(const QString& path) override { missing.append(path); }
        QStringList missing;
    } keeping;
    path = dir.write(QStringLiteral("p.kvp"),
                     crlf({"[Playlist]", R"("/v/a.avi">"1 X 1">00:00:01.000)",
                           R"("/gone/x.avi">"1 X 1">00:00:01.000)", "[Segments]",
                           R"("/gone/x.avi">00:00:00.000>00:00:01.000>1>0)",
                           R"("/gone/y.avi">00:00:01.000>00:00:02.000>3>0)"}));
    ASSERT_TRUE(OpenProject(
        keeping, path, [this](const QString& p) { return existing.count(p.toStdString()) > 0; }));
    EXPECT_EQ(keeping.errors, QStringList());
    EXPECT_EQ(keeping.missing, (QStringList{"/gone/x.avi", "/gone/x.avi", "/gone/y.avi"}));
    EXPECT_EQ(keeping.playlist.size(), 2);
    ASSERT_EQ(keeping.segments.size(), 2);
    EXPECT_EQ(keeping.segments[1],
              (SegmentRow{"/gone/y.avi", "00:00:01.000"_tc, "00:00:02.000"_tc, "3", 0}));
    EXPECT_EQ(keeping.projectPath, path);
}

// Segment names: a sixth, quoted field, written only for a named segment. Names hold the
// separator, quotes, blanks and Chinese text and come back as written; line breaks would
// break the line, so they become spaces.
TEST_F(ProjectFileTest, SegmentNamesSurviveTheFile) {
    struct Case {
        QString name;
        const char* field; // as written, after the fifth field's ">"
        QString readBack;
    };
    const Case cases[] = {
        {QStringLiteral("Opening"), R"("Opening")", QStringLiteral("Opening")},
        {QStringLiteral("a > b \"c\""), R"("a > b ""c""")", QStringLiteral("a > b \"c\"")},
        {QStringLiteral("第一幕：开场"),
         "\"\xe7\xac\xac\xe4\xb8\x80\xe5\xb9\x95\xef\xbc\x9a"
         "\xe5\xbc\x80\xe5\x9c\xba\"",
         QStringLiteral("第一幕：开场")},
        {QStringLiteral("\"\""), R"("""""")", QStringLiteral("\"\"")},
        {QStringLiteral("  two\r\nlines\t"), R"("two  lines")", QStringLiteral("two  lines")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        const QList<SegmentRow> segments{
            {"/v/a.avi", "00:00:01.000"_tc, "00:00:02.500"_tc, "10", 0, c.name},
            {"/v/d.avi", "00:00:00.000"_tc, "00:00:03.000"_tc, "3", 0}};
        const QByteArray bytes = BuildProjectFile({}, segments, "/p.kvp", "x");
        EXPECT_TRUE(bytes.contains(QByteArray(R"("/v/a.avi">00:00:01.000>00:00:02.500>10>0>)") +
                                   c.field + "\r\n"));
        // The unnamed segment's line is what it always was.
        EXPECT_TRUE(bytes.endsWith("\r\n"
                                   R"("/v/d.avi">00:00:00.000>00:00:03.000>3>0)"
                                   "\r\n"));

        target = RecordingTarget();
        ASSERT_TRUE(open(bytes));
        ASSERT_EQ(target.segments.size(), 2);
        EXPECT_EQ(target.segments[0].name, c.readBack);
        EXPECT_EQ(target.segments[1].name, QString());
        // Read and written again: the same bytes.
        EXPECT_EQ(BuildProjectFile({}, target.segments, "/p.kvp", "x"), bytes);
    }
}

// A file of five fields (no names) opens, and is written back byte for byte; a reader that
// knows five fields sees a named segment's line as before, the name after them.
TEST_F(ProjectFileTest, NamesAndFiveFieldReadersGetAlong) {
    const QByteArray older =
        crlf({"[Project]", "Ident=Korvane Project File", "Version=1.5", "Saved Location=/p.kvp",
              "Saved At=x", "[Playlist]", R"("/v/a.avi">"1 X 1">00:00:10.000)", "[Segments]",
              R"("/v/a.avi">00:00:01.000>00:00:02.500>10>0)",
              R"("/v/b c.avi">00:00:00.000>00:00:03.000>3>2)"});
    ASSERT_TRUE(open(older));
    ASSERT_EQ(target.segments.size(), 2);
    EXPECT_EQ(target.segments[1].name, QString());
    EXPECT_EQ(BuildProjectFile(target.playlist, target.segments, "/p.kvp", "x"), older);

    SegmentRow named = target.segments[1];
    named.name = QStringLiteral("b>\"1\"");
    const QStringList before = SplitFields(FormatSegmentLine(target.segments[1]));
    const QStringList after = SplitFields(FormatSegmentLine(named));
    ASSERT_EQ(after.size(), kSegmentFields + 1);
    EXPECT_EQ(after.first(kSegmentFields), before);
    EXPECT_EQ(after[kSegmentNameField], named.name);

    // Fields after the name, from a later version, are skipped as before.
    target = RecordingTarget();
    ASSERT_TRUE(
        open(crlf({"[Segments]", R"("/v/a.avi">00:00:01.000>00:00:02.500>10>0>"n">later>"x")"})));
    ASSERT_EQ(target.segments.size(), 1);
    EXPECT_EQ(target.segments[0].name, QStringLiteral("n"));
}

} // namespace
