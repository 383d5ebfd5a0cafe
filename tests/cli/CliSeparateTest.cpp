// korvane-cli produce --separate: each segment as its own file, decoded to its frames.
#include "project/ProjectFile.h"
#include "project/TimeCode.h"
#include "support/NumberedVideos.h"
#include "support/RunTool.h"
#include "support/TempDir.h"
#include "support/TimeCodeLiteral.h"
#include "support/ToolJson.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

using namespace korvane;
using namespace korvane::test;

namespace {

const QString kCli = QStringLiteral(KORVANE_CLI);

struct Workspace {
    Workspace() : out(root.file(QStringLiteral("out"))), temp(root.file(QStringLiteral("tmp"))) {
        QDir().mkpath(out);
        QDir().mkpath(temp);
    }
    ToolRun run(const QStringList& arguments) const {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG", "LANGUAGE"})
            environment.remove(QString::fromLatin1(name));
        environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
        environment.insert(QStringLiteral("TMPDIR"), temp);
        return RunTool(kCli, QStringList{QStringLiteral("produce")} + arguments, environment);
    }
    QStringList outFiles() const {
        return QDir(out).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }
    QStringList tempFiles() const {
        return QDir(temp).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }

    TempDir root;
    QString out;
    QString temp;
};

QByteArray ContentOf(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A marked stretch of a numbered video: from frame `first`, `count` frames.
struct Stretch {
    int first;
    int count;
};

// A project of the stretches of one video, saved as `name` in the workspace.
QString WriteProject(const Workspace& space, const QString& name, const NumberedVideo& video,
                     const QList<Stretch>& stretches) {
    QList<SegmentRow> rows;
    for (const Stretch& stretch : stretches)
        rows.append({video.path, TimeCode(FileTime::fromSeconds(video.timeOf(stretch.first))),
                     TimeCode(FileTime::fromSeconds(stretch.count / video.frameRate)), QString(),
                     0});
    const QString path = space.root.file(name);
    WriteProjectFile(path, BuildProjectFile({}, rows, path, QStringLiteral("1/1/26")));
    return path;
}

QList<int> Frames(const NumberedVideo& video, const Stretch& stretch) {
    return video.frames.mid(video.frames.indexOf(stretch.first), stretch.count);
}

// Every file holds exactly its segment's pictures, with the project's name, a number and
// its source's own type; the JSON lists them and nothing else is left in the folders.
TEST(CliSeparate, EachSegmentIsAFileOfExactlyItsFramesOfItsSourcesType) {
    const struct {
        const char* source;
        NumberedFormat format;
        const char* extension;
    } cases[] = {
        {"clip.avi", NumberedFormat::Avi, ".avi"},
        {"clip.MP4", NumberedFormat::Mp4H264OpenGop, ".mp4"},
        {"clip.mpeg", NumberedFormat::Mpeg1, ".mpg"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        const Workspace space;
        const NumberedVideo video =
            MakeNumberedVideo(space.root.file(QString::fromLatin1(c.source)), c.format, 4);
        ASSERT_FALSE(video.path.isEmpty());
        // Inside GOPs, the second reaching the end of the file, the third before the first.
        const QList<Stretch> stretches{{5, 20}, {80, int(video.frames.size()) - 80}, {2, 3}};
        const QString project =
            WriteProject(space, QStringLiteral("holiday.kvp"), video, stretches);
        const ToolRun run =
            space.run({project, space.out, "--separate", "--engine", "builtin", "--json"});
        ASSERT_TRUE(run.finished);
        const QJsonObject json = ParseJson(run);
        ASSERT_EQ(run.exitCode, 0)
            << json["error"].toString().toStdString() << run.out.toStdString();
        EXPECT_TRUE(json["ok"].toBool());
        QStringList expected;
        for (int i = 1; i <= 3; ++i)
            expected.append(QStringLiteral("holiday-0%1%2").arg(i).arg(c.extension));
        EXPECT_EQ(space.outFiles(), expected);
        EXPECT_EQ(space.tempFiles(), QStringList());
        const QJsonArray outputs = json["outputs"].toArray();
        ASSERT_EQ(outputs.size(), 3);
        for (int i = 0; i < 3; ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(outputs[i].toString(), space.out + u'/' + expected[i]);
            EXPECT_EQ(DecodedNumbers(outputs[i].toString()), Frames(video, stretches[i]));
        }
        // What the engine did with each, numbered in the set.
        const QJsonArray plan = json["plan"].toArray();
        ASSERT_EQ(plan.size(), 3);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(plan[i]["number"].toInt(), i + 1);
    }
}

// A file already there stops the whole set before anything is written, naming it, until
// --overwrite says to replace it; a second run replaces only with that.
TEST(CliSeparate, AnExistingFileIsRefusedUnlessOverwriteIsGiven) {
    const Workspace space;
    const NumberedVideo video =
        MakeNumberedVideo(space.root.file(QStringLiteral("clip.avi")), NumberedFormat::Avi, 4);
    ASSERT_FALSE(video.path.isEmpty());
    const QList<Stretch> stretches{{5, 20}, {40, 10}};
    const QString project = WriteProject(space, QStringLiteral("film.kvp"), video, stretches);
    const QString taken = space.out + QStringLiteral("/film-02.avi");
    {
        QFile file(taken);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("precious");
    }

    for (const bool json : {false, true}) {
        SCOPED_TRACE(json);
        QStringList arguments{project, space.out, "--separate", "--engine", "builtin"};
        if (json)
            arguments.append(QStringLiteral("--json"));
        const ToolRun refused = space.run(arguments);
        ASSERT_TRUE(refused.finished);
        EXPECT_EQ(refused.exitCode, 1);
        const QString said =
            json ? ParseJson(refused)["error"].toString() : QString::fromUtf8(refused.err);
        EXPECT_TRUE(said.contains(taken)) << said.toStdString();
        EXPECT_TRUE(said.contains(QStringLiteral("--overwrite"))) << said.toStdString();
        EXPECT_FALSE(said.contains(QStringLiteral("film-01"))) << said.toStdString();
        if (json) {
            EXPECT_EQ(ParseJson(refused)["outputs"].toArray().size(), 0);
        }
        EXPECT_EQ(space.outFiles(), QStringList{"film-02.avi"});
        EXPECT_EQ(ContentOf(taken), QByteArray("precious"));
    }

    const ToolRun replaced = space.run(
        {project, space.out, "--separate", "--overwrite", "--engine", "builtin", "--json"});
    ASSERT_TRUE(replaced.finished);
    EXPECT_EQ(replaced.exitCode, 0) << ParseJson(replaced)["error"].toString().toStdString();
    EXPECT_EQ(space.outFiles(), (QStringList{"film-01.avi", "film-02.avi"}));
    EXPECT_EQ(DecodedNumbers(taken), Frames(video, stretches[1]));
}

// A template's placeholders and the characters a name cannot hold: every file stays in the
// folder given, "/" and ".." included; a template that gives two segments one name, or
// names no known placeholder, writes nothing.
TEST(CliSeparate, TheNameTemplateNamesFilesInsideTheFolderOnly) {
    const Workspace space;
    const NumberedVideo video =
        MakeNumberedVideo(space.root.file(QStringLiteral("my clip.avi")), NumberedFormat::Avi, 2);
    ASSERT_FALSE(video.path.isEmpty());
    const QString project =
        WriteProject(space, QStringLiteral("trip.kvp"), video, {{0, 5}, {10, 5}});
    const struct {
        const char* nameTemplate;
        QStringList files; // empty: refused
        const char* said;  // part of the error when refused
    } cases[] = {
        {"../{source} {nn}", {"_my clip 01.avi", "_my clip 02.avi"}, ""},
        {"{nn}:{project}?", {"01_trip_.avi", "02_trip_.avi"}, ""},
        {"{project}", {}, "{nn}"},
        {"{project}-{number}", {}, "{number}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.nameTemplate);
        const ToolRun run =
            space.run({project, space.out, "--separate", "--names",
                       QString::fromUtf8(c.nameTemplate), "--engine", "builtin", "--json"});
        ASSERT_TRUE(run.finished);
        const QJsonObject json = ParseJson(run);
        EXPECT_EQ(run.exitCode, c.files.isEmpty() ? 1 : 0) << run.out.toStdString();
        EXPECT_EQ(space.outFiles(), c.files);
        const QString lines = json["lines"].toVariant().toStringList().join(u'\n');
        if (c.files.isEmpty()) {
            EXPECT_TRUE(lines.contains(QString::fromUtf8(c.said))) << lines.toStdString();
        }
        EXPECT_EQ(QDir(space.root.path())
                      .entryList(QDir::Files | QDir::Hidden)
                      .filter(QStringLiteral(".avi")),
                  QStringList{"my clip.avi"});
        for (const QString& file : space.outFiles())
            QFile::remove(space.out + u'/' + file);
    }
}

// --plan with --separate plans each file, numbered in the set, and writes nothing; MEncoder
// makes the set too; --names and --overwrite alone are bad usage, and so are chapters
// per segment for a set of separate files.
TEST(CliSeparate, PlanMEncoderAndUsage) {
    const Workspace space;
    const NumberedVideo video =
        MakeNumberedVideo(space.root.file(QStringLiteral("clip.avi")), NumberedFormat::Avi, 4);
    ASSERT_FALSE(video.path.isEmpty());
    const QString project =
        WriteProject(space, QStringLiteral("film.kvp"), video, {{12, 24}, {48, 24}});

    const ToolRun plan =
        space.run({project, space.out, "--separate", "--engine", "builtin", "--plan", "--json"});
    ASSERT_TRUE(plan.finished);
    const QJsonObject planned = ParseJson(plan);
    ASSERT_TRUE(planned["ok"].toBool()) << planned["error"].toString().toStdString();
    const QJsonArray segments = planned["plan"].toArray();
    ASSERT_EQ(segments.size(), 2);
    EXPECT_EQ(segments[1]["number"].toInt(), 2);
    EXPECT_EQ(segments[1]["framesCopied"].toDouble() + segments[1]["framesReencoded"].toDouble(),
              24);
    EXPECT_EQ(space.outFiles(), QStringList());

    const ToolRun mencoder =
        space.run({project, space.out, "--separate", "--engine", "mencoder", "--json"});
    ASSERT_TRUE(mencoder.finished);
    const QJsonObject made = ParseJson(mencoder);
    EXPECT_TRUE(made["ok"].toBool()) << mencoder.out.toStdString();
    EXPECT_EQ(made["outputs"].toArray().size(), 2);
    EXPECT_EQ(space.outFiles(), (QStringList{"film-01.avi", "film-02.avi"}));
    EXPECT_EQ(space.tempFiles(), QStringList());

    for (const QStringList& arguments :
         {QStringList{project, space.root.file("joined.avi"), "--names", "{nn}"},
          QStringList{project, space.root.file("joined.avi"), "--overwrite"},
          QStringList{project, space.out, "--separate", "--names"},
          QStringList{project, space.out, "--separate", "--chapters"}}) {
        SCOPED_TRACE(arguments.join(u' ').toStdString());
        const ToolRun run = space.run(arguments);
        EXPECT_EQ(run.exitCode, 2) << run.err.toStdString();
        EXPECT_FALSE(QFile::exists(space.root.file("joined.avi")));
    }
}

} // namespace
