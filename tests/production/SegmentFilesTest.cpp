// Each segment as its own file: the names, and a set that ends early.
#include "production/SegmentFiles.h"
#include "ProduceFixtures.h"
#include "ProduceTestSupport.h"
#include "base/FileNames.h"
#include "production/SegmentFileNames.h"
#include "support/TempDir.h"

#include <QDir>
#include <QFile>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <stop_token>

namespace korvane {
namespace {

using test::FolderEntries;
using test::Media;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;
using Status = ProductionOutcome::Status;

QList<ProductionSegment> SegmentsOf(const QStringList& paths) {
    QList<ProductionSegment> segments;
    for (const QString& path : paths)
        segments.append({path, FileTime::fromSeconds(0), FileTime::fromSeconds(1)});
    return segments;
}

TEST(SegmentFileNames, FromTheTemplateTheProjectAndTheSources) {
    const QStringList two{"/v/a.avi", "/v/b.avi"};
    const struct {
        const char* name;
        QString nameTemplate;
        QString projectPath;
        QStringList sources;
        QStringList names;   // the first and the last; empty: refused
        const char* problem; // part of the problem when refused
    } cases[] = {
        {"default",
         kDefaultSegmentNameTemplate,
         "/p/holiday.kvp",
         two,
         {"holiday-01.avi", "holiday-02.avi"},
         ""},
        {"not saved yet",
         kDefaultSegmentNameTemplate,
         "",
         two,
         {"Untitled-01.avi", "Untitled-02.avi"},
         ""},
        {"each its own type",
         "{source}",
         "/p/x.kvp",
         {"/v/a.MP4", "/v/b.mpeg", "/v/c.mkv"},
         {"a.mp4", "c.mkv"},
         ""},
        {"a project named like a placeholder",
         "{project}-{nn}",
         "/p/a{nn}.kvp",
         two,
         {"a{nn}-01.avi", "a{nn}-02.avi"},
         ""},
        {"slashes and dots at the ends",
         "../{project}/{nn}. ",
         "/p/x.kvp",
         two,
         {"_x_01.avi", "_x_02.avi"},
         ""},
        {"nothing left", " .. ", "/p/x.kvp", two, {}, "空"},
        {"one name for two", "{project}", "/p/x.kvp", two, {}, "{nn}"},
        {"letter case alone", "{source}", "/p/x.kvp", {"/v/Clip.avi", "/w/clip.avi"}, {}, "{nn}"},
        {"unknown placeholder", "{project}-{n}", "/p/x.kvp", two, {}, "{n}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const SegmentFileNames names = NameSegmentFiles(
            c.nameTemplate, ProjectNameForFiles(c.projectPath), SegmentsOf(c.sources));
        if (c.names.isEmpty()) {
            EXPECT_THAT(names.problem.toStdString(), HasSubstr(c.problem));
            EXPECT_TRUE(names.names.isEmpty());
            continue;
        }
        EXPECT_EQ(names.problem, QString());
        ASSERT_EQ(names.names.size(), c.sources.size());
        EXPECT_EQ(names.names.first(), c.names.first());
        EXPECT_EQ(names.names.last(), c.names.last());
    }
}

// Three digits from the 100th segment on, for all of them; a long name is cut on a
// whole character, short enough for the temporary name beside it.
TEST(SegmentFileNames, ManySegmentsAndLongNames) {
    QStringList paths;
    for (int i = 0; i < 100; ++i)
        paths.append(QStringLiteral("/v/a.avi"));
    const SegmentFileNames many =
        NameSegmentFiles(kDefaultSegmentNameTemplate, QStringLiteral("p"), SegmentsOf(paths));
    ASSERT_EQ(many.names.size(), 100);
    EXPECT_EQ(many.names.first(), QStringLiteral("p-001.avi"));
    EXPECT_EQ(many.names.last(), QStringLiteral("p-100.avi"));

    const QString project = QString(150, QChar(0x00e9)) + QStringLiteral("\U0001F3AC").repeated(50);
    const SegmentFileNames longNames =
        NameSegmentFiles(QStringLiteral("{nn} {project}"), project, SegmentsOf({"/v/a.avi"}));
    ASSERT_EQ(longNames.names.size(), 1);
    const QString name = longNames.names.first();
    EXPECT_TRUE(name.startsWith(QStringLiteral("01 ")));
    EXPECT_TRUE(name.endsWith(QStringLiteral(".avi")));
    EXPECT_LE(EncodeFileName(name).size(), 210);
    EXPECT_FALSE(name.contains(QChar::ReplacementCharacter));
    EXPECT_EQ(QString::fromUtf8(name.toUtf8()), name); // no half of a surrogate pair
}

// Runs a callback when a line containing `marker` is added.
class WatchingObserver final : public ProductionObserver {
public:
    void clearLines() override { lines.clear(); }
    void addLine(const QString& line) override {
        lines.append(line);
        if (onLine && !marker.isEmpty() && line.contains(marker))
            onLine();
    }
    void progress(double fraction) override { fractions.push_back(fraction); }

