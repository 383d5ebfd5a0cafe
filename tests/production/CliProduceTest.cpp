// korvane-cli produce, run as a program the way a user or a script runs it.
#include "ProduceFixtures.h"
#include "ProduceTestSupport.h"
#include "QtPrinters.h"
#include "media/MediaProbe.h"
#include "production/Production.h"
#include "project/ProjectFile.h"
#include "support/ToolJson.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <functional>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace korvane {
namespace {

using test::FolderEntries;
using test::KeyframeLeadIn;
using test::LeadInLines;
using test::Leftovers;
using test::Media;
using test::ParseJson;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;

const QString kCli = QStringLiteral(KORVANE_CLI);

SegmentRow Row(const QString& path, const char* start, const char* duration) {
    return {path, TimeCode::read(QString::fromUtf8(start)),
            TimeCode::read(QString::fromUtf8(duration)), QStringLiteral("6"), 0};
}

class CliWorkspace {
public:
    CliWorkspace() : temp(root.file(QStringLiteral("tmp"))), out(root.file(QStringLiteral("out"))) {
        QDir().mkpath(temp);
        QDir().mkpath(out);
    }

    QString project(const QList<SegmentRow>& segments) const {
        const QString path = root.file(QStringLiteral("project.kvp"));
        WriteProjectFile(path, BuildProjectFile({}, segments, path, QStringLiteral("1/1/26")));
        return path;
    }

    // Time codes in the project use ':' and '.', so the tool runs in the C
    // locale; its segment files go to the workspace's temporary folder.
    QProcessEnvironment environment() const {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
        environment.insert(QStringLiteral("TMPDIR"), temp);
        return environment;
    }

    test::ToolRun run(const QStringList& arguments) const {
        return test::RunTool(kCli, QStringList{QStringLiteral("produce")} + arguments,
                             environment());
    }

    test::TempDir root;
    QString temp;
    QString out;
};

QStringList Strings(const QJsonValue& value) {
    QStringList list;
    for (const QJsonValue& item : value.toArray())
        list.append(item.toString());
    return list;
}

TEST(CliProduce, JsonReportsTheVerifiedOutputAndEachSegment) {
    const CliWorkspace space;
    const QString project = space.project({Row(Media().avi, "00:00:00.600", "00:00:02.000"),
                                           Row(Media().avi, "00:00:03.000", "00:00:01.500")});
    const QString output = space.out + QStringLiteral("/film.avi");
    const test::ToolRun run = space.run({project, output, QStringLiteral("--json")});
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();

    const QJsonObject json = ParseJson(run);
    EXPECT_TRUE(json.value("ok").toBool());
    EXPECT_EQ(json.value("status").toString(), QStringLiteral("succeeded"));
    EXPECT_EQ(json.value("output").toString(), output);
    EXPECT_EQ(json.value("error").toString(), QString());
    const double leadIns[] = {KeyframeLeadIn(Media().avi, 0.6), KeyframeLeadIn(Media().avi, 3.0)};
    EXPECT_EQ(Strings(json.value("lines")),
              (QStringList{QStringLiteral("Preparing 2 Segments, Please Wait...")} +
               LeadInLines(1, leadIns[0]) + LeadInLines(2, leadIns[1]) +
               QStringList{QStringLiteral("Writing Output File, Please Wait..."), QString(),
                           kSuccessLine}));
    const QJsonArray segments = json.value("segments").toArray();
    ASSERT_EQ(segments.size(), 2);
    const double expected[] = {2.0 + leadIns[0], 1.5 + leadIns[1]};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const QJsonObject segment = segments[i].toObject();
        EXPECT_EQ(segment.value("number").toInt(), i + 1);
        EXPECT_EQ(segment.value("source").toString(), Media().avi);
        EXPECT_TRUE(segment.value("ok").toBool());
        EXPECT_EQ(segment.value("problem").toString(), QString());
        EXPECT_NEAR(segment.value("duration").toDouble(), expected[i], 0.15);
        EXPECT_GT(segment.value("videoFrames").toDouble(), 30);
        EXPECT_EQ(segment.value("emptyVideoFrames").toDouble(), 0);
        EXPECT_TRUE(segment.value("hasAudio").toBool());
    }
    EXPECT_NEAR(json.value("outputDuration").toDouble(), expected[0] + expected[1], 0.3);

