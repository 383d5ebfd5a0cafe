// A stand-in for the encoder that misbehaves on purpose, so production's
// handling of each fault can be tested.
//
// The mode is KORVANE_FAKE_MODE when set, else the name the program was started
// under (tests link to this file under the mode's name): "<run>-<action>",
// where <run> is "cut" (a run with -ss) or "join" (any other run). Runs of the
// other kind are handed to the real mencoder unchanged. Actions:
//   sleep    write a little output, print a status line, then wait to be stopped;
//            the pid goes to "<mode>.pid" beside the program
//   kill     write a little output, then die by SIGKILL
//   garbage  write bytes that are no video and exit 0
//   exit3    write nothing and exit 3
//   fsize    run the real mencoder with its file size limited to half of its
//            inputs' bytes, as a disk that fills up midway would
//   throttle run the real mencoder into a file beside the output, then copy that
//            to the output slowly and without a word, as onto a slow disk
#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

std::string Basename(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string Dirname(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

void WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            std::_Exit(120);
        }
        bytes.remove_prefix(static_cast<size_t>(written));
    }
}

std::string ReadFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        std::_Exit(121);
    std::string bytes;
    char buffer[65536];
    for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) != 0;) {
        if (got < 0) {
            if (errno == EINTR)
                continue;
            std::_Exit(121);
        }
        bytes.append(buffer, size_t(got));
    }
    ::close(fd);
    return bytes;
}

void WriteFile(const std::string& path, std::string_view bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        std::_Exit(121);
    WriteAll(fd, bytes);
    ::close(fd);
}

// The first mencoder on PATH that is not this program, which may itself be
// installed there under that name.
std::string RealEncoder() {
    char self[PATH_MAX] = {};
    if (::realpath("/proc/self/exe", self) == nullptr)
        std::_Exit(122);
    const char* path = std::getenv("PATH");
    std::string folders = path ? path : "/usr/bin:/bin";
    size_t begin = 0;
    while (begin <= folders.size()) {
        const size_t end = std::min(folders.find(':', begin), folders.size());
        const std::string candidate = folders.substr(begin, end - begin) + "/mencoder";
        char resolved[PATH_MAX] = {};
        if (end > begin && ::access(candidate.c_str(), X_OK) == 0 &&
            ::realpath(candidate.c_str(), resolved) != nullptr && std::strcmp(resolved, self) != 0)
            return candidate;
        begin = end + 1;
    }
    std::_Exit(127);
}

[[noreturn]] void RunRealEncoder(int argc, char** argv) {
    std::string program = RealEncoder();
    std::vector<char*> arguments(argv, argv + argc);
    arguments[0] = program.data();
    arguments.push_back(nullptr);
    ::execv(program.c_str(), arguments.data());
    std::_Exit(127);
}

} // namespace

int main(int argc, char** argv) {
    const char* configured = std::getenv("KORVANE_FAKE_MODE");
    const std::string mode = configured ? configured : Basename(argv[0]);
    const auto dash = mode.find('-');
    if (dash == std::string::npos)
        return 125;
    const std::string run = mode.substr(0, dash);
    const std::string action = mode.substr(dash + 1);

    bool isCut = false;
    std::string output;
    long long inputBytes = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "-ss")
            isCut = true;
        if (argument == "-o" && i + 1 < argc) {
            output = argv[++i];
            continue;
        }
        struct stat info {};
        if (argument.front() == '/' && ::stat(argv[i], &info) == 0 && S_ISREG(info.st_mode))
            inputBytes += info.st_size;
    }
    if (output.empty())
        return 126;
    if ((run == "cut") != isCut)
        RunRealEncoder(argc, argv);

    if (action == "throttle") {
        const std::string whole = output + ".whole";
        std::vector<std::string> arguments(argv, argv + argc);
        for (size_t i = 1; i + 1 < arguments.size(); ++i)
            if (arguments[i] == "-o")
                arguments[i + 1] = whole;
        const pid_t encoder = ::fork();
        if (encoder == 0) {
            std::vector<char*> pointers;
            for (std::string& argument : arguments)
                pointers.push_back(argument.data());
            pointers.push_back(nullptr);
            RunRealEncoder(int(arguments.size()), pointers.data());
        }
        int status = 0;
        if (encoder < 0 || ::waitpid(encoder, &status, 0) != encoder || !WIFEXITED(status) ||
            WEXITSTATUS(status) != 0)
            return 123;
        const std::string cut = ReadFile(whole);
        ::unlink(whole.c_str());
        const int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0)
            return 121;
        constexpr size_t kSteps = 40;
        const size_t step = cut.size() / kSteps + 1;
        for (size_t at = 0; at < cut.size(); at += step) {
            WriteAll(fd, std::string_view(cut).substr(at, step));
            ::usleep(50'000);
        }
        ::close(fd);
        return 0;
    }
    if (action == "sleep") {
        WriteFile(Dirname(argv[0]) + "/" + mode + ".pid", std::to_string(::getpid()));
        WriteFile(output, "RIFF");
        WriteAll(STDOUT_FILENO, "Pos:   0.1s      2f ( 1%)  0.00fps Trem:   0min   0mb\r");
        for (int i = 0; i < 600; ++i)
            ::usleep(100'000);
        return 0;
    }
    if (action == "kill") {
        WriteFile(output, std::string(5000, 'k'));
        std::raise(SIGKILL);
    }
    if (action == "garbage") {
        std::string noise(65536, '\0');
        unsigned state = 12345;
        for (char& byte : noise) {
            state = state * 1103515245u + 12345u;
            byte = static_cast<char>(state >> 16);
        }
        WriteFile(output, noise);
        return 0;
    }
    if (action == "exit3")
        return 3;
    if (action == "fsize") {
        const rlimit limit{static_cast<rlim_t>(inputBytes / 2),
                           static_cast<rlim_t>(inputBytes / 2)};
        if (inputBytes <= 0 || ::setrlimit(RLIMIT_FSIZE, &limit) != 0)
            return 124;
        // A write past the limit then fails with EFBIG, as on a full disk,
        // instead of killing the encoder.
        std::signal(SIGXFSZ, SIG_IGN);
        RunRealEncoder(argc, argv);
    }
    return 125;
}
