// korvane-cli produce --engine and --plan, run as a user's script runs them.
#include "production/PlanText.h"
#include "production/Production.h"
#include "project/ProjectFile.h"
#include "project/TimeCode.h"
#include "support/NumberedVideos.h"
#include "support/RunTool.h"
#include "support/SampleVideos.h"
#include "support/TempDir.h"
#include "support/ToolJson.h"

#include <QCoreApplication>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTranslator>

#include "support/TimeCodeLiteral.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include <sys/resource.h>

using namespace korvane;
using namespace korvane::test;

namespace {

// Path of the tool, a string literal from the build; the tests start it as a separate process.
const QString kCli = QStringLiteral(KORVANE_CLI);

// A 4 s AVI at 25 fps with a keyframe every 0.4 s, made once.
QString SampleVideo() {
    static TempDir* folder = new TempDir; // lives until the program ends
    // Runs on the first call only. If the video cannot be made, the path stays empty for every
    // later caller and is not tried again.
    static const QString path = [] {
        const QString target = folder->file(QStringLiteral("sample clip.avi"));
        return MakeSampleVideo(target, 4) ? target : QString();
    }();
    return path;
}

// A folder per test with two empty ones inside: out for the film and temp for the tool's temporary
// files. The project and the source videos lie outside both, so whatever written() finds there was
// put there by the tool.
struct Workspace {
    Workspace() : out(root.file(QStringLiteral("out"))), temp(root.file(QStringLiteral("tmp"))) {
        // The output folder has to exist beforehand, because a path into a missing folder is
        // refused.
        QDir().mkpath(out);
        QDir().mkpath(temp);
    }
    // Segments from 0.5 s and from 2 s, one second each.
    QString project() const {
        // PrintsOneLinePerSegment builds the same two segments by hand in milliseconds, and other
        // tests expect their keyframes and counts; a change of these times has to be made there
        // too.
        const QString video = SampleVideo();
        const QString path = root.file(QStringLiteral("film.kvp"));
        WriteProjectFile(path,
                         BuildProjectFile({},
                                          {{video, "00:00:00.500"_tc, "00:00:01.000"_tc, "", 0},
                                           {video, "00:00:02.000"_tc, "00:00:01.000"_tc, "", 0}},
                                          path, QStringLiteral("1/1/26")));
        return path;
    }
    QString output() const { return out + QStringLiteral("/film.avi"); }
    // Under a locale's variables, which replace the caller's.
    ToolRun run(const QStringList& arguments,
                const QList<QPair<QString, QString>>& locale = {{"LC_ALL", "C"}}) const {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Without this a language set in the caller's shell could win over the one under test. An
        // empty locale list then really means that none of the four is set.
        for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG", "LANGUAGE"})
            environment.remove(QString::fromLatin1(name));
        for (const auto& [name, value] : locale)
            environment.insert(name, value);
        // Sends temporary files into a folder that written() looks at, so that leftovers are
        // noticed.
        environment.insert(QStringLiteral("TMPDIR"), temp);
        return RunTool(kCli, QStringList{QStringLiteral("produce")} + arguments, environment);
    }
    // Bare names from both folders in one list, hidden files and subfolders included. Empty means
    // that the run left nothing behind.
    QStringList written() const {
        return QDir(out).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot) +
               QDir(temp).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }

    // Has to stay the first member: members are initialised in the order of declaration, and out
    // and temp are made from it.
    TempDir root;
    QString out;
    QString temp;
};

// Lets a test compare the whole set of keys, so that a key too many fails as well as a missing
// one.
QStringList SortedKeys(const QJsonObject& object) {
    QStringList keys = object.keys();
    keys.sort();
    return keys;
}