    const PacketScan scan = ScanPackets(output);
    ASSERT_TRUE(scan.ok()) << scan.error.toStdString();
    EXPECT_NEAR(scan.videoDuration, json.value("outputDuration").toDouble(), 0.01);
    EXPECT_THAT(FolderEntries(space.temp), IsEmpty());
    EXPECT_THAT(FolderEntries(space.out), ElementsAre(QStringLiteral("film.avi")));
}

TEST(CliProduce, Mpeg1ProjectGetsMpgAndPrintsTheLines) {
    const CliWorkspace space;
    const QString project = space.project({Row(Media().mpg, "00:00:01.000", "00:00:01.000")});
    const test::ToolRun run = space.run({project, space.out + QStringLiteral("/film.avi")});
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    const QStringList lines =
        QStringList{QStringLiteral("Preparing 1 Segments, Please Wait...")} +
        LeadInLines(1, KeyframeLeadIn(Media().mpg, 1.0)) +
        QStringList{QStringLiteral("Writing Output File, Please Wait..."), QString(), kSuccessLine};
    EXPECT_EQ(QString::fromUtf8(run.out), lines.join(u'\n') + u'\n');
    EXPECT_THAT(run.err.toStdString(), HasSubstr("Producing: 100%"));

    EXPECT_THAT(FolderEntries(space.out), ElementsAre(QStringLiteral("film.mpg")));
    const ProbeResult probe = ProbeFile(space.out + QStringLiteral("/film.mpg"));
    ASSERT_TRUE(probe.ok()) << probe.error.toStdString();
    EXPECT_EQ(probe.info->format, QStringLiteral("mpeg"));
    EXPECT_THAT(FolderEntries(space.temp), IsEmpty());
}

TEST(CliProduce, AFailedProductionExitsWithOneAndSaysWhichSegment) {
    const CliWorkspace space;
    const QString project = space.project({Row(Media().avi, "00:00:01.000", "00:00:01.000"),
                                           Row(Media().avi, "00:01:00.000", "00:00:01.000")});
    const QString output = space.root.write(QStringLiteral("out/film.avi"), "precious");
    const test::ToolRun run = space.run({QStringLiteral("--json"), project, output});
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 1);

    const QJsonObject json = ParseJson(run);
    EXPECT_FALSE(json.value("ok").toBool());
    EXPECT_EQ(json.value("status").toString(), QStringLiteral("failed"));
    const QStringList lines = Strings(json.value("lines"));
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_EQ(lines.last(), kErrorLine);
    // Found before the first cut.
    EXPECT_TRUE(json.value("segments").toArray().isEmpty());
    EXPECT_THAT(
        lines.join(u'\n').toStdString(),
        HasSubstr("Segment 2 of 2, " + Media().avi.toStdString() + ": the source ends at "));

    EXPECT_EQ(test::readAll(output), QByteArray("precious"));
    EXPECT_THAT(Leftovers(space.temp, space.out), IsEmpty());
}

TEST(CliProduce, AProjectThatCannotBeReadExitsWithOne) {
    const CliWorkspace space;
    const test::ToolRun run =
        space.run({space.root.file(QStringLiteral("missing.kvp")),
                   space.out + QStringLiteral("/film.avi"), QStringLiteral("--json")});
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 1);
    const QJsonObject json = ParseJson(run);
    EXPECT_FALSE(json.value("ok").toBool());
    EXPECT_EQ(json.value("error").toString(), QStringLiteral("Corrupted project file"));
    EXPECT_THAT(FolderEntries(space.out), IsEmpty());
}

