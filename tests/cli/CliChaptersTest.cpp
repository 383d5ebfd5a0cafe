// korvane-cli produce --chapters: a chapter per segment, where the segment's first picture
// lands in the output, read back with ffprobe from the file written.
#include "project/ProjectFile.h"
#include "support/NumberedVideos.h"
#include "support/RunTool.h"
#include "support/TempDir.h"
#include "support/TimeCodeLiteral.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

using namespace korvane;
using namespace korvane::test;

namespace {

// Path of the tool under test, put in by the build as a string literal.
const QString kCli = QStringLiteral(KORVANE_CLI);

// One chapter as ffprobe reports it, with times in seconds.
struct Chapter {
    double start = 0;
    double end = 0;
    QString title;
};

// When ffprobe fails, the test is marked as failed and an empty list comes back, so a caller goes
// on and should check the size before indexing.
std::vector<Chapter> ChaptersOf(const QString& path) {
    const QStringList arguments{"-v", "error", "-show_chapters", "-of", "json", path};
    const ToolRun run = RunTool(QStringLiteral("ffprobe"), arguments);
    if (!run.finished || run.exitCode != 0) {
        ADD_FAILURE() << DescribeRun(QStringLiteral("ffprobe"), arguments, run).toStdString();
        return {};
    }
    std::vector<Chapter> chapters;
    for (const QJsonValue& value :
         QJsonDocument::fromJson(run.out).object().value("chapters").toArray()) {
        const QJsonObject chapter = value.toObject();
        chapters.push_back({chapter.value("start_time").toString().toDouble(),
                            chapter.value("end_time").toString().toDouble(),
                            chapter.value("tags").toObject().value("title").toString()});
    }
    return chapters;
}

// When each picture of the output is shown, in showing order, as a player reads the file.
QList<double> PictureTimes(const QString& path) {
    // Only the first video stream is asked for. Sound frames would add times of their own and
    // break the match by index with the decoded picture numbers.
    const QStringList arguments{"-v",  "error",         "-select_streams",
                                "v:0", "-show_entries", "frame=best_effort_timestamp_time",
                                "-of", "json",          path};
    const ToolRun run = RunTool(QStringLiteral("ffprobe"), arguments);
    if (!run.finished || run.exitCode != 0) {
        ADD_FAILURE() << DescribeRun(QStringLiteral("ffprobe"), arguments, run).toStdString();
        return {};
    }
    QList<double> times;
    for (const QJsonValue& frame :
         QJsonDocument::fromJson(run.out).object().value("frames").toArray())
        times.append(frame.toObject().value("best_effort_timestamp_time").toString().toDouble());
    return times;
}

// Times are kept as time code text, so that one literal serves both the project file and the
// expected start.
struct Segment {
    const char* start;
    const char* duration;
    QString name;
};

// Three segments, out of order so that each seam is a jump in the pictures' numbers; the
// second named with the separator, quotes and Chinese text, the others not.
const Segment kSegments[] = {
    {"00:00:00.520", "00:00:01.000", QString()},
    {"00:00:03.000", "00:00:01.200", QStringLiteral("Zweite > \"Szene\" 第二")},
    {"00:00:01.000", "00:00:00.800", QString()},
};

// Makes a source video, a project of kSegments over it and a run of the tool, then compares the
// chapters found in the output with the places where the pictures really are. All files live in
// the fixture's own folder, which each test gets anew.
class CliChapters : public testing::Test {
protected:
    // A source of the format with three chapters of its own, which segment chapters replace.
    NumberedVideo source(NumberedFormat format, const QString& name) const {
        // START and END count thousandths of a second, so the two meet at 2 s. Both titles begin
        // with "Own", which is how the last test tells them from segment titles.
        const QString metadata =
            root.write(QStringLiteral("chapters.txt"),
                       ";FFMETADATA1\n"
                       "[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=2000\ntitle=Own one\n"
                       "[CHAPTER]\nTIMEBASE=1/1000\nSTART=2000\nEND=6000\ntitle=Own two\n");
        NumberedCoding coding;
        coding.metadata = metadata;
        return MakeNumberedVideo(root.file(name), format, 6, {}, coding);
    }