TEST(CliProduceEngine, AnUnknownOrMissingEngineIsBadUsage) {
    const Workspace space;
    const QString project = space.project();
    // The name counts in its exact case, so "Builtin" is unknown. A missing name and an empty one
    // are different cases: --engine as the last argument has no value, while --engine= has an
    // empty value that is looked up and refused.
    const struct {
        QStringList arguments;
        const char* message; // part of what standard error says
    } cases[] = {
        {{project, space.output(), "--engine"}, "--engine needs a name: mencoder or builtin"},
        {{"--engine", "turbo", project, space.output()}, "unknown engine \"turbo\""},
        {{project, space.output(), "--engine=Builtin", "--plan"}, "unknown engine \"Builtin\""},
        {{project, space.output(), "--engine=", "--json"}, "unknown engine \"\""},
        {{"--engine", "", project, space.output()}, "choose mencoder or builtin"},
        // After "--" a name is a value, so this is a third path.
        {{project, space.output(), "--", "--engine=builtin"}, "Usage: korvane-cli produce"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.join(u' ').toStdString());
        const ToolRun run = space.run(c.arguments);
        ASSERT_TRUE(run.finished);
        // Exit code 2 means that the command line itself was wrong, and standard output stays
        // empty then, even in the case that asks for --json.
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_TRUE(run.err.contains(c.message)) << run.err.toStdString();
        EXPECT_TRUE(run.out.isEmpty()) << run.out.toStdString();
    }
    // Checked once after all the cases, since none of them may create anything.
    EXPECT_TRUE(space.written().isEmpty()) << space.written().join(u' ').toStdString();

    const ToolRun help = space.run({QStringLiteral("--help")});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_TRUE(help.out.contains("[--engine NAME] [--plan] [--json]")) << help.out.toStdString();
    EXPECT_TRUE(help.out.contains("--engine mencoder (the default)"));
}

// A plan is made from the sources alone: neither the output nor a temporary
// file appears, whichever engine and however it ends.
TEST(CliProducePlan, WritesNothingAndReportsEachSegmentAsJson) {
    const Workspace space;
    const QString project = space.project();
    for (const QString& engine : {QStringLiteral("mencoder"), QStringLiteral("builtin")}) {
        SCOPED_TRACE(engine.toStdString());
        const ToolRun run =
            space.run({project, space.output(), "--engine", engine, "--plan", "--json"});
        ASSERT_TRUE(run.finished);
        // Stands before the checks of the result, so that a plan that failed is looked at for
        // leftovers too.
        EXPECT_TRUE(space.written().isEmpty()) << space.written().join(u' ').toStdString();
        const QJsonObject json = ParseJson(run);
        // The keys are the report's interface for scripts; adding one to the tool means adding it
        // here.
        EXPECT_EQ(SortedKeys(json), (QStringList{"engine", "error", "ok", "plan"}));
        EXPECT_EQ(json["engine"].toString(), engine);
        const QString error = json["error"].toString();
        ASSERT_TRUE(json["ok"].toBool()) << error.toStdString();
        EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
        EXPECT_TRUE(error.isEmpty()) << error.toStdString();
        const QJsonArray plan = json["plan"].toArray();
        ASSERT_EQ(plan.size(), 2);
        // The starts that project() marks; each segment lasts one second from there.
        const double starts[] = {0.5, 2.0};
        for (int i = 0; i < 2; ++i) {
            SCOPED_TRACE(i);
            const QJsonObject segment = plan[i].toObject();
            EXPECT_EQ(SortedKeys(segment),
                      (QStringList{"exact", "firstFrameTime", "framesCopied", "framesReencoded",
                                   "holes", "lastFrameTime", "leadIn", "note", "number"}));
            EXPECT_EQ(segment["number"].toInt(), i + 1);
            // The sample shows a picture every frame time.
            EXPECT_EQ(segment["holes"], QJsonValue(QJsonArray()));
            const double first = segment["firstFrameTime"].toDouble();
            const double last = segment["lastFrameTime"].toDouble();
            // How many pictures are copied and how many re-encoded depends on the engine, but the
            // sum must cover the whole stretch. From 2.00 s to 2.96 s it is 0.96 * 25 + 1, or 25
            // pictures.
            const double frames =
                segment["framesCopied"].toDouble() + segment["framesReencoded"].toDouble();
            // Every frame from the first to the last, at 25 fps.
            EXPECT_NEAR(frames, (last - first) * 25 + 1, 1.01);
            // The marked end is kept by both engines: its last frame is the one before it.
            EXPECT_NEAR(last, starts[i] + 1.0 - 0.04, 0.021);
            if (engine == QLatin1String("builtin")) {
                // The built-in engine starts at the mark itself, so nothing leads in.
                EXPECT_TRUE(segment["exact"].toBool());
                EXPECT_NEAR(first, starts[i], 0.021);
                EXPECT_NEAR(segment["leadIn"].toDouble(), 0, 0.021);
            } else {
                // From the keyframe at or before the mark; a keyframe every 0.4 s.
                const double keyframe = i == 0 ? 0.4 : 2.0;
                EXPECT_NEAR(first, keyframe, 0.021);
                EXPECT_NEAR(segment["leadIn"].toDouble(), starts[i] - keyframe, 0.021);
                // MEncoder's plan here is made of copied pictures alone, which is why it has to
                // begin on a keyframe.
                EXPECT_EQ(segment["framesReencoded"].toDouble(), 0);
            }
        }
    }
}

