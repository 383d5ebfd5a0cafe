/*
 * Drives a project model through its tables and checks what comes out: the bytes saved, the row
 * signals, the join rule and the totals. Each test starts from a fresh fixture with an empty model
 * and an empty log. Tests fill the playlist and segment tables directly, except the first, which
 * opens a whole project file and builds it again from the rows. The signal test has to call watch
 * before its first change, since the log holds only what is emitted after connecting.
 */
#include "project/ProjectModel.h"
#include "project/LocaleSeparators.h"
#include "project/OpenProject.h"
#include "project/ProjectFile.h"
#include "project/TimeCode.h"

#include "support/TimeCodeLiteral.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace korvane;

namespace {

// Ends each line with CRLF, the last one too. The result is compared byte for byte with a built
// project file, so a missing final line end would fail the test.
QByteArray crlf(std::initializer_list<const char*> lines) {
    QByteArray text;
    for (const char* line : lines)
        text += QByteArray(line) + "\r\n";
    return text;
}

// GoogleTest builds a new fixture object for each test, so rows and log entries never carry over
// from one test to the next.
class ProjectModelTest : public testing::Test {
protected:
    // The expected texts below are written with ':' and '.', so these separators are set before
    // each test body runs.
    void SetUp() override { SetCurrentSeparators({u':', u'.'}); }
    // Every change the views are told of, in order.
    void watch(RowTableBase& table) {
        // Qt gives the last row inclusively: one row added at the top logs "insert 0-0", two rows
        // log "insert 0-1".
        QObject::connect(&table, &QAbstractItemModel::rowsInserted,
                         [this](const QModelIndex&, int first, int last) {
                             log.push_back("insert " + std::to_string(first) + "-" +
                                           std::to_string(last));
                         });
        QObject::connect(&table, &QAbstractItemModel::rowsRemoved,
                         [this](const QModelIndex&, int first, int last) {
                             log.push_back("remove " + std::to_string(first) + "-" +
                                           std::to_string(last));
                         });
        // Logged as top left cell, then bottom right cell, each as row,column. A whole segment row
        // of five columns at row 2 gives "changed 2,0-2,4".
        QObject::connect(&table, &QAbstractItemModel::dataChanged,
                         [this](const QModelIndex& from, const QModelIndex& to) {
                             log.push_back("changed " + std::to_string(from.row()) + "," +
                                           std::to_string(from.column()) + "-" +
                                           std::to_string(to.row()) + "," +
                                           std::to_string(to.column()));
                         });
        // An exchange is told twice: as changed cells, which any Qt view understands, and through
        // the table's own signal, which says that the two rows traded places.
        QObject::connect(&table, &RowTableBase::rowsExchanged, [this](int a, int b) {
            log.push_back("exchanged " + std::to_string(a) + "," + std::to_string(b));
        });
    }
    ProjectModel model;
    std::vector<std::string> log;
};

// The model keeps the texts as read, so saving what was opened gives the same bytes,
// also for texts this program would not write itself (another locale's separators,
// an image index without a picture).
TEST_F(ProjectModelTest, ReadingAndSavingAgainGivesTheSameBytes) {
    // The comma in "00:00:10,250" and "62,5" differs from the '.' set in SetUp. Formatting these
    // values anew on saving would change the bytes.
    const QByteArray file =
        crlf({"[Project]", "Ident=Korvane Project File", "Version=1.5", "Saved Location=/p/x.kvp",
              "Saved At=15/12/2026 10:11:12", "[Playlist]",
              R"("/v/b c.avi">"640 X 480">00:01:02.500)", R"("/v/a.avi">"1 X 1">00:00:10,250)",
              "[Segments]", R"("/v/a.avi">00:00:01.000>00:00:02.500>62,5>0)",
              R"("/v/d.avi">00:00:00.000>00:00:03.000>3>7)"});
    ProjectReadHooks hooks;
    QStringList errors;
    // Messages are collected rather than shown, so a failure of the check below prints them.
    hooks.showError = [&](const QString& message) { errors.append(message); };
    // The paths in the file are made up; answering true for each keeps the test independent of the
    // disk.
    hooks.fileExists = [](const QString&) { return true; };
    ASSERT_TRUE(OpenProjectContent(model, QStringLiteral("/p/x.kvp"), file, hooks));
    EXPECT_TRUE(errors.isEmpty()) << errors.join(", ").toStdString();
    EXPECT_EQ(model.projectPath(), QStringLiteral("/p/x.kvp"));
    EXPECT_EQ(model.segments().at(1).imageIndex, 7);
    // The path and the save time are passed in just as the header lines above hold them, so the
    // header can be compared along with the rows.
    EXPECT_EQ(BuildProjectFile(model.playlist().rows(), model.segments().rows(),
                               QStringLiteral("/p/x.kvp"), QStringLiteral("15/12/2026 10:11:12")),
              file);
}

TEST_F(ProjectModelTest, ChangesReachTheViewsAsRowSignals) {
    watch(model.segments());
    SegmentTable& segments = model.segments();
    segments.append({"/v/a.avi", "00:00:00.000"_tc, "00:00:01.000"_tc, "1", 0, "Named"});
    // Both rows go in front of the appended one in a single insert, so the order is now b, c, a
    // and there is one signal for the two.
    segments.insert(0, {{"/v/b.avi", "00:00:00.000"_tc, "00:00:02.000"_tc, "2", 0},
                        {"/v/c.avi", "00:00:00.000"_tc, "00:00:03.000"_tc, "3", 4}});
    // Turns b, c, a into a, c, b. The removal after it takes c and b, which leaves a as the only
    // row.
    segments.exchange(0, 2);
    segments.remove(1, 2);
    // Nothing to do: no signal.
    segments.exchange(0, 0);
    // One row is left here, so row 5 does not exist and the call is ignored.
    segments.exchange(0, 5);
    // A removal reaching past the end is dropped as a whole, not cut down to the rows that exist:
    // the size is still 1 below.
    segments.remove(0, 9);
    segments.insert(0, {});
    // Compares the complete log, so an extra signal or another order fails as much as a missing
    // one.
    EXPECT_EQ(log, (std::vector<std::string>{"insert 0-0", "insert 0-1", "changed 0,0-0,4",
                                             "changed 2,0-2,4", "exchanged 0,2", "remove 1-2"}));
    ASSERT_EQ(segments.size(), 1);
    EXPECT_EQ(segments.at(0).path, QStringLiteral("/v/a.avi"));
    // What a view reads: the texts by column, the image index on column 0.
    const QModelIndex first = segments.index(0, 0);
    EXPECT_EQ(segments.columnCount(), 5);
    EXPECT_EQ(segments.index(0, 2).data().toString(), QStringLiteral("00:00:01.000"));
    // The name is the last value of the appended row and is read through its own column constant.
    EXPECT_EQ(segments.index(0, kSegmentNameColumn).data().toString(), QStringLiteral("Named"));
    EXPECT_EQ(first.data(kImageIndexRole).toInt(), 0);
    EXPECT_EQ(model.playlist().columnCount(), 3);
}

TEST_F(ProjectModelTest, JoinRuleComparesWithTheFirstSegmentsType) {
    // With no segments there is no type to compare with, so any file may be joined.
    EXPECT_EQ(model.joinProblem(QStringLiteral("/v/a.mpg")), JoinProblem::None);
    model.segments().append({"/v/first.avi", "00:00:00.000"_tc, "00:00:01.000"_tc, "1", 0});
    model.segments().append({"/v/second.avi", "00:00:00.000"_tc, "00:00:01.000"_tc, "1", 0});
    const struct {
        const char* path;
        JoinProblem problem;
    } cases[] = {
        {"/w/other.avi", JoinProblem::None},
        {"/w/other.mpg", JoinProblem::DifferentTypes},
        {"/w/OTHER.AVI", JoinProblem::DifferentTypes}, // the extension's letter case counts
        {"/w/no-extension", JoinProblem::DifferentTypes},
        {"/w.avi/file", JoinProblem::DifferentTypes}, // a dot in a folder is no extension
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(model.joinProblem(QString::fromUtf8(c.path)), c.problem);
    }
    EXPECT_EQ(JoinProblemText(JoinProblem::DifferentTypes),
              QStringLiteral("Can't join files of different types."));
    EXPECT_TRUE(JoinProblemText(JoinProblem::None).isEmpty());
}

TEST_F(ProjectModelTest, TotalsAndPlaylistLookup) {
    EXPECT_EQ(model.segmentCountText(), QStringLiteral("Total Segments: 0"));
    EXPECT_EQ(model.totalDurationText(), QStringLiteral("Total Duration: 00:00:00.000"));
    model.segments().append({"/v/a.avi", "00:00:00.000"_tc, "00:00:01.250"_tc, "1", 0});
    model.segments().append({"/v/b.avi", "00:00:00.000"_tc, "01:00:00.500"_tc, "1", 0});
    EXPECT_EQ(model.segmentCountText(), QStringLiteral("Total Segments: 2"));
    // 1.250 s and 3600.500 s make 3601.750 s, with the carry into the hours written out.
    EXPECT_EQ(model.totalDurationText(), QStringLiteral("Total Duration: 01:00:01.750"));
    // Durations from an edited file can be absurd; their sum stays in range
    // (4000 of these would overflow 64-bit milliseconds).
    const SegmentRow huge{"/v/c.avi", "00:00:00.000"_tc, "2500000000:00:00.000"_tc, "1", 0};
    // Each duration is 2500000000 hours, or 9e15 ms; 4000 of them make 3.6e19 ms, above the 64-bit
    // limit of about 9.2e18. The sum must stop at the maximum instead of wrapping round.
    model.segments().insert(0, QList<SegmentRow>(4000, huge));
    EXPECT_EQ(model.totalDuration(), FileTime::fromSeconds(FileTime::kMaxSeconds));

    model.playlist().append({"/v/Clip.avi", "1 X 1", "00:00:01.000"_tc});
    // The lookup ignores letter case, unlike the join rule's comparison of extensions, but still
    // needs the whole path to match.
    EXPECT_TRUE(model.hasPlaylistPath(QStringLiteral("/V/CLIP.AVI")));
    EXPECT_FALSE(model.hasPlaylistPath(QStringLiteral("/v/clip.avi2")));
    model.clear();
    EXPECT_TRUE(model.playlist().isEmpty());
    EXPECT_TRUE(model.segments().isEmpty());
}

} // namespace
