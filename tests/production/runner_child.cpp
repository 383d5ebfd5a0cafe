// A child for the process runner tests: argv[1] picks what it does.
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

void Write(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            std::_Exit(120);
        }
        bytes.remove_prefix(static_cast<size_t>(written));
    }
}

void Sleep(unsigned seconds) {
    // sleep() returns early on a handled signal; keep sleeping the rest.
    while (seconds > 0)
        seconds = ::sleep(seconds);
}

std::string Describe(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        return "closed";
    if (S_ISFIFO(info.st_mode))
        return "pipe";
    char target[256] = {};
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    if (::readlink(link.c_str(), target, sizeof target - 1) < 0)
        return "unknown";
    return target;
}

// Every open descriptor except the one listing them, as "fd=what" lines.
void ListDescriptors() {
    DIR* dir = ::opendir("/proc/self/fd");
    if (dir == nullptr)
        std::_Exit(121);
    std::string report;
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue;
        const int fd = std::atoi(entry->d_name);
        if (fd == ::dirfd(dir))
            continue;
        report += std::to_string(fd) + "=" + Describe(fd) + "\r\n";
    }
    ::closedir(dir);
    Write(report);
}

} // namespace

int main(int argc, char** argv) {
    const std::string_view mode = argc > 1 ? argv[1] : "";
    if (mode == "silent")
        return 0;
    if (mode == "crlf") {
        Write("one\r\ntwo\r\n");
    } else if (mode == "progress") {
        Write("10%\r");
        Write("20%\r");
        Write("30%\r\n");
    } else if (mode == "bare-lf") {
        Write("first\nsecond\n");
    } else if (mode == "long") {
        std::string line = argc > 2 ? argv[2] : "";
        for (int i = 0; i < 300; ++i)
            line += static_cast<char>('A' + i % 26);
        Write(line + "\r\n");
    } else if (mode == "nul") {
        Write(std::string_view("ab\0cd\r\nef\r\n", 11));
    } else if (mode == "echo") {
        for (int i = 2; i < argc; ++i)
            Write(std::string(argv[i]) + "\r\n");
    } else if (mode == "hex") {
        // The bytes of each argument, as they arrived.
        for (int i = 2; i < argc; ++i) {
            std::string hex;
            for (const char* c = argv[i]; *c != '\0'; ++c) {
                static const char digits[] = "0123456789abcdef";
                hex += digits[static_cast<unsigned char>(*c) >> 4];
                hex += digits[static_cast<unsigned char>(*c) & 15];
            }
            Write(hex + "\r\n");
        }
    } else if (mode == "fds") {
        ListDescriptors();
    } else if (mode == "exit" && argc > 2) {
        return std::atoi(argv[2]);
    } else if (mode == "signal" && argc > 2) {
        std::raise(std::atoi(argv[2]));
        return 125;
    } else if (mode == "late-exit" && argc > 2) {
        // Output ends at once, the process a little later.
        ::close(STDOUT_FILENO);
        Sleep(1);
        return std::atoi(argv[2]);
    } else if (mode == "linger") {
        Write("closing\r\n");
        ::close(STDOUT_FILENO);
        Sleep(30);
    } else if (mode == "flood") {
        // 1 MiB: far more than a pipe holds, so the runner must keep reading.
        const std::string line = std::string(98, 'x') + "\r\n";
        for (int i = 0; i < 10486; ++i)
            Write(line);
    } else if (mode == "wait") {
        Write("ready\r\n");
        Sleep(60);
        Write("not cancelled\r\n");
    } else if (mode == "slow-write" && argc > 2) {
        // Busy without a word: writes a file in small steps, as an encoder
        // writing to a slow disk does, then says it is done.
        Write("ready\r\n");
        const int fd = ::open(argv[2], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0)
            return 124;
        const std::string chunk(4096, 'w');
        for (int i = 0; i < 30; ++i) {
            if (::write(fd, chunk.data(), chunk.size()) != ssize_t(chunk.size()))
                return 123;
            ::usleep(100'000);
        }
        ::close(fd);
        Write("done\r\n");
    } else if (mode == "ignore-term") {
        std::signal(SIGTERM, SIG_IGN);
        Write("ready\r\n");
        Sleep(60);
        Write("not cancelled\r\n");
    } else if (mode == "grandchild") {
        // Ends at once, but leaves a process holding the output open.
        const pid_t parent = ::getpid();
        const pid_t grandchild = ::fork();
        if (grandchild == 0) {
            // Ready once the child has ended, so only this process is left to stop.
            while (::getppid() == parent)
                ::usleep(1000);
            Write("ready\r\n");
            Sleep(60);
            Write("grandchild not cancelled\r\n");
            std::_Exit(0);
        }
        Write("grandchild " + std::to_string(grandchild) + "\r\n");
        return 0;
    } else {
        return 126;
    }
    return 0;
}