// The program's English, as korvane-cli installs it under any locale but zh_*; for as long
// as it lives.
struct EnglishInThisProcess {
    EnglishInThisProcess() {
        // Translations need an application object; this test program has none of its own.
        if (!QCoreApplication::instance())
            application = std::make_unique<QCoreApplication>(argc, argv);
        // An EXPECT, because ASSERT returns from its function and cannot be used in a constructor.
        // A failed load therefore shows up here and again in the line comparisons.
        EXPECT_TRUE(
            english.load(QStringLiteral("korvane_en"), QStringLiteral(KORVANE_TRANSLATIONS_DIR)));
        QCoreApplication::installTranslator(&english);
    }
    // Taken out before the members go: the translator is destroyed first and the application after
    // it, so the application must no longer refer to the translator.
    ~EnglishInThisProcess() { QCoreApplication::removeTranslator(&english); }
    // QCoreApplication keeps a reference to argc and uses argv as long as it lives. These three
    // are declared before it and so outlive it.
    int argc = 1;
    // Nine letters and the closing zero fill the array exactly.
    char name[10] = "cli_tests";
    char* argv[2] = {name, nullptr};
    std::unique_ptr<QCoreApplication> application;
    QTranslator english;
};

// One line per segment, the line the preview and the segment list show: the engine, how
// exact the cut is or where it starts, what is done. In English under the C locale.
TEST(CliProducePlan, PrintsOneLinePerSegment) {
    // Has to be in place before the plan is made and worded below, because those texts are
    // translated in this process and not in the tool.
    const EnglishInThisProcess english;
    const Workspace space;
    const QString project = space.project();
    for (const ProductionEngine engine : {ProductionEngine::MEncoder, ProductionEngine::Builtin}) {
        const QString name = EngineKey(engine);
        SCOPED_TRACE(name.toStdString());
        // The same request twice, as JSON and as text, so that each printed line can be held
        // against the numbers it was made from.
        const ToolRun asJson =
            space.run({project, space.output(), "--plan", "--engine=" + name, "--json"});
        const ToolRun text = space.run({project, space.output(), "--plan", "--engine=" + name});
        ASSERT_TRUE(text.finished);
        EXPECT_TRUE(space.written().isEmpty()) << space.written().join(u' ').toStdString();
        const QJsonObject json = ParseJson(asJson);
        ASSERT_TRUE(json["ok"].toBool()) << json["error"].toString().toStdString();
        EXPECT_EQ(text.exitCode, 0) << text.err.toStdString();
        // The line break at the end would otherwise give an empty last entry and one line too
        // many.
        const QStringList lines = QString::fromUtf8(text.out).split(u'\n', Qt::SkipEmptyParts);
        const QJsonArray plan = json["plan"].toArray();
        ASSERT_EQ(lines.size(), plan.size()) << text.out.toStdString();

        // The same plan made here, with the same words.
        ProductionRequest request;
        // The segments of project() again, in milliseconds: from 500 and from 2000, 1000 long
        // each.
        request.segments = {
            {SampleVideo(), FileTime::fromMilliseconds(500), FileTime::fromMilliseconds(1000)},
            {SampleVideo(), FileTime::fromMilliseconds(2000), FileTime::fromMilliseconds(1000)}};
        request.acceptedOutputPath = space.output();
        const ProductionPlan here = PlanProduction(request, engine);
        ASSERT_TRUE(here.problem.isEmpty()) << here.problem.toStdString();
        ASSERT_EQ(here.segments.size(), lines.size());

        // Group 1 is the segment's number, 2 the engine, 3 how exact the cut is, 5 the frame
        // counts and 6 a note in brackets, if there is one. Group 4, the start time, is filled
        // only in the keyframe form.
        const QRegularExpression shape(QStringLiteral(
            "^Segment (\\d+): (MEncoder|Built-in engine): (exact|starts at (\\S+) \\(keyframe, "
            "\\d+\\.\\d\\d s before the mark\\)|not exact, starts at \\S+); (\\d+ frames? "
            "re-encoded, \\d+ copied|\\d+ frames? copied)( \\(.+\\))?$"));
        for (qsizetype i = 0; i < lines.size(); ++i) {
            SCOPED_TRACE(lines[i].toStdString());
            // Compares the tool's words with those made in this process; the pattern below then
            // checks the line's form on its own, in case both are wrong in the same way.
            EXPECT_EQ(lines[i], NumberedPlanLine(here.segments[i], engine));
            const QJsonObject segment = plan[i].toObject();
            const QRegularExpressionMatch match = shape.match(lines[i]);
            ASSERT_TRUE(match.hasMatch());
            EXPECT_EQ(match.captured(1).toInt(), segment["number"].toInt());
            EXPECT_EQ(match.captured(2), EngineName(engine));
            if (engine == ProductionEngine::Builtin) {
                EXPECT_EQ(match.captured(3), QStringLiteral("exact"));
            } else if (!segment["exact"].toBool()) {
                // The line shows the time rounded to thousandths, so the number from the JSON is
                // formatted the same way before comparing.
                EXPECT_EQ(match.captured(4), FormatTimeCode(segment["firstFrameTime"].toDouble()));
            }
        }
        if (engine == ProductionEngine::MEncoder) {
            // Whole words with known numbers: the mark at 0.500 s less the keyframe at 0.400 s is
            // 0.10 s.
            EXPECT_TRUE(lines[0].contains(
                QLatin1String("starts at 00:00:00.400 (keyframe, 0.10 s before the mark)")));
            // A mark on a keyframe is an exact cut.
            EXPECT_TRUE(lines[1].startsWith(QLatin1String("Segment 2: MEncoder: exact; ")));
        } else {
            EXPECT_TRUE(lines[0].startsWith(QStringLiteral("Segment 1: Built-in engine: exact; ")));
        }
    }
}