TEST(CliProduce, BadUsageExitsWithTwoAndShowsTheUsage) {
    const CliWorkspace space;
    const QString project = space.project({Row(Media().avi, "00:00:01.000", "00:00:01.000")});
    const QString output = space.out + QStringLiteral("/film.avi");
    const QList<QStringList> cases = {
        {},
        {project},
        {project, output, output},
        {project, output, QStringLiteral("--fast")},
    };
    for (const QStringList& arguments : cases) {
        SCOPED_TRACE(arguments.join(u' ').toStdString());
        const test::ToolRun run = space.run(arguments);
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_THAT(run.err.toStdString(), HasSubstr("korvane-cli produce"));
    }
    EXPECT_THAT(FolderEntries(space.out), IsEmpty());

    const test::ToolRun help = space.run({QStringLiteral("--help")});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_THAT(help.out.toStdString(), HasSubstr("Usage: korvane-cli produce"));
}

// What a refused production must leave: every input as it was, the output
// folder as it was, no temporary file, and nothing cut.
struct Prepared {
    QString project;
    QString output;
    QStringList message; // parts of the reason given
};

struct RefusalCase {
    const char* name;
    // Gets the workspace and a copy of the AVI test video in its root.
    std::function<Prepared(const CliWorkspace&, const QString& victim)> prepare;
};

void PrintTo(const RefusalCase& c, std::ostream* out) {
    *out << c.name;
}

class CliProduceRefusal : public testing::TestWithParam<RefusalCase> {};

TEST_P(CliProduceRefusal, ExitsWithOneBeforeAnythingIsWrittenAndSaysWhy) {
    const CliWorkspace space;
    const QString victim = space.root.file(QStringLiteral("victim.avi"));
    ASSERT_TRUE(QFile::copy(Media().avi, victim));
    const Prepared prepared = GetParam().prepare(space, victim);

    QMap<QString, QByteArray> inputs;
    for (const QString& name : FolderEntries(space.root.path()))
        if (QFileInfo(space.root.file(name)).isFile())
            inputs.insert(name, test::readAll(space.root.file(name)));
    const QStringList outBefore = FolderEntries(space.out);

    const test::ToolRun run = space.run({prepared.project, prepared.output, "--json"});
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 1) << run.out.toStdString();
    const QJsonObject json = ParseJson(run);
    EXPECT_FALSE(json.value("ok").toBool());
    const QStringList lines = Strings(json.value("lines"));
    QString reason = json.value("error").toString();
    if (reason.isEmpty()) {
        // Told in the message lines, which end with the outcome.
        ASSERT_GE(lines.size(), 3) << lines.join(u'|').toStdString();
        EXPECT_THAT(lines.mid(lines.size() - 2), ElementsAre(QString(), kErrorLine));
        reason = lines[lines.size() - 3];
    }
    for (const QString& part : prepared.message)
        EXPECT_THAT(reason.toStdString(), HasSubstr(part.toStdString()));
    EXPECT_THAT(lines, testing::Not(testing::Contains(
                           QStringLiteral("Writing Output File, Please Wait..."))));
    EXPECT_TRUE(json.value("segments").toArray().isEmpty()) << "a cut was made";

    for (auto it = inputs.cbegin(); it != inputs.cend(); ++it)
        EXPECT_EQ(test::readAll(space.root.file(it.key())), it.value()) << it.key().toStdString();
    EXPECT_EQ(FolderEntries(space.out), outBefore);
    EXPECT_THAT(Leftovers(space.temp, space.out), IsEmpty());
    EXPECT_THAT(Leftovers(space.temp, space.root.path()), IsEmpty());
}

SegmentRow Cut(const QString& path) {
    return Row(path, "00:00:01.000", "00:00:01.000");
}

