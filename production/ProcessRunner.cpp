#include "production/ProcessRunner.h"

#include "base/FileNames.h"
#include <QByteArray>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace korvane {

void StringListOutput::replace(int index, const QString& line) {
    if (index < 0 || index >= lines_.size())
        throw std::out_of_range("output list index out of range");
    lines_[index] = line;
}

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr size_t kReadSize = 257;
constexpr int kLineCapacity = 256;
constexpr milliseconds kExitWait{5000};

class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    ~UniqueFd() { reset(); }

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    void reset() {
        // Never retried: on Linux the descriptor is gone even when close() reports EINTR.
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

QByteArray EncodeArgument(const QString& text) {
    QByteArray bytes = EncodeFileName(text);
    // A C string cannot carry it; better refuse than run with a cut argument.
    if (bytes.contains('\0'))
        throw OsError(EINVAL);
    return bytes;
}

// The files execvp would try for program, in its order: program itself when
// it names a folder, else program in each folder of PATH (an empty entry is
// the current folder). Worked out before fork, where nothing may allocate.
std::vector<QByteArray> ExecCandidates(const QByteArray& program) {
    if (program.isEmpty())
        throw OsError(ENOENT);
    if (program.contains('/'))
        return {program};
    const char* path = std::getenv("PATH");
    const QByteArray folders = path ? QByteArray(path) : QByteArray("/bin:/usr/bin");
    std::vector<QByteArray> candidates;
    for (const QByteArray& folder : folders.split(':'))
        candidates.push_back((folder.isEmpty() ? QByteArray(".") : folder) + '/' + program);
    return candidates;
}

// Blocks every signal in this thread while it lives: a handler of ours must
// not run in the child between fork and exec.
class AllSignalsBlocked {
public:
    AllSignalsBlocked() {
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_SETMASK, &all, &saved_);
    }
    ~AllSignalsBlocked() { pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }
    AllSignalsBlocked(const AllSignalsBlocked&) = delete;
    AllSignalsBlocked& operator=(const AllSignalsBlocked&) = delete;

private:
    sigset_t saved_;
};

// Tells the parent why the child cannot run the program, and ends the child.
[[noreturn]] void ReportAndExit(int report, int error) {
    [[maybe_unused]] const ssize_t written = ::write(report, &error, sizeof error);
    ::_exit(127);
}

// In the child after fork: only async-signal-safe calls from here on.
[[noreturn]] void ExecChild(pid_t parent, int output, int report, char* const* candidates,
                            std::size_t candidateCount, char* const* argv) {
    const auto fail = [report](int error) { ReportAndExit(report, error); };
    // The encoder must not outlive us: killed when the thread that started
    // it ends (with this process, also by SIGKILL). A parent that died before
    // prctl took effect shows as a changed parent id.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0)
        fail(errno);
    if (::getppid() != parent)
        ::_exit(127);
    // A group of its own lets a cancel reach whatever the child starts.
    if (::setpgid(0, 0) != 0)
        fail(errno);
    if (::dup2(output, STDOUT_FILENO) < 0)
        fail(errno);
    const int null = ::open("/dev/null", O_RDWR);
    if (null < 0)
        fail(errno);
    if (::dup2(null, STDIN_FILENO) < 0 || ::dup2(null, STDERR_FILENO) < 0)
        fail(errno);
    // Descriptors some library opened without close-on-exec stay here; the
    // report pipe closes itself on exec.
    const auto closeRange = [](unsigned first, unsigned last) {
        if (first <= last && ::syscall(SYS_close_range, first, last, 0) != 0) {
            // A kernel before 5.9: close one by one, as far as descriptors usually go.
            for (unsigned fd = first; fd <= std::min(last, 65535u); ++fd)
                ::close(int(fd));
        }
    };
    closeRange(STDERR_FILENO + 1, unsigned(report) - 1);
    closeRange(unsigned(report) + 1, ~0U);
    // The default signal state keeps our ignored signals (SIGPIPE) out of it.
    struct sigaction defaults {};
    defaults.sa_handler = SIG_DFL;
    for (int number = 1; number < NSIG; ++number)
        ::sigaction(number, &defaults, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);

    // As execvp: go on past folders without the program, remember EACCES.
    int error = ENOENT;
    bool denied = false;
    for (std::size_t i = 0; i < candidateCount; ++i) {
        ::execve(candidates[i], argv, environ);
        error = errno;
        if (error == EACCES)
            denied = true;
        else if (error != ENOENT && error != ENOTDIR && error != ESTALE && error != ENODEV &&
                 error != ETIMEDOUT)
            break;
    }
    ReportAndExit(report, denied && (error == ENOENT || error == ENOTDIR) ? EACCES : error);
}