// The plan's own words follow the locale as POSIX picks it (LC_ALL, LC_MESSAGES, LANG):
// whole Chinese lines under zh_*, whole English ones under any other.
TEST(CliProducePlan, TheLinesFollowTheLocale) {
    const Workspace space;
    const QString project = space.project();
    // The label goes into the trace of a failure, the pairs are set as variables for the run, and
    // chinese says which of the two patterns its lines must match. The two "before" cases set
    // variables that disagree, so that the order of precedence shows.
    const struct {
        const char* what;
        QList<QPair<QString, QString>> locale;
        bool chinese;
    } cases[] = {
        {"LANG=C", {{"LANG", "C"}}, false},
        {"LANG=en_US.UTF-8", {{"LANG", "en_US.UTF-8"}}, false},
        {"LANG=zh_CN.UTF-8", {{"LANG", "zh_CN.UTF-8"}}, true},
        {"nothing set", {}, false},
        {"LC_ALL before LANG", {{"LC_ALL", "en_US.UTF-8"}, {"LANG", "zh_CN.UTF-8"}}, false},
        {"LC_MESSAGES before LANG",
         {{"LC_MESSAGES", "zh_TW.UTF-8"}, {"LANG", "en_US.UTF-8"}},
         true},
        {"LC_ALL=zh_CN.UTF-8", {{"LC_ALL", "zh_CN.UTF-8"}, {"LANG", "C"}}, true},
    };
    // Anchored at both ends, so a line that mixes the two languages, or has a note added at its
    // end, does not match.
    const QRegularExpression english(QStringLiteral(
        "^Segment \\d: (MEncoder|Built-in engine): (exact|starts at \\S+ \\(keyframe, "
        "\\d+\\.\\d\\d "
        "s before the mark\\)); (\\d+ frames? re-encoded, \\d+ copied|\\d+ frames? copied)$"));
    // The Chinese twin of the pattern above, with full-width colons, semicolon and brackets. The
    // zh_TW case has to match it as well, so there is one Chinese wording for both regions.
    const QRegularExpression chinese(QStringLiteral(
        "^第 \\d 部分：(MEncoder|内置引擎)：(精确|从 \\S+ 开始（关键帧，比标记早 \\d+\\.\\d\\d "
        "秒）)；(重编码 \\d+ 帧，复制 \\d+ 帧|复制 \\d+ 帧)$"));
    for (const auto& c : cases) {
        for (const QString& engine : {QStringLiteral("builtin"), QStringLiteral("mencoder")}) {
            SCOPED_TRACE(std::string(c.what) + " " + engine.toStdString());
            // The pairs take the place of the default LC_ALL=C of run(), so the case with nothing
            // set gives the tool none of these variables.
            const ToolRun run =
                space.run({project, space.output(), "--plan", "--engine=" + engine}, c.locale);
            ASSERT_TRUE(run.finished);
            EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
            const QStringList lines = QString::fromUtf8(run.out).split(u'\n', Qt::SkipEmptyParts);
            ASSERT_EQ(lines.size(), 2) << run.out.toStdString();
            for (const QString& line : lines)
                EXPECT_TRUE((c.chinese ? chinese : english).match(line).hasMatch())
                    << line.toStdString();
            if (engine == QLatin1String("builtin")) {
                // The patterns accept several forms; for the built-in engine the first line is
                // also pinned to the exact cut in so many words.
                EXPECT_TRUE(lines[0].startsWith(
                    c.chinese ? QStringLiteral("第 1 部分：内置引擎：精确；")
                              : QStringLiteral("Segment 1: Built-in engine: exact; ")))
                    << lines[0].toStdString();
            }
        }
    }
}

