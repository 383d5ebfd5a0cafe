// korvane-cli info and probe, run as a user's script would run them.
#include "base/DisplayPath.h"
#include "base/FileNames.h"
#include "project/ProjectFile.h"
#include "support/RunTool.h"
#include "support/SampleVideos.h"
#include "support/TempDir.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "support/TimeCodeLiteral.h"

#include <gtest/gtest.h>

#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace korvane;
using namespace korvane::test;

namespace {

// Runs the command-line tool as a child process and checks its exit code, standard output and
// standard error for the info, probe and keyframes commands. Each test puts its own project or
// video files into a fresh TempDir and passes their paths to RunTool; names that are not UTF-8 go
// through RunWithByteArguments instead. JSON output is read back with json(), text output is
// compared as bytes or lines. The exit codes keep one pattern throughout: 0 when the files could
// be handled, 1 when one of them could not, 2 when the arguments themselves are wrong.
const QString kCli = QStringLiteral(KORVANE_CLI);

// Reads standard output only. Output that is not valid JSON gives a null document whose object()
// and array() are empty, so a check for false or for an empty list would pass on it; pair such
// checks with one that expects a real value.
QJsonDocument json(const ToolRun& run) {
    return QJsonDocument::fromJson(run.out);
}

TEST(CliInfo, PrintsTheProjectAsTheWindowReadsIt) {
    TempDir dir;
    const QString video = dir.touch("clip one.avi");
    // The first playlist row names a file that exists, the second one that does not. The second
    // segment's name holds a separator and quotes, so it comes back whole only if writer and
    // reader agree on the quoting.
    const QString project = dir.write(
        "p.kvp",
        BuildProjectFile(
            {{video, "640 X 480", "00:01:02.500"_tc}, {"/gone.avi", "1 X 1", "00:00:01.000"_tc}},
            {{video, "00:00:01.000"_tc, "00:00:02.500"_tc, "62.5", 2},
             {video, "00:00:04.000"_tc, "00:00:01.000"_tc, "62.5", 0, "Zwei > \"2\""}},
            QString(), QString()));
    const ToolRun run = RunTool(kCli, {"info", project, "--json"});
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0);
    const QJsonObject info = json(run).object();
    EXPECT_TRUE(info["opened"].toBool());
    EXPECT_EQ(info["caption"].toString(), QStringLiteral("Korvane - p.kvp"));
    // Two rows were written; the one whose file is gone is dropped, while the project still opens
    // with exit code 0.
    ASSERT_EQ(info["playlist"].toArray().size(), 1);
    EXPECT_EQ(info["playlist"][0]["resolution"].toString(), QStringLiteral("640 X 480"));
    EXPECT_EQ(info["segments"][0]["image"].toInt(), 2);
    EXPECT_EQ(info["segments"][0]["length"].toString(), QStringLiteral("62.5"));
    EXPECT_EQ(info["segments"][0]["name"].toString(), QString());
    EXPECT_EQ(info["segments"][1]["name"].toString(), QStringLiteral("Zwei > \"2\""));
    // The duration adds up the segments' lengths, 2.5 s + 1 s = 3.5 s; their start times and the
    // video's 62.5 s play no part.
    EXPECT_EQ(info["totals"]["segments"].toString(), QStringLiteral("Total Segments: 2"));
    EXPECT_EQ(info["totals"]["duration"].toString(),
              QStringLiteral("Total Duration: 00:00:03.500"));
    EXPECT_EQ(info["messages"].toArray(), QJsonArray{"Can't add file /gone.avi to playlist"});
}

