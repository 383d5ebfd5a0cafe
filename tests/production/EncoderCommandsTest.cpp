// The encoder's argument vectors, the output naming rules and the temporary
// segment files: everything of production that runs no encoder.
#include "ProduceTestSupport.h"
#include "QtPrinters.h"
#include "production/Production.h"
#include "production/TempFile.h"
#include "production/mencoder/MEncoderCut.h"
#include "project/TimeCode.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>
#include <stdexcept>
#include <string>
#include <utility>

#include <sys/stat.h>

namespace korvane {
namespace {

using test::CurrentDirectory;
using test::Separators;
using testing::Contains;
using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::HasSubstr;

const QString kEncoder = QStringLiteral("/opt/enc/mencoder");
// SegmentCommand and JoinCommand are both expected to carry these stream-copy arguments followed
// by kQuiet. A segment has -mc 0 between the two, while in a join kQuiet follows at once, so the
// lists stay separate constants.
const QStringList kTail = {QStringLiteral("-ovc"), QStringLiteral("copy"), QStringLiteral("-oac"),
                           QStringLiteral("copy")};
const QStringList kQuiet = {QStringLiteral("-msglevel"), QStringLiteral("all=-1:statusline=5")};

TEST(SegmentCommand, IsTheWholeArgumentVector) {
    // The braces hold source, start and duration. The 5000 ms start becomes the clock time
    // 00:00:05.000 after -ss, while the 2000 ms duration becomes plain seconds, 2, after -endpos.
    // That value is the length of the cut, not its end, which would be 7.
    const CommandLine command =
        SegmentCommand(kEncoder,
                       {QStringLiteral("/videos/a b.avi"), FileTime::fromMilliseconds(5000),
                        FileTime::fromMilliseconds(2000)},
                       QStringLiteral("/tmp/with space/kvpAb12Cd"));
    EXPECT_EQ(command.program, kEncoder);
    // Each path with a space is expected as one unquoted element, because the arguments form a
    // list and not a shell line. ElementsAreArray also compares order and length, so an added,
    // dropped or moved argument fails here.
    const QStringList expected = QStringList{QStringLiteral("-noconfig"),
                                             QStringLiteral("all"),
                                             QStringLiteral("/videos/a b.avi"),
                                             QStringLiteral("-ss"),
                                             QStringLiteral("00:00:05.000"),
                                             QStringLiteral("-endpos"),
                                             QStringLiteral("2"),
                                             QStringLiteral("-o"),
                                             QStringLiteral("/tmp/with space/kvpAb12Cd")} +
                                 kTail + QStringList{QStringLiteral("-mc"), QStringLiteral("0")} +
                                 kQuiet;
    EXPECT_THAT(command.arguments, ElementsAreArray(expected));
}

// A cut of an MPEG program stream is written as Matroska, read with libavformat's demuxer.
TEST(SegmentCommand, ProgramStreamCutsAreWrittenAsMatroska) {
    // This overload takes a prepared cut instead of a start and duration, with the times as
    // seconds in floating point.
    MEncoderCut cut;
    cut.seek = 2.5;
    cut.libavformatEndpos = 4.25;
    cut.matroskaPart = true;
    const CommandLine command = SegmentCommand(kEncoder, QStringLiteral("/videos/a.mpg"), cut,
                                               QStringLiteral("/tmp/kvp1"), true);
    const QStringList arguments = command.arguments;
    // Stops the test if the list is too short, since the start position passed to mid() below
    // would otherwise be negative.
    ASSERT_GE(arguments.size(), 6);
    EXPECT_THAT(arguments.mid(arguments.size() - 6),
                ElementsAre(QStringLiteral("-demuxer"), QStringLiteral("lavf"),
                            QStringLiteral("-of"), QStringLiteral("lavf"),
                            QStringLiteral("-lavfopts"), QStringLiteral("format=matroska")));
    // 4.25 occurs in no other input, so finding it shows that libavformatEndpos reached the
    // command. Its position in the list is not checked.
    EXPECT_THAT(arguments, Contains(QStringLiteral("4.25")));
}

// One row of the SegmentTimes suite: start and duration are text as typed with the row's
// separators, and ss and endpos are the exact strings expected in the command. The name also
// becomes part of the test's name, so it must be unique and use only letters, digits and
// underscores.
struct TimeCase {
    const char* name;
    LocaleSeparators locale;
    const char* start;
    const char* duration;
    const char* ss;     // what follows -ss
    const char* endpos; // what follows -endpos
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// TimeCase. Without it a failing row would be printed as the raw bytes of the struct.
void PrintTo(const TimeCase& c, std::ostream* out) {
    *out << c.name;
}

class SegmentTimes : public testing::TestWithParam<TimeCase> {};

// The encoder reads only ':' and '.', so the user's separators never reach it.
TEST_P(SegmentTimes, AreWrittenForTheEncoder) {
    const TimeCase& c = GetParam();
    // Has to come before the TimeCode::read calls: they are given only the text, so the separators
    // must already be in place when they parse it.
    const Separators locale(c.locale);
    const CommandLine command = SegmentCommand(
        kEncoder,
        {QStringLiteral("/v/a.avi"), TimeCode::read(QString::fromUtf8(c.start)).time(),
         TimeCode::read(QString::fromUtf8(c.duration)).time()},
        QStringLiteral("/tmp/kvp1"));
    const qsizetype ss = command.arguments.indexOf(QStringLiteral("-ss"));
    const qsizetype endpos = command.arguments.indexOf(QStringLiteral("-endpos"));
    // indexOf gives -1 for a missing option, and -1 + 1 would make the checks below read argument
    // 0 as if it were the time. These assertions stop the test first.
    ASSERT_GE(ss, 0);
    ASSERT_GE(endpos, 0);
    EXPECT_EQ(command.arguments.value(ss + 1), QString::fromUtf8(c.ss));
    EXPECT_EQ(command.arguments.value(endpos + 1), QString::fromUtf8(c.endpos));
}

// Fields above 59 are carried over: 00:00:75.000 is 75 s and comes out as 00:01:15.000, and 61
// minutes become 01:01. Durations turn into seconds without trailing zeros, so 00:01:30.000 gives
// 90 and 00:00:00.040 gives 0.04. In the last row the dot separates the fields and the comma the
// decimals, so 00.00.01,750 must give 1.75.
INSTANTIATE_TEST_SUITE_P(
    Cases, SegmentTimes,
    testing::Values(
        TimeCase{
            "as_written", {u':', u'.'}, "01:02:03.456", "00:00:12.500", "01:02:03.456", "12.5"},
        TimeCase{"seconds_field_over_59",
                 {u':', u'.'},
                 "00:00:75.000",
                 "00:01:30.000",
                 "00:01:15.000",
                 "90"},
        TimeCase{"minutes_field_over_59",
                 {u':', u'.'},
                 "00:61:00.250",
                 "01:00:00.000",
                 "01:01:00.250",
                 "3600"},
        TimeCase{"one_frame", {u':', u'.'}, "00:00:00.000", "00:00:00.040", "00:00:00.000", "0.04"},
        TimeCase{
            "comma_decimal", {u':', u','}, "00:00:02,500", "00:00:12,500", "00:00:02.500", "12.5"},
        TimeCase{"dot_time_comma_decimal",
                 {u'.', u','},
                 "00.01.15,125",
                 "00.00.01,750",
                 "00:01:15.125",
                 "1.75"}),
    [](const testing::TestParamInfo<TimeCase>& info) { return std::string(info.param.name); });

TEST(JoinCommand, IsTheWholeArgumentVectorWithLavfOnlyForMpeg1) {
    const QStringList temps = {QStringLiteral("/tmp/with space/kvp1"),
                               QStringLiteral("/tmp/with space/kvp2")};
    const QString output = QStringLiteral("/out/my film.avi");
    // The parts come straight after -noconfig all and in the order given, which is the order in
    // which they are joined.
    const QStringList head =
        QStringList{QStringLiteral("-noconfig"), QStringLiteral("all")} + temps;
    const QStringList toOutput = {QStringLiteral("-o"), output};

    EXPECT_THAT(JoinCommand(kEncoder, temps, OutputType::Avi, output).arguments,
                ElementsAreArray(head + toOutput + kTail + kQuiet));
    // For MPEG-1 the muxer choice and -mc 0 go between the inputs and -o; everything around them
    // is the same as for AVI.
    EXPECT_THAT(JoinCommand(kEncoder, temps, OutputType::Mpeg1, output).arguments,
                ElementsAreArray(head +
                                 QStringList{QStringLiteral("-of"), QStringLiteral("lavf"),
                                             QStringLiteral("-mc"), QStringLiteral("0")} +
                                 toOutput + kTail + kQuiet));
    EXPECT_EQ(JoinCommand(kEncoder, temps, OutputType::Avi, output).program, kEncoder);
}

// A relative name, even one that starts with '-', reaches the encoder as an
// absolute path, so it can never be read as an option.
TEST(Commands, MakeRelativePathsAbsolute) {
    test::TempDir folder;
    // Declared after the folder, so it is destroyed before it, and the folder is no longer in use
    // by this object when it is removed.
    const CurrentDirectory cwd(folder.path());
    // Read back from the system instead of taken from folder.path(), because the two spellings can
    // differ when the temporary folder is reached through a symbolic link.
    const QString here = QDir::currentPath();

    const CommandLine segment =
        SegmentCommand(kEncoder,
                       {QStringLiteral("-ss.avi"), FileTime::fromMilliseconds(1000),
                        FileTime::fromMilliseconds(1000)},
                       QStringLiteral("sub/kvp1"));
    // Index 2 is the source, right after -noconfig and all. The name was chosen to begin like the
    // real option -ss, so left relative it could be taken for one.
    EXPECT_EQ(segment.arguments.value(2), here + QStringLiteral("/-ss.avi"));
    EXPECT_EQ(segment.arguments.value(segment.arguments.indexOf(QStringLiteral("-o")) + 1),
              here + QStringLiteral("/sub/kvp1"));

    const CommandLine join = JoinCommand(kEncoder, {QStringLiteral("-kvp1")}, OutputType::Mpeg1,
                                         QStringLiteral("-out.mpg"));
    EXPECT_EQ(join.arguments.value(2), here + QStringLiteral("/-kvp1"));
    // indexOf compares whole strings, so neither -of, which precedes -o in an MPEG-1 join, nor a
    // path containing -o can be found by mistake.
    EXPECT_EQ(join.arguments.value(join.arguments.indexOf(QStringLiteral("-o")) + 1),
              here + QStringLiteral("/-out.mpg"));
}

TEST(OutputPathFor, Mpeg1OutputEndsInMpgAndAviOutputIsKept) {
    // Only a suffix after the last dot of the file name counts: out.tar.avi becomes out.tar.mpg,
    // and the dot in my.films is left alone, so out there gains .mpg. A suffix that already fits
    // keeps its letter case, as in out.MPG, but .mpeg is replaced by .mpg. AVI output changes
    // nothing, not even a .mpg name.
    const struct {
        const char* accepted;
        OutputType type;
        const char* expected;
    } cases[] = {
        {"/v/out.avi", OutputType::Mpeg1, "/v/out.mpg"},
        {"/v/out.MPG", OutputType::Mpeg1, "/v/out.MPG"},
        {"/v/out.Mpg", OutputType::Mpeg1, "/v/out.Mpg"},
        {"/v/out.mpeg", OutputType::Mpeg1, "/v/out.mpg"},
        {"/v/out.tar.avi", OutputType::Mpeg1, "/v/out.tar.mpg"},
        {"/v/out", OutputType::Mpeg1, "/v/out.mpg"},
        {"/v/my.films/out", OutputType::Mpeg1, "/v/my.films/out.mpg"},
        {"/v/my.films/out.avi", OutputType::Mpeg1, "/v/my.films/out.mpg"},
        {"/v/out.mpg", OutputType::Avi, "/v/out.mpg"},
        {"/v/my.films/out", OutputType::Avi, "/v/my.films/out"},
        // The containers only the built-in engine writes keep an extension of theirs.
        {"/v/out.M4V", OutputType::Mp4, "/v/out.M4V"},
        {"/v/out.avi", OutputType::Mp4, "/v/out.mp4"},
        {"/v/my.films/out", OutputType::Matroska, "/v/my.films/out.mkv"},
        {"/v/out.mp4", OutputType::MpegTs, "/v/out.ts"},
        {"/v/out.ts", OutputType::M2ts, "/v/out.m2ts"},
        {"/v/out.webm", OutputType::WebM, "/v/out.webm"},
        {"/v/out.mov", OutputType::Mp4, "/v/out.mp4"},
    };
    for (const auto& c : cases) {
        // The expectations do not stop the loop, so this adds the row's path to a failure message
        // to show which row failed.
        SCOPED_TRACE(c.accepted);
        EXPECT_EQ(OutputPathFor(QString::fromUtf8(c.accepted), c.type),
                  QString::fromUtf8(c.expected));
    }
}

TEST(OutputTypeFor, FollowsTheFirstSegmentInAnyLetterCase) {
    // The filter number counts from 1. It cannot be derived from the type: a source without an
    // extension gives Avi but filter 2, while a .avi source gives Avi and filter 1. Dots in folder
    // names are ignored, so x.avi/a counts as having no extension.
    const struct {
        const char* source;
        OutputType type;
        int filter; // 1 AVI, 2 MPEG-1
    } cases[] = {
        {"/v/a.avi", OutputType::Avi, 1},
        {"/v/a.AVI", OutputType::Avi, 1},
        {"/v/a.Avi", OutputType::Avi, 1},
        {"/v/a.mpg", OutputType::Mpeg1, 2},
        {"/v/a.MPG", OutputType::Mpeg1, 2},
        {"/v/a.mPg", OutputType::Mpeg1, 2},
        {"/v/a.mpeg", OutputType::Mpeg1, 2},
        {"/v/a", OutputType::Avi, 2},
        {"/v/x.mpg/a", OutputType::Avi, 2},
        {"/v/x.avi/a", OutputType::Avi, 2},
        {"/v/a.mpg.avi", OutputType::Avi, 1},
        {"/v/a.avi.mpg", OutputType::Mpeg1, 2},
        // Its own filter, after the two old ones.
        {"/v/a.MP4", OutputType::Mp4, 3},
        {"/v/a.m4v", OutputType::Mp4, 3},
        {"/v/a.mov", OutputType::Mov, 3},
        {"/v/a.Mkv", OutputType::Matroska, 3},
        {"/v/a.webm", OutputType::WebM, 3},
        {"/v/a.ts", OutputType::MpegTs, 3},
        {"/v/a.M2TS", OutputType::M2ts, 3},
        {"/v/a.mp4/b", OutputType::Avi, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        EXPECT_EQ(OutputTypeFor(QString::fromUtf8(c.source)), c.type);
        EXPECT_EQ(OutputFilterIndexFor(QString::fromUtf8(c.source)), c.filter);
    }
}

TEST(OutputFilters, OfferTheFirstSegmentsContainerAfterTheOldTwo) {
    const auto old = OutputFilters(QStringLiteral("/v/a.mpg"));
    // Fatal, because the lines below index into the list.
    ASSERT_EQ(old.size(), 2);
    EXPECT_EQ(old[0].second, QStringLiteral("*.avi"));
    EXPECT_EQ(old[1].second, QStringLiteral("*.mpg"));
    // Compares whole pairs, so the labels must match as well as the patterns: an AVI source and an
    // MPEG source are offered the same list.
    EXPECT_EQ(OutputFilters(QStringLiteral("/v/a.AVI")), old);
    const auto mp4 = OutputFilters(QStringLiteral("/v/a.M4V"));
    ASSERT_EQ(mp4.size(), 3);
    // One entry covers both spellings of the container, separated by a semicolon. OutputExtension
    // below names the single one, with its dot, that is used when a name needs a new suffix.
    EXPECT_EQ(mp4[2].second, QStringLiteral("*.mp4;*.m4v"));
    EXPECT_EQ(OutputExtension(OutputType::Mp4), QStringLiteral(".mp4"));
    EXPECT_EQ(OutputExtension(OutputType::M2ts), QStringLiteral(".m2ts"));
    EXPECT_EQ(OutputExtension(OutputType::Avi), QStringLiteral(".avi"));
}

TEST(IsAcceptedSourcePath, NewContainersOnlyWithTheBuiltinEngine) {
    // The two engines differ even among the older types: .mpeg is refused for MEncoder and
    // accepted for the built-in engine, though .MPG is accepted by both. The last suffix decides,
    // so a.mp4.txt is refused, as is a file without a suffix inside x.mp4.
    const struct {
        const char* path;
        bool mencoder;
        bool builtin;
    } cases[] = {
        {"/v/a.avi", true, true},     {"/v/a.MPG", true, true},       {"/v/a.mpeg", false, true},
        {"/v/a.MP4", false, true},    {"/v/a.m4v", false, true},      {"/v/a.Mov", false, true},
        {"/v/a.mkv", false, true},    {"/v/a.WEBM", false, true},     {"/v/a.ts", false, true},
        {"/v/a.m2ts", false, true},   {"/v/a.wmv", false, false},     {"/v/a", false, false},
        {"/v/x.mp4/a", false, false}, {"/v/a.mp4.txt", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(IsAcceptedSourcePath(QString::fromUtf8(c.path), ProductionEngine::MEncoder),
                  c.mencoder);
        EXPECT_EQ(IsAcceptedSourcePath(QString::fromUtf8(c.path), ProductionEngine::Builtin),
                  c.builtin);
    }
    // The Add dialog lists them only with the built-in engine.
    EXPECT_EQ(SourceFilters(ProductionEngine::MEncoder).size(), 3);
    // Only the first filter is examined, so a pattern present in a later entry alone would not
    // satisfy this check.
    EXPECT_TRUE(
        SourceFilters(ProductionEngine::Builtin).first().second.contains(QStringLiteral("*.m2ts")));
    EXPECT_FALSE(
        SourceFilters(ProductionEngine::MEncoder).first().second.contains(QStringLiteral("*.mp4")));
}

TEST(SegmentTempFile, IsAPrivateEmptyKvpFileRemovedWithItsOwner) {
    test::TempDir folder;
    // Lives outside the block so that the name is still known after the TempFile objects in it
    // have been destroyed.
    QString kept;
    {
        TempFile first = NewSegmentTempFile(folder.path());
        const TempFile second = NewSegmentTempFile(folder.path());
        const QFileInfo info(first.path());
        EXPECT_EQ(info.absolutePath(), QFileInfo(folder.path()).absoluteFilePath());
        // The process id takes the place of %1, so process 4242 would have to give something like
        // kvp4242-Ab12Cd. The anchors reject anything before or after that.
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^kvp%1-[A-Za-z0-9]{6}$").arg(::getpid()))
                        .match(info.fileName())
                        .hasMatch())
            << info.fileName().toStdString();
        EXPECT_TRUE(info.isFile());
        EXPECT_EQ(info.size(), 0);
        // The mask 07777 drops the file type bits but keeps set-user-ID, set-group-ID and sticky,
        // so the mode must be exactly read and write for the owner and nothing else.
        struct stat status {};
        ASSERT_EQ(::stat(QFile::encodeName(first.path()).constData(), &status), 0);
        EXPECT_EQ(status.st_mode & 07777, 0600u);
        EXPECT_NE(first.path(), second.path());

        // Moving hands the file over; only the new owner removes it.
        TempFile moved(std::move(first));
        // Reading the moved-from object is deliberate: an empty path is how it shows that it owns
        // nothing, so its destructor must not remove the file that moved now holds.
        EXPECT_TRUE(first.path().isEmpty());
        EXPECT_TRUE(QFileInfo::exists(moved.path()));

        TempFile released = NewSegmentTempFile(folder.path());
        // The path is copied before release(), so the test does not depend on what path() returns
        // afterwards.
        kept = released.path();
        released.release();
    }
    // The block's end destroyed every TempFile in it. The files of second and moved must be gone,
    // and only the released one may be left in the folder.
    EXPECT_THAT(test::FolderEntries(folder.path()), ElementsAreArray({QFileInfo(kept).fileName()}));
}

TEST(SegmentTempFile, FailsWithTheUsersMessage) {
    test::TempDir folder;
    const QString file = folder.write(QStringLiteral("plain.txt"), "x");
    // Two ways for creation to fail: a folder that does not exist, and a path that names an
    // ordinary file and so cannot hold entries.
    for (const QString& where : {folder.path() + QStringLiteral("/missing"), file}) {
        SCOPED_TRACE(where.toStdString());
        try {
            NewSegmentTempFile(where);
            // Reached only when no exception was thrown. It records a failure without leaving the
            // loop, so the other path is still tried.
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error& error) {
            // Compares the characters; EXPECT_EQ on two C strings would compare their addresses.
            EXPECT_STREQ(error.what(), "Could not create temp file for segment");
        }
    }
}

} // namespace
} // namespace korvane