// A request that cannot be produced gives no plan: exit 1 and the reason.
TEST(CliProducePlan, ARefusedRequestOrUnreadableProjectExitsWithOne) {
    const Workspace space;
    const QString project = space.project();
    // The folder is left uncreated on purpose; the last check of the test makes sure that the tool
    // did not create it either.
    const QString nowhere = space.root.file(QStringLiteral("nowhere/film.avi"));
    // One good project with an output that cannot be written, and one project that is not there
    // with a good output. They fail at different steps but must be reported alike.
    const struct {
        QStringList arguments;
        const char* error;
    } cases[] = {
        {{project, nowhere}, "does not exist"},
        {{space.root.file(QStringLiteral("missing.kvp")), space.output()},
         "Corrupted project file"},
    };
    for (const auto& c : cases) {
        for (const QString& engine : {QStringLiteral("mencoder"), QStringLiteral("builtin")}) {
            SCOPED_TRACE(engine.toStdString() + " " + c.arguments.join(u' ').toStdString());
            const ToolRun asJson =
                space.run(c.arguments + QStringList{"--plan", "--json", "--engine", engine});
            ASSERT_TRUE(asJson.finished);
            // The command line is right and the request fails, hence 1 and not the 2 of bad usage.
            EXPECT_EQ(asJson.exitCode, 1);
            const QJsonObject json = ParseJson(asJson);
            EXPECT_FALSE(json["ok"].toBool());
            // A failed plan still names the engine that was asked for, so that a script can read
            // the same keys in both outcomes.
            EXPECT_EQ(json["engine"].toString(), engine);
            EXPECT_EQ(json["plan"].toArray(), QJsonArray());
            EXPECT_TRUE(json["error"].toString().contains(QLatin1String(c.error)))
                << json["error"].toString().toStdString();

            // Without --json the reason goes to standard error and standard output stays empty, so
            // a script that collects plan lines does not take the error for one.
            const ToolRun text = space.run(c.arguments + QStringList{"--plan", "--engine", engine});
            EXPECT_EQ(text.exitCode, 1);
            EXPECT_TRUE(text.out.isEmpty()) << text.out.toStdString();
            EXPECT_TRUE(text.err.contains(c.error)) << text.err.toStdString();
        }
    }
    EXPECT_TRUE(space.written().isEmpty()) << space.written().join(u' ').toStdString();
    EXPECT_FALSE(QFileInfo::exists(space.root.file(QStringLiteral("nowhere"))));
}

