// --help, --version and mistakes in the options of both programs, run as real processes
// with no display at all: they answer without a window, and a mistyped option is a usage
// error rather than a project to open.
#include "support/RunTool.h"

#include <QProcessEnvironment>

#include <gtest/gtest.h>

using namespace korvane::test;

namespace {

const QString kProgram = QStringLiteral(KORVANE_PROGRAM);
const QString kCli = QStringLiteral(KORVANE_CLI);

// The environment of a console without a display: QApplication could not start in it.
QProcessEnvironment withoutDisplay() {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        environment.remove(QString::fromLatin1(name));
    return environment;
}

struct Case {
    QString program;
    QStringList arguments;
    int exitCode;
    QByteArray out; // what standard output starts with
    QByteArray err; // what standard error holds
};

TEST(HelpAndVersion, AnsweredWithoutADisplay) {
    const QByteArray version = KORVANE_VERSION "\n";
    const Case cases[] = {
        {kProgram, {"--help"}, 0, "Usage: korvane [OPTION]... [PROJECT.kvp]\n", ""},
        {kProgram, {"-h"}, 0, "Usage: korvane ", ""},
        {kProgram, {"--version"}, 0, "korvane " + version, ""},
        {kProgram, {"-V"}, 0, "korvane " + version, ""},
        // Qt's own options and their values are passed over, ours still read.
        {kProgram,
         {"-platform", "offscreen", "--lang", "en", "--version"},
         0,
         "korvane " + version,
         ""},
        {kProgram, {"--bogus"}, 2, "", "korvane: unknown option --bogus\n"},
        {kProgram, {"-x", "project.kvp"}, 2, "", "korvane: unknown option -x\n"},
        {kProgram, {"project.kvp", "--verbose"}, 2, "", "unknown option --verbose"},
        {kProgram, {"--lang", "fr"}, 2, "", "--lang takes zh or en, not \"fr\""},
        {kProgram, {"--lang"}, 2, "", "--lang needs zh or en"},
        {kCli, {"--help"}, 0, "Usage: korvane-cli COMMAND [ARGUMENTS]\n", ""},
        {kCli, {"--version"}, 0, "korvane-cli " + version, ""},
        {kCli, {"-V"}, 0, "korvane-cli " + version, ""},
        {kCli, {"--bogus"}, 2, "", "korvane-cli: unknown option --bogus\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE((c.program + u' ' + c.arguments.join(u' ')).toStdString());
        const ToolRun run = RunTool(c.program, c.arguments, withoutDisplay(), 30000);
        ASSERT_TRUE(run.finished) << DescribeRun(c.program, c.arguments, run).toStdString();
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err.toStdString();
        EXPECT_TRUE(run.out.startsWith(c.out)) << run.out.toStdString();
        if (c.exitCode != 0) {
            EXPECT_TRUE(run.out.isEmpty()) << run.out.toStdString();
        }
        if (c.err.isEmpty()) {
            EXPECT_TRUE(run.err.isEmpty()) << run.err.toStdString();
        } else {
            EXPECT_TRUE(run.err.contains(c.err)) << run.err.toStdString();
        }
    }
}

// The help says what the program does and names every option it takes.
TEST(HelpAndVersion, HelpNamesTheOptions) {
    const ToolRun run = RunTool(kProgram, {"--help"}, withoutDisplay(), 30000);
    ASSERT_EQ(run.exitCode, 0);
    for (const char* text : {"--lang zh|en", "--help", "--version", "MP4", "MEncoder"})
        EXPECT_TRUE(run.out.contains(text)) << text;
}

} // namespace