    QString project(const QString& video) const {
        // The same path on each call, so a project has to be used before the next one is made.
        const QString path = root.file(QStringLiteral("film.kvp"));
        QList<SegmentRow> rows;
        for (const Segment& segment : kSegments)
            rows.append({video, TimeCode::read(QString::fromUtf8(segment.start)),
                         TimeCode::read(QString::fromUtf8(segment.duration)), QStringLiteral("6"),
                         0, segment.name});
        WriteProjectFile(path, BuildProjectFile({}, rows, path, QStringLiteral("1/1/26")));
        return path;
    }

    ToolRun produce(const QStringList& arguments, const QString& locale = "C") const {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Takes away whatever language the caller's shell has set, so that the locale argument
        // alone decides the tool's words.
        for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG", "LANGUAGE"})
            environment.remove(QString::fromLatin1(name));
        environment.insert(QStringLiteral("LC_ALL"), locale);
        return RunTool(kCli, QStringList{QStringLiteral("produce")} + arguments, environment);
    }

    // Produces the project with --chapters and checks each chapter against where its
    // segment's first picture is shown in the output; titles as given.
    void expectSegmentChapters(const NumberedVideo& video, const QString& output,
                               const QString& locale, const QStringList& titles) const {
        const ToolRun run =
            produce({project(video.path), output, "--engine", "builtin", "--chapters"}, locale);
        ASSERT_TRUE(run.finished);
        ASSERT_EQ(run.exitCode, 0) << run.err.toStdString() << run.out.toStdString();

        const QList<int> numbers = DecodedNumbers(output);
        const QList<double> times = PictureTimes(output);
        // Picture k has its number in one list and its time in the other, so the lookups below
        // hold only when the lengths agree.
        ASSERT_EQ(numbers.size(), times.size());
        ASSERT_FALSE(numbers.isEmpty());
        // Where each segment's first picture is: its number, after the segment before's.
        QList<qsizetype> firsts;
        for (const Segment& segment : kSegments) {
            const int number = video.frameAt(ParseStart(segment.start));
            // Starting after the previous segment's first picture matters: the third segment
            // starts at 1.0 s, a picture that the first segment (0.52 s to 1.52 s) shows as well.
            // A search from 0 would find that earlier one.
            const qsizetype at = numbers.indexOf(number, firsts.isEmpty() ? 0 : firsts.last() + 1);
            ASSERT_GE(at, 0) << number << " in " << QDebug::toString(numbers).toStdString();
            firsts.append(at);
        }

        const std::vector<Chapter> chapters = ChaptersOf(output);
        ASSERT_EQ(chapters.size(), std::size(kSegments));
        const double frame = 1 / video.frameRate;
        // A picture's time says when it appears, so the film ends one frame after the last of
        // them.
        const double end = times.last() + frame;
        for (size_t k = 0; k < chapters.size(); ++k) {
            SCOPED_TRACE("chapter " + std::to_string(k + 1));
            EXPECT_EQ(chapters[k].title, titles[qsizetype(k)]);
            EXPECT_NEAR(chapters[k].start, times[firsts[qsizetype(k)]], frame);
            // A chapter must end where the next one begins, to a thousandth; the last must reach
            // the film's end within a frame.
            const double next = k + 1 < chapters.size() ? chapters[k + 1].start : end;
            EXPECT_NEAR(chapters[k].end, next, k + 1 < chapters.size() ? 0.001 : frame);
        }
    }

    // Works the time out apart from ParseTimeCode, so an error there cannot hide in the expected
    // value. "00:00:03.000" gives 0 * 3600 + 0 * 60 + 3.
    static double ParseStart(const char* timeCode) {
        const QStringList parts = QString::fromUtf8(timeCode).split(u':');
        return parts[0].toDouble() * 3600 + parts[1].toDouble() * 60 + parts[2].toDouble();
    }