// A real production's JSON names the engine and what it did per segment.
TEST(CliProduceEngine, TheProductionReportNamesTheEngineAndItsPlan) {
    const Workspace space;
    // No --engine is given, so this also shows that mencoder is the default.
    const ToolRun run = space.run({space.project(), space.output(), "--json"});
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0) << run.out.toStdString() << run.err.toStdString();
    const QJsonObject json = ParseJson(run);
    EXPECT_TRUE(json["ok"].toBool());
    EXPECT_EQ(json["engine"].toString(), QStringLiteral("mencoder"));
    ASSERT_TRUE(json["plan"].isArray());
    EXPECT_TRUE(QFileInfo(space.output()).isFile());

    // Asked after the production, with the film already in place, so planning must also work for
    // an output that exists.
    const QJsonObject planned =
        ParseJson(space.run({space.project(), space.output(), "--plan", "--json"}));
    ASSERT_TRUE(planned["ok"].toBool()) << planned["error"].toString().toStdString();
    // What was done is what was planned.
    const QJsonArray done = json["plan"].toArray();
    const QJsonArray plan = planned["plan"].toArray();
    ASSERT_EQ(done.size(), 2);
    ASSERT_EQ(plan.size(), 2);
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        // Counts, flags and notes must agree exactly. The times in the next loop are
        // floating-point numbers and are allowed a difference of a millionth.
        for (const char* key :
             {"number", "exact", "framesCopied", "framesReencoded", "note", "holes"})
            EXPECT_EQ(done[i][QLatin1String(key)], plan[i][QLatin1String(key)]) << key;
        for (const char* key : {"firstFrameTime", "lastFrameTime", "leadIn"})
            EXPECT_NEAR(done[i][QLatin1String(key)].toDouble(),
                        plan[i][QLatin1String(key)].toDouble(), 1e-6)
                << key;
    }
}

// korvane-cli keyframes and the plan count on one clock, the file's own: on an MPEG-1
// program stream whose picture starts after its sound, a start typed from the keyframe
// list starts both engines' plans on that keyframe, and a start inside a GOP starts
// MEncoder's on the listed keyframe before it.
TEST(CliProducePlan, StartsTypedFromTheKeyframeListAreKeyframesOfThePlan) {
    const Workspace space;
    const NumberedVideo video =
        MakeNumberedVideo(space.root.file(QStringLiteral("late.mpg")), NumberedFormat::Mpeg1, 4);
    ASSERT_FALSE(video.path.isEmpty());
    // A condition of the test: if the picture started at 0, times counted from the start of the
    // file's clock and from the first picture would be equal, and a mix-up of the two would go
    // unseen.
    ASSERT_GT(video.firstFrameTime, 0.001) << "the picture does not start late";
    // After "--" the path is taken as a value, whatever character it starts with.
    const ToolRun listed = RunTool(kCli, {"keyframes", "--", video.path});
    ASSERT_EQ(listed.exitCode, 0) << listed.err.toStdString();
    const QStringList keyframes = QString::fromLatin1(listed.out).split(u'\n', Qt::SkipEmptyParts);
    // The second keyframe is used below. A third after it means that the film does not end in the
    // group the second one opens.
    ASSERT_GE(keyframes.size(), 3);
    // The tool printed a time code, and it is read back with the same function that reads the
    // marks of a project.
    const double second = ParseTimeCode(keyframes[1]);
    // 0.15 s after the second keyframe and, for the check at the end, still before the third.
    const QString insideGop = FormatTimeCode(second + 0.15);
    const QString project = space.root.file(QStringLiteral("film.kvp"));
    WriteProjectFile(
        project,
        BuildProjectFile({},
                         {{video.path, TimeCode::read(keyframes[1]), "00:00:00.500"_tc, "", 0},
                          {video.path, TimeCode::read(insideGop), "00:00:00.500"_tc, "", 0}},
                         project, QStringLiteral("1/1/26")));
    for (const QString& engine : {QStringLiteral("mencoder"), QStringLiteral("builtin")}) {
        SCOPED_TRACE(engine.toStdString());
        const QJsonObject json =
            ParseJson(space.run({project, space.output(), "--engine", engine, "--plan", "--json"}));
        ASSERT_TRUE(json["ok"].toBool()) << json["error"].toString().toStdString();
        const QJsonArray plan = json["plan"].toArray();
        ASSERT_EQ(plan.size(), 2);
        // The list gives thousandths, so the typed start can be off from the real picture time by
        // half a thousandth; the extra millionth is for floating-point error.
        EXPECT_NEAR(plan[0]["firstFrameTime"].toDouble(), second, 0.0005 + 1e-6);
        EXPECT_NEAR(plan[0]["leadIn"].toDouble(), 0, 1e-6);
        const double inside = plan[1]["firstFrameTime"].toDouble();
        // The built-in engine begins at the picture shown at the mark, MEncoder at the keyframe
        // before it.
        if (engine == QLatin1String("builtin"))
            EXPECT_NEAR(inside, video.timeOf(video.frameAt(ParseTimeCode(insideGop))), 0.001);
        else
            EXPECT_NEAR(inside, second, 0.0005 + 1e-6);
    }
}