// Text output shows long paths by head and tail; JSON keeps every path whole.
TEST(CliInfo, LongPathsAreShortenedInTextButWholeInJson) {
    TempDir dir;
    // As deep as a path may go: 15 folders of 250 characters.
    QString folder = dir.path();
    // Each name stays under the usual 255-byte limit for one name, and 15 × 251 = 3765 characters
    // leave room for the temporary folder and the file name below the 4096 bytes Linux allows for
    // a path.
    for (int i = 0; i < 15; ++i)
        folder += u'/' + QString(250, QChar(u'a' + i));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString video = folder + QStringLiteral("/deep clip.avi");
    QFile file(video);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    // Far too long to exist on disk, so this row can only end up in the message about a file that
    // can't be added.
    const QString gone = u'/' + QString(1'000'000, u'g') + QStringLiteral("/gone.avi");
    const QString project = dir.write(
        "p.kvp",
        BuildProjectFile(
            {{video, "640 X 480", "00:01:02.500"_tc}, {gone, "1 X 1", "00:00:01.000"_tc}},
            {{video, "00:00:01.000"_tc, "00:00:02.500"_tc, "62.5", 0}}, QString(), QString()));

    const ToolRun text = RunTool(kCli, {"info", project});
    ASSERT_TRUE(text.finished);
    EXPECT_EQ(text.exitCode, 0);
    // The existing video's path alone is longer than 3700 characters, so staying under 2000 bytes
    // shows that neither path was printed whole.
    EXPECT_LT(text.out.size(), 2000);
    const QStringList lines = QString::fromUtf8(text.out).split(u'\n');
    EXPECT_TRUE(
        lines.contains(QStringLiteral("  00:00:01.000 + 00:00:02.500  ") + DisplayPath(video)))
        << text.out.toStdString();
    EXPECT_TRUE(lines.contains(QStringLiteral("message: Can't add file ") + DisplayPath(gone) +
                               QStringLiteral(" to playlist")));

    const ToolRun run = RunTool(kCli, {"info", project, "--json"});
    const QJsonObject info = json(run).object();
    EXPECT_EQ(info["playlist"][0]["path"].toString(), video);
    EXPECT_EQ(info["segments"][0]["path"].toString(), video);
}

TEST(CliInfo, ExitCodes) {
    TempDir dir;
    // A playlist heading with no rows under it does not count as a project.
    const QString damaged = dir.write("d.kvp", "[Playlist]\r\n\r\n");
    const ToolRun corrupted = RunTool(kCli, {"info", damaged, "--json"});
    EXPECT_EQ(corrupted.exitCode, 1);
    EXPECT_FALSE(json(corrupted).object()["opened"].toBool());
    EXPECT_EQ(json(corrupted).object()["messages"].toArray(), QJsonArray{"Corrupted project file"});
    EXPECT_EQ(RunTool(kCli, {"info", dir.file("missing.kvp")}).exitCode, 1);
    EXPECT_EQ(RunTool(kCli, {"info"}).exitCode, 2);
    EXPECT_EQ(RunTool(kCli, {"info", "a.kvp", "b.kvp"}).exitCode, 2);
    // The damaged file alone would give 1; the result 2 shows that the unknown option decides
    // first.
    EXPECT_EQ(RunTool(kCli, {"info", "--nonsense", damaged}).exitCode, 2);
    EXPECT_EQ(RunTool(kCli, {"nonsense"}).exitCode, 2);
    const ToolRun help = RunTool(kCli, {"info", "--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_TRUE(help.out.startsWith("Usage: korvane-cli info"));
}

TEST(CliProbe, OneResultPerFileInOrder) {
    TempDir dir;
    const QString video = dir.file("-leading dash.avi");
    ASSERT_TRUE(MakeSampleVideo(video, 1));
    const QString text = dir.write("text.avi", "not a video");
    const ToolRun run = RunTool(kCli, {"probe", "--json", "--", video, text});
    ASSERT_TRUE(run.finished);
    // One unreadable file makes the whole run exit with 1, yet the good file before it still gets
    // its full result.
    EXPECT_EQ(run.exitCode, 1);
    const QJsonArray results = json(run).array();
    ASSERT_EQ(results.size(), 2);
    EXPECT_EQ(results[0]["path"].toString(), video);
    EXPECT_EQ(results[0]["resolution"].toString(), QStringLiteral("160 X 120"));
    EXPECT_NEAR(results[0]["seconds"].toDouble(), 1.0, 0.1);
    EXPECT_EQ(results[1]["error"].toString(),
              QStringLiteral("Invalid data found when processing input"));

    const ToolRun good = RunTool(kCli, {"probe", "--", video});
    EXPECT_EQ(good.exitCode, 0);
    EXPECT_TRUE(good.out.contains("160 X 120")) << good.out.toStdString();
    EXPECT_EQ(RunTool(kCli, {"probe"}).exitCode, 2);
}

TEST(CliKeyframes, ListsTheKeyframesAsTimeCodesOrJson) {
    TempDir dir;
    const QString video = dir.file("-clip.avi");
    // 2 s at 25 fps are 50 frames, so the keyframes are frames 0, 10, 20, 30 and 40, which lie 0.4
    // s apart and end at 1.6 s.
    ASSERT_TRUE(MakeSampleVideo(video, 2)); // a keyframe every 10 frames at 25 fps
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // LC_ALL outranks LANG and the other LC_ variables, so the text compared below does not depend
    // on the locale of the machine.
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));

    const ToolRun text = RunTool(kCli, {"keyframes", "--", video}, environment);
    ASSERT_TRUE(text.finished);
    EXPECT_EQ(text.exitCode, 0) << text.err.toStdString();
    EXPECT_EQ(text.out.toStdString(), "00:00:00.000\n00:00:00.400\n00:00:00.800\n"
                                      "00:00:01.200\n00:00:01.600\n");

    const ToolRun asJson = RunTool(kCli, {"keyframes", "--json", "--", video}, environment);
    EXPECT_EQ(asJson.exitCode, 0);
    const QJsonObject result = json(asJson).object();
    EXPECT_EQ(result["file"].toString(), video);
    EXPECT_TRUE(result["ok"].toBool());
    // One frame at 25 fps lasts 1 / 25 = 0.04 s.
    EXPECT_NEAR(result["frameDuration"].toDouble(), 0.04, 1e-9);
    const QJsonArray times = result["keyframes"].toArray();
    ASSERT_EQ(times.size(), 5);
    for (qsizetype i = 0; i < times.size(); ++i)
        EXPECT_NEAR(times[i].toDouble(), 0.4 * double(i), 1e-3);
    // The key has to be there with the value null: a missing key reads as undefined, for which
    // isNull() is false.
    EXPECT_TRUE(result["error"].isNull());
}

