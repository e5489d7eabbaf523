// Runs the wirnaftp program of this build tree as a child process with its standard output and error captured.
// Not thread-safe: start, signal and wait for one child from one thread.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace KavriWirna {
namespace test {

struct ProgramResult {
    int exitStatus = -1;  // -1 when the program ended by a signal
    std::string out;
    std::string err;
};

struct ProgramOptions {
    std::vector<std::string> environment;  // "NAME=VALUE" added to this process's environment, or replacing NAME
    bool stderrOnTerminal = false;          // standard error on a pseudo-terminal instead of a pipe
    unsigned short terminalColumns = 80;    // the pseudo-terminal's width
    std::string standardInput = "/dev/null";  // the file (or FIFO) opened as standard input
    bool leaveOutputUnread = false;         // Wait never reads the standard output: the pipe fills and stays full
};

// Starts the program `argv[0]` in a session of its own, with no signal blocked and SIGINT and SIGTERM at
// their default action, its files set up by `files`; returns posix_spawn's error (0 when it started).
inline int SpawnInOwnSession(pid_t& pid, std::vector<std::string> argv, std::vector<std::string> environment,
                             const posix_spawn_file_actions_t& files) {
    const auto pointers = [](std::vector<std::string>& texts) {
        std::vector<char*> list;
        for (std::string& text : texts) list.push_back(text.data());
        list.push_back(nullptr);
        return list;
    };
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t signals;
    sigemptyset(&signals);
    posix_spawnattr_setsigmask(&attributes, &signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    posix_spawnattr_setsigdefault(&attributes, &signals);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    const int error = posix_spawn(&pid, argv[0].c_str(), &files, &attributes, pointers(argv).data(),
                                  pointers(environment).data());
    posix_spawnattr_destroy(&attributes);
    return error;
}

class WirnaftpProcess {
public:

    static constexpr char kProgram[] = WIRNAFTP_BINARY_DIR "/bin/wirnaftp";
    static constexpr std::chrono::seconds kRunLimit{60};

    // Starts the program with `args`, standard input from /dev/null, in a session of its own without a
    // controlling terminal (so it can never prompt), with default signal handling. WIRNAFTP_PASSWORD is
    // taken out of the inherited environment.
    explicit WirnaftpProcess(const std::vector<std::string>& args, const ProgramOptions& options = {}) {
        int outPipe[2], errPipe[2] = {-1, -1};
        if (pipe2(outPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        if (options.stderrOnTerminal) {
            errPipe[0] = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
            if (errPipe[0] < 0 || grantpt(errPipe[0]) != 0 || unlockpt(errPipe[0]) != 0)
                throw std::runtime_error("no pseudo-terminal");
            errPipe[1] = open(ptsname(errPipe[0]), O_RDWR | O_NOCTTY | O_CLOEXEC);
            winsize size{};
            size.ws_row = 24;
            size.ws_col = options.terminalColumns;
            ioctl(errPipe[0], TIOCSWINSZ, &size);
        } else if (pipe2(errPipe, O_CLOEXEC) != 0) {
            throw std::runtime_error("pipe failed");
        }

        std::vector<std::string> argv{kProgram};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<std::string> environment;
        const auto replaced = [&](const char* entry) {
            for (const std::string& given : options.environment)
                if (given.compare(0, given.find('=') + 1, entry, given.find('=') + 1) == 0) return true;
            return std::strncmp(entry, "WIRNAFTP_PASSWORD=", 18) == 0;
        };
        for (char** entry = environ; *entry; ++entry)
            if (!replaced(*entry)) environment.emplace_back(*entry);
        environment.insert(environment.end(), options.environment.begin(), options.environment.end());

        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        posix_spawn_file_actions_addopen(&files, 0, options.standardInput.c_str(), O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&files, outPipe[1], 1);
        posix_spawn_file_actions_adddup2(&files, errPipe[1], 2);
        const int error = SpawnInOwnSession(pid_, argv, environment, files);
        posix_spawn_file_actions_destroy(&files);
        close(outPipe[1]);
        close(errPipe[1]);
        outFd_ = outPipe[0];
        errFd_ = errPipe[0];
        if (options.leaveOutputUnread) std::swap(outFd_, unreadFd_);
        if (error != 0) {
            pid_ = -1;
            throw std::runtime_error(std::string("cannot start ") + kProgram + ": " + std::strerror(error));
        }
    }

    ~WirnaftpProcess() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (outFd_ >= 0) close(outFd_);
        if (errFd_ >= 0) close(errFd_);
        if (unreadFd_ >= 0) close(unreadFd_);
    }
    WirnaftpProcess(const WirnaftpProcess&) = delete;
    WirnaftpProcess& operator=(const WirnaftpProcess&) = delete;

    void Signal(int signal) const { kill(pid_, signal); }

    // With leaveOutputUnread: waits until the standard output's pipe is full, so that the program's next
    // write to it would block; false when it does not fill within kRunLimit.
    bool WaitForFullOutputPipe() const {
        const int capacity = fcntl(unreadFd_, F_GETPIPE_SZ);
        const auto deadline = std::chrono::steady_clock::now() + kRunLimit;
        for (int queued = 0; std::chrono::steady_clock::now() < deadline;) {
            if (ioctl(unreadFd_, FIONREAD, &queued) != 0) return false;
            if (queued >= capacity) return true;
            std::this_thread::yield();
        }
        return false;
    }

    // Reads both outputs to their end and reaps the program; kills it when it runs beyond kRunLimit.
    ProgramResult Wait() {
        ProgramResult result;
        const auto deadline = std::chrono::steady_clock::now() + kRunLimit;
        while (outFd_ >= 0 || errFd_ >= 0) {
            pollfd fds[] = {{outFd_, POLLIN, 0}, {errFd_, POLLIN, 0}};
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || poll(fds, 2, static_cast<int>(left.count())) == 0) {
                kill(pid_, SIGKILL);
                result.err += "\n[killed: still running after " + std::to_string(kRunLimit.count()) + " s]";
                break;
            }
            Drain(fds[0], outFd_, result.out);
            Drain(fds[1], errFd_, result.err);
        }
        int status = 0;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
        if (WIFEXITED(status)) result.exitStatus = WEXITSTATUS(status);
        return result;
    }

private:
    // Appends what `fd` has; closes it at its end (a pseudo-terminal reports EIO once the program is gone).
    static void Drain(const pollfd& polled, int& fd, std::string& text) {
        if (fd < 0 || polled.revents == 0) return;
        char buffer[4096];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n > 0) {
            text.append(buffer, static_cast<size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            close(fd);
            fd = -1;
        }
    }

    pid_t pid_ = -1;
    int outFd_ = -1;
    int errFd_ = -1;
    int unreadFd_ = -1;  // the standard output's pipe with leaveOutputUnread
};

// Whether `text` (a program's output) contains `part`; the failure message shows the whole output.
inline ::testing::AssertionResult Contains(const std::string& text, const std::string& part) {
    if (text.find(part) != std::string::npos) return ::testing::AssertionSuccess() << "'" << part << "' in:\n" << text;
    return ::testing::AssertionFailure() << "'" << part << "' not in:\n" << text;
}

inline ProgramResult RunWirnaftp(const std::vector<std::string>& args,
                                 const ProgramOptions& options = {}) {
    return WirnaftpProcess(args, options).Wait();
}

}  // namespace test
}  // namespace KavriWirna