// An MP4 project produced with the built-in engine gives an MP4, whatever extension the
// output was given, holding the marked frames.
TEST(CliProduce, MakesAnMp4OfAnMp4ProjectWithTheBuiltinEngine) {
    const Workspace space;
    // The extension is in capitals here, so finding the type of the source must not depend on its
    // case.
    const NumberedVideo video = MakeNumberedVideo(
        space.root.file(QStringLiteral("clip.MP4")), NumberedFormat::Mp4H264OpenGop, 3, {},
        NumberedCoding{25, QStringLiteral("mp2"), true, 3});
    ASSERT_FALSE(video.path.isEmpty());
    const QString project = space.root.file(QStringLiteral("film.kvp"));
    WriteProjectFile(
        project, BuildProjectFile({}, {{video.path, "00:00:00.500"_tc, "00:00:01.000"_tc, "", 0}},
                                  project, QStringLiteral("1/1/26")));
    // Asks for film.avi although the source is an MP4.
    const ToolRun run = space.run({project, space.output(), "--engine", "builtin", "--json"});
    ASSERT_TRUE(run.finished);
    const QJsonObject json = ParseJson(run);
    ASSERT_TRUE(json["ok"].toBool())
        << json["error"].toString().toStdString() << run.out.toStdString();
    // The path is taken from the report, because the file written is film.mp4 and not the name
    // that was asked for.
    const QString output = json["output"].toString();
    EXPECT_TRUE(output.endsWith(QStringLiteral("/film.mp4"))) << output.toStdString();
    const ToolRun probe =
        RunTool(QStringLiteral("ffprobe"), {"-v", "error", "-show_entries", "format=format_name",
                                            "-of", "default=nw=1:nk=1", output});
    // ffprobe gives one list of names for this family of formats, and it begins with these two.
    EXPECT_TRUE(probe.out.startsWith("mov,mp4")) << probe.out.toStdString();
    QList<int> expected;
    // The segment runs from 0.5 s up to 1.5 s, end not included; 1.499 is just before it, so a
    // picture that starts at 1.5 s is left out.
    for (int n = video.frameAt(0.5); n <= video.frameAt(1.499); ++n)
        expected.append(n);
    EXPECT_EQ(DecodedNumbers(output), expected);
}