    TempDir root;
};

TEST_F(CliChapters, MatroskaAndMp4GetAChapterAtEachSegmentsFirstPicture) {
    const struct {
        NumberedFormat format;
        const char* name;
    } formats[] = {{NumberedFormat::MkvH264Opus, "clip.mkv"},
                   {NumberedFormat::Mp4H264OpenGop, "clip.mp4"}};
    // Each container is checked with the same project layout, and its name is in the trace of a
    // failure.
    for (const auto& format : formats) {
        SCOPED_TRACE(format.name);
        const NumberedVideo video = source(format.format, QString::fromLatin1(format.name));
        ASSERT_FALSE(video.path.isEmpty());
        const QString output = root.file(QStringLiteral("out-") + QString::fromLatin1(format.name));
        // Unnamed segments are numbered by their place in the list, the named one counting too, so
        // the third is "Segment 3". The given name must come back unchanged, quotes and Chinese
        // text included.
        expectSegmentChapters(
            video, output, QStringLiteral("C"),
            {QStringLiteral("Segment 1"), kSegments[1].name, QStringLiteral("Segment 3")});
    }
}

// A segment without a name is titled in the interface's language.
TEST_F(CliChapters, UnnamedSegmentsAreTitledInTheLanguageOfTheLocale) {
    const NumberedVideo video = source(NumberedFormat::MkvH264Opus, QStringLiteral("clip.mkv"));
    ASSERT_FALSE(video.path.isEmpty());
    // The locale touches the made-up titles only; the name given by the user is the same as in the
    // C locale.
    expectSegmentChapters(
        video, root.file(QStringLiteral("out.mkv")), QStringLiteral("zh_CN.UTF-8"),
        {QStringLiteral("第 1 部分"), kSegments[1].name, QStringLiteral("第 3 部分")});
}

// Without --chapters the sources' own chapters are carried as before; with it, an output
// or engine that has no chapters is refused, naming why, and nothing is written.
TEST_F(CliChapters, OutputsWithoutChaptersAreRefusedAndSourceChaptersStayWithoutTheOption) {
    const NumberedVideo video = source(NumberedFormat::MkvH264Opus, QStringLiteral("clip.mkv"));
    ASSERT_FALSE(video.path.isEmpty());
    const QString output = root.file(QStringLiteral("plain.mkv"));
    const ToolRun plain = produce({project(video.path), output, "--engine", "builtin"});
    ASSERT_EQ(plain.exitCode, 0) << plain.err.toStdString();
    for (const Chapter& chapter : ChaptersOf(output))
        EXPECT_TRUE(chapter.title.startsWith(QStringLiteral("Own"))) << chapter.title.toStdString();
    // The loop above would pass on an empty list, so this makes sure that chapters were carried at
    // all.
    EXPECT_FALSE(ChaptersOf(output).empty());

    const QString ts =
        MakeNumberedVideo(root.file(QStringLiteral("clip.ts")), NumberedFormat::TsH264, 6).path;
    ASSERT_FALSE(ts.isEmpty());
    // In the first case the Matroska output could hold chapters and the engine is the reason; in
    // the second the engine is the right one and the container is the reason.
    const struct {
        QString video;
        const char* engine;
        const char* reason;
    } refused[] = {
        {video.path, "mencoder", "Only the built-in engine"},
        {ts, "builtin", "MPEG-TS files have no chapters"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.reason);
        // The target takes its source's extension, giving refused.mkv and refused.ts, so the
        // second case really asks for an MPEG-TS output.
        const QString target = root.file(QStringLiteral("refused.") + QFileInfo(c.video).suffix());
        const ToolRun run = produce({project(c.video), target, "--engine", c.engine, "--chapters"});
        ASSERT_TRUE(run.finished);
        // Exit code 1 is for a request that was understood and refused; bad usage ends with 2.
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_TRUE(run.err.contains(c.reason)) << run.err.toStdString();
        EXPECT_FALSE(QFileInfo::exists(target));
    }
}

} // namespace