// The MPEG-1 test video copied beside the AVI one.
QString MpegVictim(const CliWorkspace& space) {
    const QString copy = space.root.file(QStringLiteral("victim.mpg"));
    if (!QFile::copy(Media().mpg, copy))
        ADD_FAILURE() << "cannot copy " << copy.toStdString();
    return copy;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CliProduceRefusal,
    testing::Values(
        RefusalCase{"output_is_a_source",
                    [](const CliWorkspace& space, const QString& victim) {
                        return Prepared{space.project({Cut(Media().avi), Cut(victim)}),
                                        victim,
                                        {"The output file " + victim,
                                         "is the source of segment 2 of 2, " + victim}};
                    }},
        RefusalCase{"through_a_missing_folder_and_dot_dot",
                    [](const CliWorkspace& space, const QString& victim) {
                        return Prepared{space.project({Cut(victim)}),
                                        space.root.file(QStringLiteral("gone/../victim.avi")),
                                        {"is the source of segment 1 of 1, " + victim}};
                    }},
        RefusalCase{"through_the_output_folder_and_dot_dot",
                    [](const CliWorkspace& space, const QString& victim) {
                        return Prepared{space.project({Cut(victim)}),
                                        space.out + QStringLiteral("/../victim.avi"),
                                        {"is the source of segment 1 of 1, " + victim}};
                    }},
        RefusalCase{"hard_link_to_a_source",
                    [](const CliWorkspace& space, const QString& victim) {
                        const QString link = space.out + QStringLiteral("/hard.avi");
                        EXPECT_EQ(::link(QFile::encodeName(victim).constData(),
                                         QFile::encodeName(link).constData()),
                                  0);
                        return Prepared{space.project({Cut(victim)}),
                                        link,
                                        {"The output file " + link, victim}};
                    }},
        RefusalCase{"symbolic_link_to_a_source",
                    [](const CliWorkspace& space, const QString& victim) {
                        const QString link = space.out + QStringLiteral("/soft.avi");
                        EXPECT_TRUE(QFile::link(victim, link));
                        return Prepared{space.project({Cut(victim)}),
                                        link,
                                        {"The output file " + link, victim}};
                    }},
        RefusalCase{"output_is_the_project_file",
                    [](const CliWorkspace& space, const QString& victim) {
                        const QString project = space.project({Cut(victim)});
                        return Prepared{project, project, {"is the open project file " + project}};
                    }},
        // The output becomes victim.mpg only once its extension is changed.
        RefusalCase{"mpeg_output_renamed_onto_its_source",
                    [](const CliWorkspace& space, const QString&) {
                        const QString mpg = MpegVictim(space);
                        return Prepared{space.project({Cut(mpg)}),
                                        space.root.file(QStringLiteral("victim.avi")),
                                        {"is the source of segment 1 of 1, " + mpg}};
                    }},
        RefusalCase{"output_is_a_folder",
                    [](const CliWorkspace& space, const QString& victim) {
                        return Prepared{space.project({Cut(victim)}),
                                        space.out,
                                        {"The output " + space.out + " is a folder"}};
                    }},
        RefusalCase{"empty_output",
                    [](const CliWorkspace& space, const QString& victim) {
                        return Prepared{
                            space.project({Cut(victim)}), QString(), {"No output file was given."}};
                    }},
        RefusalCase{"output_folder_missing",
                    [](const CliWorkspace& space, const QString& victim) {
                        return Prepared{
                            space.project({Cut(victim)}),
                            space.root.file(QStringLiteral("nowhere/film.avi")),
                            {"folder " + space.root.file("nowhere") + " does not exist"}};
                    }},
        RefusalCase{"mixed_containers",
                    [](const CliWorkspace& space, const QString& victim) {
                        const QString mpg = MpegVictim(space);
                        return Prepared{
                            space.project({Cut(victim), Cut(mpg)}),
                            space.out + QStringLiteral("/film.avi"),
                            {"Can't join files of different types. Segment 2 of 2, " + mpg}};
                    }},
        RefusalCase{"missing_source",
                    [](const CliWorkspace& space, const QString& victim) {
                        const QString gone = space.root.file(QStringLiteral("gone.avi"));
                        return Prepared{space.project({Cut(victim), Cut(gone)}),
                                        space.out + QStringLiteral("/film.avi"),
                                        {"Cannot produce: the file " + gone +
                                         " of a segment is "
                                         "missing."}};
                    }},
        RefusalCase{"start_past_the_end",
                    [](const CliWorkspace& space, const QString& victim) {
                        return Prepared{
                            space.project({Row(victim, "00:00:30.000", "00:00:01.000")}),
                            space.out + QStringLiteral("/film.avi"),
                            {"Segment 1 of 1, " + victim + ": the source ends at 6.",
                             "before the segment's start at 30.00 s."}};
                    }},
        RefusalCase{"source_shorter_than_when_added",
                    [](const CliWorkspace& space, const QString& victim) {
                        SegmentRow row = Cut(victim);
                        row.sourceLength = QStringLiteral("60.5");
                        return Prepared{space.project({row}),
                                        space.out + QStringLiteral("/film.avi"),
                                        {"Segment 1 of 1, " + victim + ": the source is now 6.",
                                         "but was 60.50 s long when the segment was added."}};
                    }}),
    [](const testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

// A source cut short on disk after its segment was added: found before any
// cut by its length. In a hand-made project without that length, MEncoder
// cannot seek in what is left (the index is gone) and cuts from the file's
// start, not from the keyframe before the mark; the cut's length gives it away.
TEST(CliProduce, ASourceTruncatedOnDiskFails) {
    const struct {
        const char* length;
        bool cut;
        const char* reason;
    } cases[] = {
        {"6", false, "but was 6.00 s long when the segment was added."},
        {"", true, "the source has from the start on; the source may be damaged"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        const CliWorkspace space;
        const QString source = space.root.file(QStringLiteral("truncated.avi"));
        ASSERT_TRUE(QFile::copy(Media().avi, source));
        QFile file(source);
        ASSERT_TRUE(file.resize(file.size() / 2));
        // Not in the first GOP, whose keyframe is the file's start.
        SegmentRow row = Row(source, "00:00:00.600", "00:00:05.000");
        row.sourceLength = QString::fromUtf8(c.length);
        const test::ToolRun run =
            space.run({space.project({row}), space.out + QStringLiteral("/film.avi"), "--json"});
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(run.exitCode, 1) << run.out.toStdString();
        const QJsonObject json = ParseJson(run);
        const QStringList lines = Strings(json.value("lines"));
        ASSERT_GE(lines.size(), 3);
        EXPECT_EQ(lines.last(), kErrorLine);
        EXPECT_THAT(lines[lines.size() - 3].toStdString(),
                    HasSubstr(("Segment 1 of 1, " + source + ": ").toStdString()));
        EXPECT_THAT(lines[lines.size() - 3].toStdString(), HasSubstr(c.reason));
        EXPECT_EQ(json.value("segments").toArray().size(), c.cut ? 1 : 0);
        EXPECT_THAT(FolderEntries(space.out), IsEmpty());
        EXPECT_THAT(FolderEntries(space.temp), IsEmpty());
    }
}

// A segment marked past the end of its source is cut to the end, and the
// message lines say how much is missing.
TEST(CliProduce, ACutRunningPastTheSourceEndSaysSo) {
    const CliWorkspace space;
    const QString project = space.project({Row(Media().avi, "00:00:01.000", "00:00:01.000"),
                                           Row(Media().avi, "00:00:04.000", "00:00:05.000")});
    const QString output = space.out + QStringLiteral("/film.avi");
    const test::ToolRun run = space.run({project, output, QStringLiteral("--json")});
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0) << run.out.toStdString();
    const QJsonObject json = ParseJson(run);
    const PacketScan source = ScanPackets(Media().avi);
    ASSERT_TRUE(source.ok());
    EXPECT_THAT(Strings(json.value("lines")),
                testing::ElementsAreArray(
                    QStringList{QStringLiteral("Preparing 2 Segments, Please Wait...")} +
                    LeadInLines(1, KeyframeLeadIn(Media().avi, 1.0)) +
                    LeadInLines(2, KeyframeLeadIn(Media().avi, 4.0)) +
                    QStringList{QStringLiteral("Segment 2: the source ends %1 s before the "
                                               "marked end.")
                                    .arg(9.0 - source.videoDuration, 0, 'f', 2),
                                QStringLiteral("Writing Output File, Please Wait..."), QString(),
                                kSuccessLine}));
    EXPECT_NEAR(json.value("outputDuration").toDouble(),
                1.0 + source.videoDuration - 4.0 + KeyframeLeadIn(Media().avi, 4.0), 0.6);
}

// A stand-in encoder, found as "mencoder" on PATH, that stops in the join until killed
// and writes its pid beside itself.
struct SleepingJoin {
    explicit SleepingJoin(const CliWorkspace& space) : bin(space.root.file(QStringLiteral("bin"))) {
        QDir().mkpath(bin);
        linked =
            QFile::link(QStringLiteral(KORVANE_FAKE_ENCODER), bin + QStringLiteral("/mencoder"));
        environment = space.environment();
        environment.insert(QStringLiteral("PATH"),
                           bin + u':' + environment.value(QStringLiteral("PATH")));
        environment.insert(QStringLiteral("KORVANE_FAKE_MODE"), QStringLiteral("join-sleep"));
    }
    // Waits until the join runs, or the tool has ended; then the encoder's pid, or 0.
    pid_t waitForEncoder(QProcess& cli) const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (QFileInfo(pidFile()).size() == 0 && std::chrono::steady_clock::now() < deadline &&
               cli.state() == QProcess::Running)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return pid_t(test::readAll(pidFile()).toInt());
    }
    QString pidFile() const { return bin + QStringLiteral("/join-sleep.pid"); }

    QString bin;
    bool linked = false;
    QProcessEnvironment environment;
};

// Ctrl+C, SIGTERM, or SIGHUP (a closed terminal, a logout) while the join runs: the
// encoder is stopped, every temporary goes, and the file that was there stays.
class CliProduceSignal : public testing::TestWithParam<int> {};

TEST_P(CliProduceSignal, StopsTheEncoderAndRemovesEveryTemporaryFile) {
    const CliWorkspace space;
    const SleepingJoin join(space);
    ASSERT_TRUE(join.linked);

    const QString project = space.project({Row(Media().avi, "00:00:01.000", "00:00:01.000")});
    const QString output = space.root.write(QStringLiteral("out/film.avi"), "precious");
    QProcess cli;
    cli.setProcessEnvironment(join.environment);
    cli.setStandardInputFile(QProcess::nullDevice());
    cli.start(kCli, {QStringLiteral("produce"), project, output, QStringLiteral("--json")});
    ASSERT_TRUE(cli.waitForStarted());

    const pid_t encoder = join.waitForEncoder(cli);
    ASSERT_GT(encoder, 0) << cli.readAllStandardError().toStdString();
    // Stopped in its join: the cut and the joined file are both there now.
    ASSERT_EQ(Leftovers(space.temp, space.out).size(), 2);
    ASSERT_EQ(::kill(pid_t(cli.processId()), GetParam()), 0);
    ASSERT_TRUE(cli.waitForFinished(30'000));

    EXPECT_EQ(cli.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(cli.exitCode(), 1);
    const QJsonObject json =
        ParseJson({true, cli.exitCode(), cli.readAllStandardOutput(), cli.readAllStandardError()});
    EXPECT_EQ(json.value("status").toString(), QStringLiteral("cancelled"));
    EXPECT_EQ(Strings(json.value("lines")).last(), kCancelledLine);

    EXPECT_EQ(::kill(encoder, 0), -1) << "the encoder still runs";
    EXPECT_EQ(errno, ESRCH);
    EXPECT_EQ(test::readAll(output), QByteArray("precious"));
    EXPECT_THAT(FolderEntries(space.temp), IsEmpty());
    EXPECT_THAT(FolderEntries(space.out), ElementsAre(QStringLiteral("film.avi")));
}

INSTANTIATE_TEST_SUITE_P(EachStopSignal, CliProduceSignal, testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const testing::TestParamInfo<int>& info) {
                             return std::string(sigabbrev_np(info.param));
                         });

// `korvane-cli produce P OUT | head -c 10`: the reader is gone when the tool next
// prints. It stops there, removes its temporaries and ends, without being killed by
// the write first.
TEST(CliProduce, AClosedOutputPipeStopsItAndRemovesEveryTemporaryFile) {
    const CliWorkspace space;
    const SleepingJoin join(space);
    ASSERT_TRUE(join.linked);
    const QString fifo = space.root.file(QStringLiteral("pipe"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // Our end first, so the tool's end opens at once.
    int reader = ::open(QFile::encodeName(fifo).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);

    const QString project = space.project({Row(Media().avi, "00:00:01.000", "00:00:01.000")});
    const QString output = space.root.write(QStringLiteral("out/film.avi"), "precious");
    QProcess cli;
    cli.setProcessEnvironment(join.environment);
    cli.setStandardInputFile(QProcess::nullDevice());
    cli.setStandardOutputFile(fifo);
    cli.start(kCli, {QStringLiteral("produce"), project, output});
    ASSERT_TRUE(cli.waitForStarted());

    const pid_t encoder = join.waitForEncoder(cli);
    ASSERT_GT(encoder, 0) << cli.readAllStandardError().toStdString();
    ASSERT_EQ(Leftovers(space.temp, space.out).size(), 2);
    char head[10];
    EXPECT_EQ(::read(reader, head, sizeof head), ssize_t(sizeof head));
    EXPECT_EQ(QByteArray(head, sizeof head), QByteArray("Preparing "));
    ::close(reader);
    // The join fails; the tool has that to print, and no one to print it to.
    ASSERT_EQ(::kill(encoder, SIGKILL), 0);
    ASSERT_TRUE(cli.waitForFinished(30'000));

    EXPECT_EQ(cli.exitStatus(), QProcess::NormalExit) << "killed by the write";
    EXPECT_EQ(cli.exitCode(), 1);
    EXPECT_EQ(test::readAll(output), QByteArray("precious"));
    EXPECT_THAT(FolderEntries(space.temp), IsEmpty());
    EXPECT_THAT(FolderEntries(space.out), ElementsAre(QStringLiteral("film.avi")));
}

// A process that has ended, also one left a zombie by a parent that does not
// reap (a container's first process may not).
bool ProcessGone(pid_t pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray text = stat.readAll();
    const qsizetype close = text.lastIndexOf(')');
    return close < 0 || close + 2 >= text.size() || text[close + 2] == 'Z' ||
           text[close + 2] == 'X';
}

bool WaitUntil(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// kill -9 of the tool in the middle of the join: the encoder dies with it.
// The next production removes what the killed one left behind, and never
// touches the files of one still running.
TEST(CliProduce, AKilledRunsEncoderDiesAndItsLeftoversGoNextTime) {
    const CliWorkspace space;
    const QString bin = space.root.file(QStringLiteral("bin"));
    ASSERT_TRUE(QDir().mkpath(bin));
    ASSERT_TRUE(
        QFile::link(QStringLiteral(KORVANE_FAKE_ENCODER), bin + QStringLiteral("/mencoder")));
    QProcessEnvironment sleeping = space.environment();
    sleeping.insert(QStringLiteral("PATH"), bin + u':' + sleeping.value(QStringLiteral("PATH")));
    sleeping.insert(QStringLiteral("KORVANE_FAKE_MODE"), QStringLiteral("join-sleep"));
    const QString pidFile = bin + QStringLiteral("/join-sleep.pid");
    const QString project = space.project({Row(Media().avi, "00:00:01.000", "00:00:01.000")});

    // Starts a production that stops in its join; returns the encoder's pid,
    // or 0 with what went wrong in why.
    std::string why;
    const auto startSleeping = [&](QProcess& cli, const QString& output) -> pid_t {
        QFile::remove(pidFile);
        cli.setProcessEnvironment(sleeping);
        cli.setStandardInputFile(QProcess::nullDevice());
        cli.start(kCli, {QStringLiteral("produce"), project, output});
        if (!cli.waitForStarted()) {
            why = "not started: " + cli.errorString().toStdString();
            return 0;
        }
        // waitForFinished also notices an early end of the tool.
        if (!WaitUntil([&] { return QFileInfo(pidFile).size() > 0 || cli.waitForFinished(10); }) ||
            QFileInfo(pidFile).size() == 0) {
            why = "no encoder: " + cli.readAllStandardOutput().toStdString() +
                  cli.readAllStandardError().toStdString();
            return 0;
        }
        return pid_t(test::readAll(pidFile).toInt());
    };

    QProcess killed;
    const pid_t killedEncoder = startSleeping(killed, space.out + QStringLiteral("/a.avi"));
    ASSERT_GT(killedEncoder, 0) << why;
    const QStringList killedFiles = Leftovers(space.temp, space.out);
    ASSERT_EQ(killedFiles.size(), 2) << killedFiles.join(u' ').toStdString();
    const QString killedTag = QStringLiteral("kvp%1-").arg(killed.processId());
    for (const QString& file : killedFiles)
        EXPECT_TRUE(file.contains(killedTag)) << file.toStdString();

    ASSERT_EQ(::kill(pid_t(killed.processId()), SIGKILL), 0);
    ASSERT_TRUE(killed.waitForFinished(30'000));
    EXPECT_TRUE(WaitUntil([&] { return ProcessGone(killedEncoder); })) << "the encoder runs on";
    for (const QString& file : killedFiles)
        EXPECT_TRUE(QFileInfo::exists(file)) << file.toStdString();

    // A second run starts (and stays in its join): the leftovers are gone.
    QProcess live;
    const pid_t liveEncoder = startSleeping(live, space.out + QStringLiteral("/b.avi"));
    ASSERT_GT(liveEncoder, 0) << why;
    for (const QString& file : killedFiles)
        EXPECT_FALSE(QFileInfo::exists(file)) << file.toStdString();
    const QStringList liveFiles = Leftovers(space.temp, space.out);
    ASSERT_EQ(liveFiles.size(), 2) << liveFiles.join(u' ').toStdString();

    // A third, ordinary run beside it keeps the live run's files.
    const test::ToolRun third = space.run({project, space.out + QStringLiteral("/c.avi")});
    EXPECT_EQ(third.exitCode, 0) << third.out.toStdString() << third.err.toStdString();
    EXPECT_EQ(Leftovers(space.temp, space.out), liveFiles);

    ASSERT_EQ(::kill(pid_t(live.processId()), SIGINT), 0);
    ASSERT_TRUE(live.waitForFinished(30'000));
    EXPECT_TRUE(WaitUntil([&] { return ProcessGone(liveEncoder); }));
    EXPECT_THAT(Leftovers(space.temp, space.out), IsEmpty());
    EXPECT_THAT(FolderEntries(space.out), ElementsAre(QStringLiteral("c.avi")));
}

} // namespace
} // namespace korvane