    QString marker;
    std::function<void()> onLine;
    QStringList lines;
    std::vector<double> fractions;
};

class SegmentFilesSet : public testing::Test {
protected:
    void SetUp() override {
        QDir().mkpath(out);
        QDir().mkpath(temp);
        // The second segment's own copy, to take away while the set runs.
        ASSERT_TRUE(QFile::copy(Media().avi, second));
        request.engine = ProductionEngine::Builtin;
        request.tempFolder = temp;
        request.projectPath = root.file(QStringLiteral("film.kvp"));
        request.segmentFilesFolder = out;
        request.segments = {{Media().avi, FileTime::fromSeconds(0.5), FileTime::fromSeconds(1)},
                            {second, FileTime::fromSeconds(1), FileTime::fromSeconds(1)},
                            {Media().avi, FileTime::fromSeconds(3), FileTime::fromSeconds(1)}};
    }
    QString file(int number) const { return out + QStringLiteral("/film-0%1.avi").arg(number); }

    test::TempDir root;
    const QString out = root.file(QStringLiteral("out"));
    const QString temp = root.file(QStringLiteral("temp"));
    const QString second = root.file(QStringLiteral("second.avi"));
    ProductionRequest request;
};

// A source gone before the set starts: nothing is written, the segment is named.
TEST_F(SegmentFilesSet, ASourceMissingAtTheStartWritesNothing) {
    ASSERT_TRUE(QFile::remove(second));
    WatchingObserver observer;
    const ProductionOutcome outcome = Produce(request, observer);
    EXPECT_EQ(outcome.status, Status::Failed);
    EXPECT_THAT(outcome.problem.toStdString(), HasSubstr("Segment 2 of 3"));
    EXPECT_TRUE(outcome.written.isEmpty());
    EXPECT_THAT(FolderEntries(out), ElementsAre());
    EXPECT_EQ(observer.lines.last(), kErrorLine);
}

// A source gone once the set has begun: the failure names the segment and its file, the
// file before stays and is named, the one after is not begun, nothing temporary is left.
TEST_F(SegmentFilesSet, AFailureNamesTheSegmentAndKeepsTheFilesBefore) {
    WatchingObserver observer;
    observer.marker = QStringLiteral("film-02.avi");
    observer.onLine = [this] { QFile::remove(second); };
    const ProductionOutcome outcome = Produce(request, observer);
    ASSERT_EQ(outcome.status, Status::Failed) << observer.lines.join(u'\n').toStdString();
    const std::string problem = outcome.problem.toStdString();
    EXPECT_THAT(problem, HasSubstr("第 2 个片段"));
    EXPECT_THAT(problem, HasSubstr(file(2).toStdString()));
    EXPECT_THAT(problem, HasSubstr("the source file is missing"));
    // The cause underneath counts the segment in the set, not in its own production.
    EXPECT_THAT(problem, Not(HasSubstr("1 of 1")));
    EXPECT_THAT(problem, HasSubstr("film-01.avi"));
    EXPECT_EQ(outcome.written, QStringList{file(1)});
    EXPECT_THAT(FolderEntries(out), ElementsAre("film-01.avi"));
    EXPECT_THAT(FolderEntries(temp), ElementsAre());
    EXPECT_EQ(observer.lines.last(), kErrorLine);
    EXPECT_EQ(observer.lines.filter(kErrorLine).size(), 1);
}

// A stop while the second is made ends the set there: the first stays, the pane says so
// once, and progress never goes back nor reaches the end.
TEST_F(SegmentFilesSet, ACancelStopsTheSetAndKeepsTheFilesBefore) {
    std::stop_source stop;
    WatchingObserver observer;
    observer.marker = QStringLiteral("film-02.avi");
    observer.onLine = [&stop] { stop.request_stop(); };
    const ProductionOutcome outcome = Produce(request, observer, stop.get_token());
    ASSERT_EQ(outcome.status, Status::Cancelled) << observer.lines.join(u'\n').toStdString();
    EXPECT_EQ(outcome.written, QStringList{file(1)});
    EXPECT_THAT(FolderEntries(out), ElementsAre("film-01.avi"));
    EXPECT_THAT(FolderEntries(temp), ElementsAre());
    EXPECT_EQ(observer.lines.last(), kCancelledLine);
    EXPECT_EQ(observer.lines.filter(kCancelledLine).size(), 1);
    EXPECT_THAT(observer.lines.join(u'\n').toStdString(), HasSubstr("film-01.avi"));
    ASSERT_FALSE(observer.fractions.empty());
    EXPECT_TRUE(std::is_sorted(observer.fractions.begin(), observer.fractions.end()));
    EXPECT_LT(observer.fractions.back(), 1.0);
}

} // namespace
} // namespace korvane
