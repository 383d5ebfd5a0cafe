#pragma once

#include "production/CommandLine.h"
#include "production/OsError.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <stop_token>

#include <sys/types.h>

namespace korvane {

// Where the runner puts the lines it cuts from the child's output. A line
// ended by a line feed is appended; a line rewritten in place (progress text
// ended by a bare carriage return) replaces the last one.
class OutputList {
public:
    virtual ~OutputList() = default;
    virtual int count() const = 0;
    virtual void append(const QString& line) = 0;
    virtual void replace(int index, const QString& line) = 0;
};

// An OutputList over a QStringList the caller owns. replace() with an index
// outside the list throws std::out_of_range.
class StringListOutput final : public OutputList {
public:
    explicit StringListOutput(QStringList& lines) : lines_(lines) {}
    int count() const override { return static_cast<int>(lines_.size()); }
    void append(const QString& line) override { lines_.append(line); }
    void replace(int index, const QString& line) override;

private:
    QStringList& lines_;
};

// Called with the child's process id and the text of every line flushed, in
// order. The id stays valid (the child is not yet reaped) during every call.
using LineEvent = std::function<void(pid_t child, const QString& line)>;

// The code returned for a child still running 5 s after its output ended.
inline constexpr int kStillActive = 259;

struct RunResult {
    // What RunCommandLine returns: the exit status; 128 + the signal for a
    // child killed by one; kStillActive for one still running; -1 when the
    // status was lost (SIGCHLD ignored by this process).
    int exitCode = 0;
    bool exited = false;   // ended by exit(); exitCode is its status
    bool signaled = false; // ended by a signal
    int signal = 0;
    bool stillRunning = false; // left running; it is reaped in the background
    bool cancelled = false;    // a stop was requested and the child was signalled
    bool idleStopped = false;  // the idle timeout fired and the child was signalled
};

struct RunOptions {
    // Requesting a stop sends SIGTERM to the child's process group, SIGKILL a
    // grace period later if the output has not ended; after a second grace
    // period without the end of output the runner stops reading. May be
    // requested from any thread.
    std::stop_token stop;
    std::chrono::milliseconds killGrace{3000};
    // A child that shows no sign of work for idleTimeout is taken for hung: no
    // output, no byte written anywhere, and not waiting on a disk (a healthy
    // program writing to a slow disk is in one of the two). It is then asked to
    // end (SIGTERM to its group) and killed idleKillGrace later, so it can still
    // close its files. Zero turns this off. onIdle, if set, is called on the
    // runner's thread when it fires, with the time the child was seen idle.
    std::chrono::milliseconds idleTimeout{0};
    std::chrono::milliseconds idleKillGrace{20000};
    std::function<void(std::chrono::milliseconds idle)> onIdle;
};

// Runs the command with standard output on a pipe, standard input and error
// on /dev/null, in a process group of its own. Reads the output to its end,
// cuts it into lines for output and onLine (either may be null/empty), waits
// up to 5 s for the child to end, and deletes "Attrib.tmp" from the current
// directory. Returns only after the output has ended.
// The child never outlives the caller: it is killed (SIGKILL) when the thread
// that called this ends, and so also when this process dies, even by kill -9.
// Throws OsError when the pipe or the child cannot be set up (ENOENT for a
// program that does not exist); nothing has run then. An error thrown by
// output or onLine propagates after the cleanup.
RunResult RunCommand(const CommandLine& command, OutputList* output, const LineEvent& onLine,
                     const RunOptions& options = {});

// The same, returning RunResult::exitCode.
int RunCommandLine(const CommandLine& command, OutputList* output, const LineEvent& onLine,
                   std::stop_token stop = {});

} // namespace korvane
