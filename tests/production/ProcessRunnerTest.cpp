#include "production/ProcessRunner.h"
#include "QtPrinters.h"
#include "base/FileNames.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

using namespace korvane;
using testing::Contains;
using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::Not;

namespace {

const QString kChild = QStringLiteral(KORVANE_RUNNER_CHILD);

// Everything one run delivered.
struct Outcome {
    QStringList list;
    QStringList events;
    pid_t pid = 0;
    RunResult result;
};

Outcome RunChild(const QStringList& arguments, const RunOptions& options = {},
                 const LineEvent& alsoOnLine = {}) {
    Outcome run;
    StringListOutput output(run.list);
    run.result = RunCommand(
        {kChild, arguments}, &output,
        [&](pid_t pid, const QString& line) {
            run.pid = pid;
            run.events.append(line);
            if (alsoOnLine)
                alsoOnLine(pid, line);
        },
        options);
    return run;
}

bool ProcessExists(pid_t pid) {
    return std::filesystem::exists("/proc/" + std::to_string(pid));
}

// True once the process is gone from the table: ended and reaped.
bool Vanishes(pid_t pid) {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (ProcessExists(pid)) {
        if (std::chrono::steady_clock::now() > giveUp)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

char ProcessState(pid_t pid);

// True once the process has ended (a zombie or gone); we may not be its parent.
bool Ends(pid_t pid) {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (char state = ProcessState(pid); state != 'Z' && state != '?'; state = ProcessState(pid)) {
        if (std::chrono::steady_clock::now() > giveUp)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// The state letter from /proc/<pid>/stat; '?' when there is no such process.
char ProcessState(pid_t pid) {
    QFile stat(QString("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return '?';
    const QByteArray text = stat.readAll();
    const qsizetype close = text.lastIndexOf(')');
    return close >= 0 && close + 2 < text.size() ? text[close + 2] : '?';
}

int OpenDescriptors() {
    int count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++count;
    return count;
}

// Runs a test in a fresh current directory, restoring the old one after.
class InTempDirectory : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        saved_ = QDir::currentPath();
        ASSERT_TRUE(QDir::setCurrent(dir_.path()));
    }
    void TearDown() override { QDir::setCurrent(saved_); }

    static void CreateAttribTmp() {
        QFile file("Attrib.tmp");
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("x");
    }
    static bool AttribTmpExists() { return QFile::exists("Attrib.tmp"); }

    QTemporaryDir dir_;
    QString saved_;
};

TEST(RunCommand, CutsOutputIntoLines) {
    const QString long256 = [] {
        QString text;
        for (int i = 0; i < 256; ++i)
            text += QChar(u'A' + i % 26);
        return text;
    }();
    const QString rest44 = [] {
        QString text;
        for (int i = 256; i < 300; ++i)
            text += QChar(u'A' + i % 26);
        return text;
    }();
    struct Case {
        QStringList arguments;
        QStringList list;
        QStringList events;
    };
    const Case cases[] = {
        // Nothing written still flushes one empty line.
        {{"silent"}, {""}, {""}},
        // The last LF marks the final (empty) flush as a new line.
        {{"crlf"}, {"one", "two", ""}, {"one", "two", ""}},
        // Bare CR rewrites the line in place; the event still sees every text.
        {{"progress"}, {"30%", ""}, {"10%", "20%", "30%", ""}},
        // LF alone does not end a line.
        {{"bare-lf"}, {"firstsecond"}, {"firstsecond"}},
        // A full buffer is appended; the rest after it replaces it at the CR.
        {{"long"}, {rest44, ""}, {long256, rest44, ""}},
        // ... also when the line before was rewritten in place.
        {{"long", "10%\r"}, {"10%", rest44, ""}, {"10%", long256, rest44, ""}},
        // A zero byte ends the line's text; what follows up to the flush is lost.
        {{"nul"}, {"ab", "ef", ""}, {"ab", "ef", ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        const Outcome run = RunChild(c.arguments);
        EXPECT_EQ(run.list, c.list);
        EXPECT_EQ(run.events, c.events);
        EXPECT_EQ(run.result.exitCode, 0);
        EXPECT_GT(run.pid, 0);
    }
}

TEST(RunCommand, ReportsHowTheChildEnded) {
    struct Case {
        QStringList arguments;
        int code;
        bool exited;
        int signal;
    };
    const Case cases[] = {
        {{"silent"}, 0, true, 0},
        {{"exit", "3"}, 3, true, 0},
        {{"exit", "255"}, 255, true, 0},
        // Output ends first; the code is still the one the process exits with.
        {{"late-exit", "4"}, 4, true, 0},
        {{"signal", QString::number(SIGKILL)}, 128 + SIGKILL, false, SIGKILL},
        {{"signal", QString::number(SIGTERM)}, 128 + SIGTERM, false, SIGTERM},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        const RunResult result = RunCommand({kChild, c.arguments}, nullptr, {});
        EXPECT_EQ(result.exitCode, c.code);
        EXPECT_EQ(result.exited, c.exited);
        EXPECT_EQ(result.signaled, c.signal != 0);
        EXPECT_EQ(result.signal, c.signal);
        EXPECT_FALSE(result.stillRunning);
        EXPECT_FALSE(result.cancelled);
        EXPECT_EQ(RunCommandLine({kChild, c.arguments}, nullptr, {}), c.code);
    }
}

TEST(RunCommand, LeavesChildRunningFiveSecondsAfterOutputEndsAndReapsItLater) {
    const Outcome run = RunChild({"linger"});
    EXPECT_EQ(run.result.exitCode, kStillActive);
    EXPECT_TRUE(run.result.stillRunning);
    EXPECT_FALSE(run.result.exited);
    EXPECT_EQ(run.list, QStringList({"closing", ""}));
    ASSERT_GT(run.pid, 0);
    // Not ended by the runner: alive, not a zombie.
    const char state = ProcessState(run.pid);
    EXPECT_TRUE(state == 'S' || state == 'R') << "state " << state;
    // Once it ends, nobody needs to wait for it: it does not linger as a zombie.
    ASSERT_EQ(::kill(run.pid, SIGKILL), 0);
    EXPECT_TRUE(Vanishes(run.pid));
}

// The child never outlives the thread that started it (and so neither a
// process killed with kill -9): here one left running after its output ended.
TEST(RunCommand, ChildDiesWithTheThreadThatStartedIt) {
    Outcome run;
    std::thread([&run] { run = RunChild({"linger"}); }).join();
    EXPECT_TRUE(run.result.stillRunning);
    ASSERT_GT(run.pid, 0);
    EXPECT_TRUE(Vanishes(run.pid));
}

TEST(RunCommand, DrainsLargeOutputWithOrWithoutReceivers) {
    EXPECT_EQ(RunCommandLine({kChild, {"flood"}}, nullptr, {}), 0);

    const Outcome run = RunChild({"flood"});
    EXPECT_EQ(run.result.exitCode, 0);
    ASSERT_EQ(run.list.size(), 10486 + 1);
    EXPECT_EQ(run.list.count(QString(98, u'x')), 10486);
    EXPECT_EQ(run.list.last(), "");
}

TEST(RunCommand, PassesArgumentsUnchangedWithoutAShell) {
    const QStringList arguments = {
        "two words",
        R"(quote"inside)",
        "$HOME",
        "`id`",
        "$(echo no)",
        "-o",
        "--",
        "a;b|c&d>e",
        "*",
        "~",
        R"(back\slash)",
        "",
        "'single'",
        "line\nbreak",
        "\t",
        QString::fromUtf8("ünïcødé 片段.avi"),
    };
    const Outcome run = RunChild(QStringList{"echo"} + arguments);
    EXPECT_EQ(run.result.exitCode, 0);
    // "line\nbreak" comes back as one line: LF alone does not end a line.
    QStringList expected;
    for (const QString& argument : arguments)
        expected.append(QString(argument).remove(u'\n'));
    expected.append("");
    EXPECT_EQ(run.list, expected);
}

// File names are bytes; those that are not UTF-8 reach the child unchanged.
TEST(RunCommand, PassesFileNameBytesUnchanged) {
    const QByteArray bytes("/v/caf\xe9 \xff\xfe.avi");
    const Outcome run = RunChild({"hex", DecodeFileName(bytes), QStringLiteral("vidéo")});
    EXPECT_EQ(run.list, QStringList({QString::fromLatin1(bytes.toHex()),
                                     QString::fromLatin1(QByteArray("vid\xc3\xa9o").toHex()), ""}));
}

TEST(RunCommand, ChildGetsOnlyTheOutputPipeAndNullDevice) {
    // A descriptor this process left inheritable must not reach the child.
    const int stray = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(stray, 0);
    const Outcome run = RunChild({"fds"});
    ::close(stray);
    QStringList descriptors = run.list;
    descriptors.removeAll("");
    descriptors.sort();
    EXPECT_EQ(descriptors, QStringList({"0=/dev/null", "1=pipe", "2=/dev/null"}));
}

TEST(RunCommand, CancelEndsTheChildAndWhateverItStarted) {
    using namespace std::chrono_literals;
    struct Case {
        const char* mode;
        const char* stopAt; // the line after which the stop is requested
        bool stopBeforeStart;
        bool exited; // otherwise killed by signal
        int signal;
    };
    const Case cases[] = {
        {"wait", "ready", false, false, SIGTERM},
        {"wait", "ready", true, false, SIGTERM},
        // Ignoring SIGTERM only delays the end until SIGKILL.
        {"ignore-term", "ready", false, false, SIGKILL},
        // The child itself is gone; the process it left holds the output open.
        {"grandchild", "ready", false, true, 0},
        // Output ended, the child lives on: the stop also cuts the wait for it short.
        {"linger", "closing", false, false, SIGTERM},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + (c.stopBeforeStart ? " stopped before start" : ""));
        std::stop_source source;
        RunOptions options;
        options.stop = source.get_token();
        options.killGrace = 300ms;
        if (c.stopBeforeStart)
            source.request_stop();
        std::promise<void> ready;
        // The stop comes from another thread, as from a Cancel button.
        std::jthread canceller([&source, started = ready.get_future()] {
            started.wait();
            source.request_stop();
        });
        bool signalled = false;
        const Outcome run = RunChild({c.mode}, options, [&](pid_t, const QString& line) {
            if (line == c.stopAt && !signalled) {
                signalled = true;
                ready.set_value();
            }
        });
        if (!signalled)
            ready.set_value();

        EXPECT_TRUE(run.result.cancelled);
        EXPECT_FALSE(run.result.stillRunning);
        EXPECT_EQ(run.result.exited, c.exited);
        EXPECT_EQ(run.result.signal, c.signal);
        EXPECT_EQ(run.result.exitCode, c.exited ? 0 : 128 + c.signal);
        EXPECT_THAT(run.events, Not(Contains("not cancelled")));
        EXPECT_THAT(run.events, Not(Contains("grandchild not cancelled")));
        for (const QString& line : run.events) {
            if (line.startsWith("grandchild ")) {
                EXPECT_TRUE(Ends(line.mid(11).toInt())) << line.toStdString();
            }
        }
    }
}

TEST(RunCommand, WithoutAStopRequestNothingIsCancelled) {
    std::stop_source source;
    RunOptions options;
    options.stop = source.get_token();
    const Outcome run = RunChild({"crlf"}, options);
    EXPECT_FALSE(run.result.cancelled);
    EXPECT_EQ(run.result.exitCode, 0);
    EXPECT_EQ(run.list, QStringList({"one", "two", ""}));
}

// A child that shows no sign of work for the idle time is asked to end and,
// when it will not, killed; one that is busy writing without a word is left to
// finish, however long it is silent.
struct IdleCase {
    const char* name;
    const char* mode;
    bool stopped;
    int signal; // what ended it; 0: it exited by itself
};

void PrintTo(const IdleCase& c, std::ostream* out) {
    *out << c.name;
}

class IdleTimeout : public testing::TestWithParam<IdleCase> {};

TEST_P(IdleTimeout, StopsOnlyAChildThatDoesNothing) {
    const IdleCase& c = GetParam();
    const QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    RunOptions options;
    options.idleTimeout = std::chrono::milliseconds(700);
    options.idleKillGrace = std::chrono::milliseconds(300);
    QList<std::chrono::milliseconds> fired;
    options.onIdle = [&](std::chrono::milliseconds idle) { fired.append(idle); };

    const Outcome run =
        RunChild({QString::fromUtf8(c.mode), folder.filePath(QStringLiteral("out"))}, options);

    EXPECT_EQ(run.result.idleStopped, c.stopped);
    EXPECT_FALSE(run.result.cancelled);
    ASSERT_EQ(fired.size(), c.stopped ? 1 : 0);
    if (c.stopped) {
        EXPECT_GE(fired.front(), options.idleTimeout);
        EXPECT_TRUE(run.result.signaled);
        EXPECT_EQ(run.result.signal, c.signal);
        EXPECT_THAT(run.events, Not(Contains(QStringLiteral("not cancelled"))));
    } else {
        EXPECT_TRUE(run.result.exited);
        EXPECT_EQ(run.result.exitCode, 0);
        EXPECT_THAT(run.events, Contains(QStringLiteral("done")));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, IdleTimeout,
                         testing::Values(IdleCase{"silent_and_idle", "wait", true, SIGTERM},
                                         IdleCase{"ignores_the_request", "ignore-term", true,
                                                  SIGKILL},
                                         IdleCase{"silent_but_writing", "slow-write", false, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(InTempDirectory, RemovesAttribTmpAfterEveryRun) {
    for (const QStringList& arguments : {QStringList{"crlf"}, QStringList{"exit", "3"},
                                         QStringList{"signal", QString::number(SIGKILL)}}) {
        SCOPED_TRACE(arguments.join(' ').toStdString());
        CreateAttribTmp();
        RunCommandLine({kChild, arguments}, nullptr, {});
        EXPECT_FALSE(AttribTmpExists());
    }
    // A folder of that name is not a file: left alone.
    ASSERT_TRUE(QDir().mkdir("Attrib.tmp"));
    EXPECT_EQ(RunCommandLine({kChild, {"silent"}}, nullptr, {}), 0);
    EXPECT_TRUE(QFileInfo("Attrib.tmp").isDir());
}

TEST_F(InTempDirectory, FailureToStartRaisesOsErrorBeforeAnything) {
    QFile plain("not-executable");
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    ASSERT_TRUE(QDir().mkdir("folder"));
    struct Case {
        CommandLine command;
        int code;
    };
    const Case cases[] = {
        {{"/nonexistent/korvane-child", {}}, ENOENT},
        {{"korvane-no-such-program", {"x"}}, ENOENT},
        {{"", {}}, ENOENT},
        {{"./not-executable", {}}, EACCES},
        {{"./folder", {}}, EACCES},
        // A C string cannot carry a zero character.
        {{kChild, {"echo", QString::fromUtf8("a\0b", 3)}}, EINVAL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(DisplayCommandLine(c.command).toStdString());
        CreateAttribTmp();
        QStringList list;
        StringListOutput output(list);
        int lines = 0;
        try {
            RunCommandLine(c.command, &output, [&](pid_t, const QString&) { ++lines; });
            ADD_FAILURE() << "no error";
        } catch (const OsError& error) {
            EXPECT_EQ(error.code(), c.code);
            EXPECT_THAT(error.what(),
                        testing::StartsWith("系统错误，代码：" + std::to_string(c.code) + ".\n"));
        }
        EXPECT_EQ(lines, 0);
        EXPECT_TRUE(list.isEmpty());
        EXPECT_TRUE(AttribTmpExists());
    }
}

struct ReceiverFailure : std::runtime_error {
    ReceiverFailure() : std::runtime_error("receiver failed") {}
};

// Accepts one line, then fails.
class FailingList final : public OutputList {
public:
    int count() const override { return count_; }
    void append(const QString&) override {
        if (count_ == 1)
            throw ReceiverFailure();
        ++count_;
    }
    void replace(int, const QString&) override {}

private:
    int count_ = 0;
};

TEST_F(InTempDirectory, ReceiverErrorPropagatesAfterCleanup) {
    struct Case {
        const char* name;
        const char* mode;
        bool listFails; // else the line event fails on the first line
    };
    const Case cases[] = {
        {"line event, while reading", "crlf", false},
        {"output list, while reading", "crlf", true},
        {"line event, final line", "silent", false},
        {"line event, child still writing", "flood", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CreateAttribTmp();
        const int before = OpenDescriptors();
        FailingList list;
        pid_t child = 0;
        EXPECT_THROW(RunCommand({kChild, {c.mode}}, &list,
                                [&](pid_t pid, const QString&) {
                                    child = pid;
                                    if (!c.listFails)
                                        throw ReceiverFailure();
                                }),
                     ReceiverFailure);
        EXPECT_EQ(OpenDescriptors(), before);
        EXPECT_FALSE(AttribTmpExists());
        ASSERT_GT(child, 0);
        EXPECT_TRUE(Vanishes(child));
    }
}

} // namespace
