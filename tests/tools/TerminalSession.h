// Runs the wirnaftp program of this build tree on a pseudo-terminal, as a person at a terminal does: keys
// are written to it and the test waits, with a deadline, for the text it expects to appear.
// Not thread-safe: drive one session from one thread.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tools/WirnaftpProcess.h"

namespace KavriWirna {
namespace test {

class TerminalSession {
public:
    static constexpr std::chrono::seconds kWaitLimit{30};

    // Starts the program with `args` in a session of its own whose controlling terminal is a new
    // pseudo-terminal: its standard input, output and error.
    explicit TerminalSession(const std::vector<std::string>& args) {
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0)
            throw std::runtime_error("no pseudo-terminal");
        winsize size{};
        size.ws_row = 24;
        size.ws_col = 200;
        ioctl(master_, TIOCSWINSZ, &size);
        std::vector<std::string> argv{WirnaftpProcess::kProgram};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<std::string> environment{"TERM=vt100", "HOME=/nonexistent"};
        for (char** entry = environ; *entry; ++entry)
            if (std::strncmp(*entry, "PATH=", 5) == 0 || std::strncmp(*entry, "LD_LIBRARY_PATH=", 16) == 0)
                environment.emplace_back(*entry);

        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        // Opened after the new session is made: the terminal becomes the program's controlling terminal.
        posix_spawn_file_actions_addopen(&files, 0, ptsname(master_), O_RDWR, 0);
        posix_spawn_file_actions_adddup2(&files, 0, 1);
        posix_spawn_file_actions_adddup2(&files, 0, 2);
        const int error = SpawnInOwnSession(pid_, argv, environment, files);
        posix_spawn_file_actions_destroy(&files);
        if (error != 0) {
            pid_ = -1;
            throw std::runtime_error(std::string("cannot start the program: ") + std::strerror(error));
        }
    }

    ~TerminalSession() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        close(master_);
    }
    TerminalSession(const TerminalSession&) = delete;
    TerminalSession& operator=(const TerminalSession&) = delete;

    // Writes `keys` as typed ("\r" for Enter, "\t" for TAB, "\x03" for Ctrl-C, "\x04" for Ctrl-D).
    void Type(const std::string& keys) const {
        if (write(master_, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size()))
            throw std::runtime_error("cannot write to the terminal");
    }

    // Waits until `text` has appeared on the terminal since the last wait that found its text; what came
    // before it is then taken. The failure message shows what did appear.
    ::testing::AssertionResult WaitFor(const std::string& text) {
        const auto deadline = std::chrono::steady_clock::now() + kWaitLimit;
        for (;;) {
            const size_t found = screen_.find(text, taken_);
            if (found != std::string::npos) {
                taken_ = found + text.size();
                return ::testing::AssertionSuccess();
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd polled{master_, POLLIN, 0};
            if (left.count() <= 0 || poll(&polled, 1, static_cast<int>(left.count())) <= 0 || !ReadSome())
                return ::testing::AssertionFailure() << "'" << text << "' not shown; after the last match came:\n"
                                                     << screen_.substr(taken_);
        }
    }

    // Waits for the prompt `text` and then until the line editor has the terminal (no longer in canonical
    // mode): a key typed before that is read by the terminal's own line discipline, where Ctrl-D is no key.
    ::testing::AssertionResult WaitForPrompt(const std::string& text) {
        ::testing::AssertionResult shown = WaitFor(text);
        if (!shown) return shown;
        const auto deadline = std::chrono::steady_clock::now() + kWaitLimit;
        for (termios mode{}; std::chrono::steady_clock::now() < deadline; std::this_thread::yield())
            if (tcgetattr(master_, &mode) == 0 && (mode.c_lflag & ICANON) == 0) return shown;
        return ::testing::AssertionFailure() << "the terminal stayed in canonical mode after '" << text << "'";
    }

    // Everything shown since the last wait's match, once the program has ended; its exit status.
    int WaitForExit(std::string& rest) {
        const auto deadline = std::chrono::steady_clock::now() + kWaitLimit;
        bool ended = false;
        while (!ended) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd polled{master_, POLLIN, 0};
            if (left.count() <= 0 || poll(&polled, 1, static_cast<int>(left.count())) <= 0) break;
            ended = !ReadSome();  // EIO: the program has closed its terminal, on its way out
        }
        rest = screen_.substr(taken_);
        if (!ended) kill(pid_, SIGKILL);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        if (!ended) return -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    bool ReadSome() {
        char buffer[4096];
        const ssize_t n = read(master_, buffer, sizeof buffer);
        if (n <= 0) return false;
        screen_.append(buffer, static_cast<size_t>(n));
        return true;
    }

    int master_ = -1;
    pid_t pid_ = -1;
    std::string screen_;  // everything the program wrote
    size_t taken_ = 0;
};

}  // namespace test
}  // namespace KavriWirna