TEST(CliKeyframes, FailuresAndBadUsage) {
    TempDir dir;
    const QString textFile = dir.write("text.avi", "not a video");
    const struct {
        QString file;
        QString error;
    } failures[] = {{textFile, "Invalid data found when processing input"},
                    {dir.file("missing.avi"), "No such file or directory"}};
    for (const auto& failure : failures) {
        SCOPED_TRACE(failure.file.toStdString());
        // Each failure is tried both ways: with --json the error is a field on standard output,
        // without it the error goes to standard error and standard output stays empty, so a script
        // reading the list gets no stray line.
        const ToolRun asJson = RunTool(kCli, {"keyframes", failure.file, "--json"});
        EXPECT_EQ(asJson.exitCode, 1);
        const QJsonObject result = json(asJson).object();
        EXPECT_FALSE(result["ok"].toBool());
        EXPECT_EQ(result["error"].toString(), failure.error);
        EXPECT_TRUE(result["keyframes"].toArray().isEmpty());
        const ToolRun text = RunTool(kCli, {"keyframes", failure.file});
        EXPECT_EQ(text.exitCode, 1);
        EXPECT_TRUE(text.out.isEmpty());
        EXPECT_TRUE(text.err.contains(failure.error.toUtf8())) << text.err.toStdString();
    }
    // No file, two files and an unknown option. The text file would give 1 if it were read, so 2
    // tells a usage mistake from a bad video.
    for (const QStringList& arguments :
         {QStringList{"keyframes"}, QStringList{"keyframes", textFile, textFile},
          QStringList{"keyframes", "--frames", textFile}}) {
        SCOPED_TRACE(arguments.join(u' ').toStdString());
        EXPECT_EQ(RunTool(kCli, arguments).exitCode, 2);
    }
    const ToolRun help = RunTool(kCli, {"keyframes", "--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_TRUE(help.out.startsWith("Usage: korvane-cli keyframes"));
    EXPECT_TRUE(RunTool(kCli, {"--help"}).out.contains("keyframes FILE [--json]"));
}

// Runs the tool with arguments given as bytes: QProcess would encode them
// with Qt's own (lossy) encoder, so the child execs them itself. The argument
// list is made before the fork: the child may share the parent's memory until
// it execs, so nothing is allocated there.
ToolRun RunWithByteArguments(const std::vector<QByteArray>& arguments) {
    // The first argument must be the program's path, as it is both what execv starts and the
    // child's argv[0]. The pointers reach into the caller's byte arrays, which have to stay alive
    // and unchanged until RunProcess returns; the cast is there because execv takes non-const
    // pointers, though it does not write through them. The closing null pointer marks the end of
    // the list.
    std::vector<char*> argv;
    for (const QByteArray& argument : arguments)
        argv.push_back(const_cast<char*>(argument.constData()));
    argv.push_back(nullptr);
    QProcess process;
    process.setProgram(kCli);
    // The modifier runs in the child just before QProcess would start the program itself, so a
    // successful execv means that QProcess's own start is never reached. If execv fails, _exit
    // ends the child with 127; returning would let QProcess start the tool without these
    // arguments. _exit also skips the exit handlers and buffered output copied from the parent.
    process.setChildProcessModifier([&argv] {
        ::execv(argv[0], argv.data());
        ::_exit(127);
    });
    return RunProcess(process, 60000);
}

// Names that are not UTF-8 are probed and read back from a project; what the
// tool prints as JSON stays valid and gives the same name back.
TEST(CliNames, BytesThatAreNotUtf8) {
    TempDir dir;
    const QString ascii = dir.file("plain.avi");
    ASSERT_TRUE(MakeSampleVideo(ascii, 1));
    // The bytes ff and fe never occur in UTF-8, and e9 starts a three-byte sequence that the dot
    // after it breaks off. The video is made under a plain name and then renamed with the system
    // call, which takes the bytes as they are.
    const QByteArray video = EncodeFileName(dir.path()) + "/clip \xff\xfe caf\xe9.avi";
    ASSERT_EQ(::rename(EncodeFileName(ascii).constData(), video.constData()), 0);

    const ToolRun probe = RunWithByteArguments({EncodeFileName(kCli), "probe", "--json", video});
    ASSERT_TRUE(probe.finished);
    EXPECT_EQ(probe.exitCode, 0) << probe.out.toStdString();
    const QJsonArray results = json(probe).array();
    ASSERT_EQ(results.size(), 1) << probe.out.toStdString();
    // Compared as bytes after encoding, since the name must survive the way through the tool's
    // decoding, the JSON text and back.
    EXPECT_EQ(EncodeFileName(results[0]["path"].toString()), video);
    EXPECT_EQ(results[0]["resolution"].toString(), QStringLiteral("160 X 120"));

    const QString name = DecodeFileName(video);
    // The project's own name holds a stray byte too, so info has to open a file by such a name as
    // well as read one from inside it.
    const QByteArray project = EncodeFileName(dir.path()) + "/pro\xefject.kvp";
    WriteProjectFile(DecodeFileName(project),
                     BuildProjectFile({{name, "160 X 120", "00:00:01.000"_tc}},
                                      {{name, "00:00:00.000"_tc, "00:00:01.000"_tc, "1", 0}},
                                      QString(), QString()));
    const ToolRun info = RunWithByteArguments({EncodeFileName(kCli), "info", "--json", project});
    ASSERT_TRUE(info.finished);
    EXPECT_EQ(info.exitCode, 0) << info.out.toStdString();
    // No message means that the video was found on disk under the name stored in the project.
    EXPECT_EQ(json(info).object()["messages"].toArray(), QJsonArray{});
    EXPECT_EQ(EncodeFileName(json(info).object()["segments"][0]["path"].toString()), video);
}

// A FIFO or a device never blocks the tool: refused at once.
TEST(CliHostileFiles, FifosAndDevicesAreRefused) {
    TempDir dir;
    const QString fifo = dir.file("pipe.kvp");
    // Opening a FIFO for reading normally waits until someone opens it for writing, which nobody
    // does here. Mode 0600 lets the owner read it, so the refusal does not come from missing
    // permission.
    ASSERT_EQ(::mkfifo(EncodeFileName(fifo).constData(), 0600), 0);
    const QString zero = dir.file("zero.kvp");
    // Reading /dev/zero never reaches an end. The link gives it an ordinary project name, so the
    // kind of file has to be judged by what the link points to.
    ASSERT_EQ(::symlink("/dev/zero", EncodeFileName(zero).constData()), 0);
    for (const QString& path : {fifo, zero}) {
        // The limit of 30 seconds turns a blocked tool into a failed check instead of a test that
        // hangs.
        const ToolRun info = RunTool(kCli, {"info", "--json", path},
                                     QProcessEnvironment::systemEnvironment(), 30000);
        ASSERT_TRUE(info.finished) << path.toStdString() << " blocked";
        EXPECT_EQ(info.exitCode, 1);
        EXPECT_EQ(json(info).object()["messages"].toArray(), QJsonArray{"Corrupted project file"});
        const ToolRun probe = RunTool(kCli, {"probe", "--json", path},
                                      QProcessEnvironment::systemEnvironment(), 30000);
        ASSERT_TRUE(probe.finished) << path.toStdString() << " blocked";
        EXPECT_EQ(probe.exitCode, 1);
        // Probe names the reason, whereas info reports these files just like a damaged project.
        EXPECT_EQ(json(probe).array()[0].toObject()["error"].toString(),
                  QStringLiteral("not a regular file"));
    }
}

} // namespace