// A project of more segments than a process may open files (1100 with 256 allowed):
// each source is opened when its segments come and closed after, so the plan and the
// film are made, and the film shows every frame marked, segment after segment.
TEST(CliProduce, ManyMoreSegmentsThanOpenFilesAllowedArePlannedAndProduced) {
    const Workspace space;
    // Every frame a keyframe, so the engine copies each segment and the test stays quick;
    // two files, taken in runs, so openings are both shared and replaced.
    QList<NumberedVideo> videos;
    for (const char* name : {"a.avi", "b.avi"}) {
        videos.append(MakeNumberedVideo(space.root.file(QString::fromLatin1(name)),
                                        NumberedFormat::Avi, 4, {}, NumberedCoding{1}));
        ASSERT_FALSE(videos.last().path.isEmpty());
    }
    constexpr int kSegments = 1100;
    QList<SegmentRow> segments;
    QList<int> expected;
    for (int i = 0; i < kSegments; ++i) {
        // Three segments from the first file, three from the second, and so on: 0 to 2, 3 to 5, 6
        // to 8. Neighbours in a run can share an opened file, and each change of run needs the
        // other one.
        const NumberedVideo& video = videos[(i / 3) % 2];
        // Jumps seven frames per segment and wraps at 90, so the segments rarely follow on from
        // each other. The highest frame used is 91, in segment 77, which takes 89 to 91; the
        // sources must be at least 92 frames long.
        const int first = (i * 7) % 90;
        // Lengths of 1, 2 and 3 frames in turn, which makes 2199 frames in all.
        const int frames = 1 + i % 3;
        segments.append({video.path, TimeCode::ofSeconds(video.timeOf(first)),
                         TimeCode::ofSeconds(frames / video.frameRate), QString(), 0});
        // The frames the film must show, in order and with repeats, since the same frame is taken
        // by several segments.
        for (int n = first; n < first + frames; ++n)
            expected.append(n);
    }
    const QString project = space.root.file(QStringLiteral("film.kvp"));
    WriteProjectFile(project, BuildProjectFile({}, segments, project, QStringLiteral("1/1/26")));

    // Sets up the process by hand, because the limit on open files has to be put on the tool and
    // not on this test program.
    const auto runLimited = [&](const QStringList& arguments) {
        QProcess process;
        process.setProgram(kCli);
        process.setArguments(QStringList{QStringLiteral("produce")} + arguments);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
        environment.insert(QStringLiteral("TMPDIR"), space.temp);
        process.setProcessEnvironment(environment);
        // Runs in the child between fork and exec, so the lower limit holds for the tool alone.
        process.setChildProcessModifier([] {
            // Soft and hard limit are both set; with the hard one lowered too, an ordinary process
            // cannot raise the soft one again.
            const rlimit limit{256, 256};
            ::setrlimit(RLIMIT_NOFILE, &limit);
        });
        return RunProcess(process, 600'000);
    };

    // Planning and producing each open the sources in a run of their own, so both are tried under
    // the limit.
    const ToolRun plan =
        runLimited({project, space.output(), "--engine", "builtin", "--plan", "--json"});
    ASSERT_TRUE(plan.finished);
    const QJsonObject planned = ParseJson(plan);
    ASSERT_TRUE(planned["ok"].toBool()) << planned["error"].toString().toStdString();
    const QJsonArray planSegments = planned["plan"].toArray();
    ASSERT_EQ(planSegments.size(), kSegments);
    qint64 plannedFrames = 0;
    for (const QJsonValue& segment : planSegments)
        plannedFrames +=
            qint64(segment["framesCopied"].toDouble() + segment["framesReencoded"].toDouble());
    // Adding up copied and re-encoded frames shows that no segment was dropped or cut short in the
    // plan, before the slower production starts.
    EXPECT_EQ(plannedFrames, expected.size());

    const ToolRun run = runLimited({project, space.output(), "--engine", "builtin", "--json"});
    ASSERT_TRUE(run.finished);
    const QJsonObject json = ParseJson(run);
    ASSERT_TRUE(json["ok"].toBool()) << json["error"].toString().toStdString();
    // Compares the whole sequence, so a segment that is missing, doubled or out of its place fails
    // here even when the total is right.
    EXPECT_EQ(DecodedNumbers(json["output"].toString()), expected);
    // The list covers the output and the temporary folder together, so one entry means that the
    // film is there and no temporary file was left.
    EXPECT_EQ(space.written(), QStringList{QStringLiteral("film.avi")});
}

} // namespace