// Starts the child with the write end of a new pipe as its standard output and
// returns its pid; readEnd receives the other end.
pid_t Spawn(const CommandLine& command, UniqueFd& readEnd) {
    std::vector<QByteArray> arguments;
    arguments.reserve(command.arguments.size() + 1);
    arguments.push_back(EncodeArgument(command.program));
    for (const QString& argument : command.arguments)
        arguments.push_back(EncodeArgument(argument));
    std::vector<char*> argv;
    for (QByteArray& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::vector<QByteArray> candidates = ExecCandidates(arguments.front());
    std::vector<char*> candidatePointers;
    for (QByteArray& candidate : candidates)
        candidatePointers.push_back(candidate.data());

    // Both ends close-on-exec, so a child started meanwhile by another thread
    // cannot hold the write end open and delay the end of our output.
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        throw OsError(errno);
    UniqueFd reader(ends[0]);
    UniqueFd writer(ends[1]);
    // dup2 onto itself would keep close-on-exec, so keep the write end off 0-2.
    if (writer.get() <= STDERR_FILENO) {
        UniqueFd moved(::fcntl(writer.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1));
        if (!moved.valid())
            throw OsError(errno);
        writer = std::move(moved);
    }
    // The child writes errno here when it cannot exec; a clean exec closes it.
    if (::pipe2(ends, O_CLOEXEC) != 0)
        throw OsError(errno);
    UniqueFd reportReader(ends[0]);
    UniqueFd reportWriter(ends[1]);
    if (reportWriter.get() <= STDERR_FILENO) {
        UniqueFd moved(::fcntl(reportWriter.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1));
        if (!moved.valid())
            throw OsError(errno);
        reportWriter = std::move(moved);
    }

    const pid_t parent = ::getpid();
    pid_t pid;
    {
        const AllSignalsBlocked blocked;
        pid = ::fork();
        if (pid == 0)
            ExecChild(parent, writer.get(), reportWriter.get(), candidatePointers.data(),
                      candidatePointers.size(), argv.data());
    }
    if (pid < 0)
        throw OsError(errno);
    // Also from this side, so a cancel right away finds the group; fails
    // harmlessly once the child has made it or has run its program.
    ::setpgid(pid, pid);
    reportWriter.reset();
    writer.reset();

    int error = 0;
    ssize_t received;
    while ((received = ::read(reportReader.get(), &error, sizeof error)) < 0 && errno == EINTR) {
    }
    if (received == sizeof error) {
        // It never ran: collect it now and report why, as posix_spawn would.
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        throw OsError(error);
    }
    readEnd = std::move(reader);
    return pid;
}

// Hands a child we stop waiting for to a thread that waits for it, so it does
// not stay a zombie. A thread per child touches no other child's status, which
// a SIGCHLD handler would (and so race with QProcess and anyone else's waitpid).
void ReapInBackground(pid_t pid) noexcept {
    try {
        std::thread([pid] {
            while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    } catch (const std::system_error&) {
        // No thread to spare: it stays a zombie until this process ends.
    }
}

class Child {
public:
    explicit Child(pid_t pid) : pid_(pid) {}
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() {
        if (!ended_ && !tryReap())
            ReapInBackground(pid_);
    }

    pid_t pid() const { return pid_; }

    // True once the child has ended; its status is then known (or lost).
    bool tryReap() {
        while (!ended_) {
            const pid_t result = ::waitpid(pid_, &status_, WNOHANG);
            if (result == 0)
                return false;
            if (result < 0 && errno == EINTR)
                continue;
            // ECHILD: SIGCHLD is ignored here, and the kernel discarded the status.
            ended_ = true;
            lost_ = result < 0;
        }
        return true;
    }

    RunResult result() const {
        RunResult result;
        if (!ended_) {
            result.stillRunning = true;
            result.exitCode = kStillActive;
        } else if (lost_) {
            result.exitCode = -1;
        } else if (WIFEXITED(status_)) {
            result.exited = true;
            result.exitCode = WEXITSTATUS(status_);
        } else if (WIFSIGNALED(status_)) {
            result.signaled = true;
            result.signal = WTERMSIG(status_);
            result.exitCode = 128 + result.signal;
        }
        return result;
    }

private:
    pid_t pid_;
    int status_ = 0;
    bool ended_ = false;
    bool lost_ = false;
};

// Turns a stop request into SIGTERM, then SIGKILL, for the child's group.
// The stop callback may run on any thread, so it only wakes the runner through
// an eventfd; the signals are sent from the runner's thread.
// An idle stop (see IdleWatch) takes the same steps with its own grace.
class Canceller {
public:
    explicit Canceller(const RunOptions& options)
        : token_(options.stop), grace_(std::max(options.killGrace, milliseconds{0})),
          idleGrace_(std::max(options.idleKillGrace, milliseconds{0})) {
        if (!token_.stop_possible())
            return;
        wake_ = UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
        if (!wake_.valid())
            throw OsError(errno);
        callback_.emplace(token_, Wake{wake_.get()});
    }

    // Asks the child to end because it looks hung; called on the runner's thread.
    void stopIdle() {
        if (state_ != State::Idle || child_ <= 0)
            return;
        signal(SIGTERM);
        state_ = State::Terminating;
        idleStopped_ = true;
        next_ = Clock::now() + idleGrace_;
    }
    bool idleStopped() const { return idleStopped_; }

    void attach(pid_t child) { child_ = child; }
    int wakeFd() const { return wake_.get(); }
    bool cancelled() const {
        return state_ != State::Idle && (!idleStopped_ || token_.stop_requested());
    }
    bool escalating() const { return state_ == State::Terminating || state_ == State::Killing; }
    bool gaveUp() const { return state_ == State::GaveUp; }

    void drain() {
        std::uint64_t count = 0;
        while (::read(wake_.get(), &count, sizeof count) < 0 && errno == EINTR) {
        }
    }

    // Sends the signal that is due; returns the milliseconds until the next
    // step, or -1 when nothing is pending.
    int advance() {
        if (child_ <= 0)
            return -1;
        const Clock::time_point now = Clock::now();
        switch (state_) {
        case State::Idle:
            if (!token_.stop_requested())
                return -1;
            signal(SIGTERM);
            state_ = State::Terminating;
            next_ = now + grace_;
            break;
        case State::Terminating:
            // A stop asked for while an idle child is ending shortens its grace.
            if (idleStopped_ && token_.stop_requested())
                next_ = std::min(next_, stopAskedBy(now));
            if (now >= next_) {
                signal(SIGKILL);
                state_ = State::Killing;
                next_ = now + grace_;
            }
            break;
        case State::Killing:
            if (now >= next_) {
                state_ = State::GaveUp;
                return -1;
            }
            break;
        case State::GaveUp:
            return -1;
        }
        const auto left = std::chrono::ceil<milliseconds>(next_ - Clock::now()).count();
        return static_cast<int>(std::clamp<decltype(left)>(left, 0, INT_MAX));
    }

private:
    struct Wake {
        int fd;
        void operator()() const noexcept {
            const std::uint64_t one = 1;
            [[maybe_unused]] const ssize_t written = ::write(fd, &one, sizeof one);
        }
    };
    enum class State { Idle, Terminating, Killing, GaveUp };

    Clock::time_point stopAskedBy(Clock::time_point now) {
        if (!stopSeen_) {
            stopSeen_ = true;
            stopDue_ = now + grace_;
        }
        return stopDue_;
    }

    void signal(int number) const {
        // Only called while the child is unreaped, so its pid (and group id) cannot be reused.
        if (::kill(-child_, number) != 0 && errno == ESRCH)
            ::kill(child_, number);
    }

    std::stop_token token_;
    milliseconds grace_;
    milliseconds idleGrace_;
    bool idleStopped_ = false;
    bool stopSeen_ = false;
    Clock::time_point stopDue_;
    UniqueFd wake_;
    std::optional<std::stop_callback<Wake>> callback_;
    pid_t child_ = 0;
    State state_ = State::Idle;
    Clock::time_point next_;
};

// Cuts the output into lines: LF only marks that the next line is a new one,
// CR completes the line, and a full buffer completes it as a new one.
class LineBuilder {
public:
    LineBuilder(OutputList* output, const LineEvent& onLine, pid_t child)
        : output_(output), onLine_(onLine), child_(child) {}

    void feed(const char* bytes, size_t size) {
        for (size_t i = 0; i < size; ++i) {
            const char byte = bytes[i];
            if (byte == '\n') {
                newLine_ = true;
            } else if (byte == '\r') {
                flush();
            } else {
                buffer_[length_++] = byte;
                if (length_ == kLineCapacity) {
                    newLine_ = true;
                    flush();
                }
            }
        }
    }

    void flush() {
        buffer_[length_] = '\0';
        const QString text = QString::fromUtf8(buffer_.data(), std::strlen(buffer_.data()));
        if (output_ != nullptr) {
            if (newLine_)
                output_->append(text);
            else
                output_->replace(output_->count() - 1, text);
        }
        newLine_ = false;
        length_ = 0;
        if (onLine_)
            onLine_(child_, text);
    }

private:
    OutputList* output_;
    const LineEvent& onLine_;
    pid_t child_;
    std::array<char, kLineCapacity + 1> buffer_{};
    int length_ = 0;
    bool newLine_ = true;
};

// Watches a child for signs of work: bytes on its output (noted by the reader),
// the count of bytes it has written anywhere (/proc/PID/io), and whether it is
// waiting on a disk (state D in /proc/PID/stat). Where /proc tells nothing, the
// output alone counts.
class IdleWatch {
public:
    IdleWatch(const RunOptions& options, pid_t child)
        : limit_(options.idleTimeout), onIdle_(options.onIdle), child_(child), last_(Clock::now()) {
    }

    bool enabled() const { return limit_ > milliseconds{0} && !fired_; }
    void noteOutput() { last_ = Clock::now(); }

    // How long poll may sleep before the next look.
    int pollTimeout(int other) const {
        if (!enabled())
            return other;
        constexpr int kTick = 200;
        return other < 0 ? kTick : std::min(other, kTick);
    }

    // True once, when the child has been idle for the limit.
    bool check() {
        if (!enabled())
            return false;
        const Clock::time_point now = Clock::now();
        const std::optional<unsigned long long> written = bytesWritten();
        if ((written && written != lastWritten_) || waitingOnDisk())
            last_ = now;
        lastWritten_ = written;
        if (now - last_ < limit_)
            return false;
        fired_ = true;
        if (onIdle_)
            onIdle_(std::chrono::duration_cast<milliseconds>(now - last_));
        return true;
    }

private:
    std::optional<unsigned long long> bytesWritten() const {
        const QByteArray text = readProc("io");
        for (const QByteArray& line : text.split('\n'))
            if (line.startsWith("wchar:"))
                return line.mid(6).trimmed().toULongLong();
        return std::nullopt;
    }

    bool waitingOnDisk() const {
        // The state follows the parenthesised command name, which may hold anything.
        const QByteArray text = readProc("stat");
        const qsizetype close = text.lastIndexOf(')');
        return close >= 0 && close + 2 < text.size() && text[close + 2] == 'D';
    }

    QByteArray readProc(const char* name) const {
        const std::string path = "/proc/" + std::to_string(child_) + "/" + name;
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return {};
        std::array<char, 1024> buffer{};
        const ssize_t size = ::read(fd, buffer.data(), buffer.size());
        ::close(fd);
        return size > 0 ? QByteArray(buffer.data(), size) : QByteArray();
    }

    milliseconds limit_;
    std::function<void(milliseconds)> onIdle_;
    pid_t child_;
    Clock::time_point last_;
    std::optional<unsigned long long> lastWritten_;
    bool fired_ = false;
};

void ReadOutput(int readEnd, Canceller& canceller, IdleWatch& idle, LineBuilder& lines) {
    std::array<char, kReadSize> chunk{};
    for (;;) {
        if (idle.check())
            canceller.stopIdle();
        const int timeout = idle.pollTimeout(canceller.advance());
        if (canceller.gaveUp())
            return; // Something outside the group still holds the pipe open.
        std::array<pollfd, 2> fds{{{readEnd, POLLIN, 0}, {canceller.wakeFd(), POLLIN, 0}}};
        const nfds_t count = canceller.wakeFd() >= 0 ? 2 : 1;
        if (::poll(fds.data(), count, timeout) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (fds[1].revents != 0)
            canceller.drain();
        if (fds[0].revents == 0)
            continue;
        const ssize_t received = ::read(readEnd, chunk.data(), chunk.size());
        if (received < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (received <= 0)
            return;
        idle.noteOutput();
        lines.feed(chunk.data(), static_cast<size_t>(received));
    }
}

// Waits up to 5 s for the child after its output ended; longer only while a
// cancel is still escalating.
void WaitForExit(Child& child, Canceller& canceller) {
    const Clock::time_point deadline = Clock::now() + kExitWait;
    milliseconds pause{1};
    while (!child.tryReap()) {
        canceller.advance();
        const Clock::time_point now = Clock::now();
        if (now >= deadline && !canceller.escalating())
            return;
        const Clock::duration left = canceller.escalating() ? pause : deadline - now;
        std::this_thread::sleep_for(std::min<Clock::duration>(pause, left));
        pause = std::min(pause * 2, milliseconds{20});
    }
}

// Nothing needs "Attrib.tmp" in the current directory after a run, whether it worked or not.
class AttribTmpRemover {
public:
    AttribTmpRemover() = default;
    AttribTmpRemover(const AttribTmpRemover&) = delete;
    AttribTmpRemover& operator=(const AttribTmpRemover&) = delete;
    ~AttribTmpRemover() { ::unlink("Attrib.tmp"); }
};

} // namespace

RunResult RunCommand(const CommandLine& command, OutputList* output, const LineEvent& onLine,
                     const RunOptions& options) {
    Canceller canceller(options);
    UniqueFd readEnd;
    const pid_t pid = Spawn(command, readEnd);
    // From here on the cleanup runs whatever happens: destruction order reaps
    // (or hands over) the child, removes Attrib.tmp, then closes the pipe.
    const AttribTmpRemover removeAttribTmp;
    Child child(pid);
    canceller.attach(pid);

    LineBuilder lines(output, onLine, pid);
    IdleWatch idle(options, pid);
    ReadOutput(readEnd.get(), canceller, idle, lines);
    WaitForExit(child, canceller);
    RunResult result = child.result();
    result.idleStopped = canceller.idleStopped();
    result.cancelled = canceller.cancelled();
    lines.flush();
    return result;
}

int RunCommandLine(const CommandLine& command, OutputList* output, const LineEvent& onLine,
                   std::stop_token stop) {
    RunOptions options;
    options.stop = std::move(stop);
    return RunCommand(command, output, onLine, options).exitCode;
}

} // namespace korvane
