/*
 * Fills in the missing user and password of a server URI. CompleteLogin tries the sources in turn
 * and returns at the first that gives a password; only when none does it open the terminal, switch
 * echo off, and write the prompt and read the answer there. The saved terminal settings are
 * globals because the signal handler has to reach them, so only one EchoOff may exist at a time.
 */
#include "Password.h"

#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>

#include "Netrc.h"

namespace wirnaftp {

namespace {

const int kEndingSignals[] = {SIGINT, SIGTERM, SIGQUIT, SIGHUP};

// The terminal's settings before the prompt, for the signal handler that restores them.
int promptFd = -1;
termios promptSettings;

// Runs as a signal handler. After the settings are back, the default action is put in place and
// the signal raised again, so the program still ends by that signal and its parent sees so.
void RestoreTerminalAndEnd(int signal) {
    tcsetattr(promptFd, TCSAFLUSH, &promptSettings);
    if (write(promptFd, "\n", 1) < 0) {
        // The program ends anyway.
    }
    ::signal(signal, SIG_DFL);
    raise(signal);
}

// write may take only part of the text, so the loop goes on from the first byte not yet written.
void WriteAll(int fd, const std::string& text) {
    for (size_t written = 0; written < text.size();) {
        const ssize_t n = write(fd, text.data() + written, text.size() - written);
        if (n <= 0) throw std::runtime_error("cannot write the password prompt to the terminal");
        written += static_cast<size_t>(n);
    }
}

// Reads byte by byte up to the newline, the end of input or a read error; in each case what was
// read so far is the result, possibly empty.
std::string ReadLine(int fd) {
    std::string line;
    char c;
    while (read(fd, &c, 1) == 1 && c != '\n') line += c;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

// Echo off on the terminal `fd` for this object's lifetime; a signal that ends the program meanwhile puts
// the settings back first.
class EchoOff {
public:
    explicit EchoOff(int fd) {
        if (tcgetattr(fd, &promptSettings) != 0) throw std::runtime_error("the terminal cannot turn its echo off");
        promptFd = fd;
        struct sigaction restore {};
        restore.sa_handler = RestoreTerminalAndEnd;
        // The order matters: the handler needs promptFd and promptSettings, so both are set first,
        // and it is in place before echo goes off, so that no signal can leave the terminal
        // silent.
        for (size_t i = 0; i < std::size(kEndingSignals); ++i) sigaction(kEndingSignals[i], &restore, &previous_[i]);
        termios silent = promptSettings;
        silent.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        silent.c_lflag |= ECHONL;  // the user's Enter still moves to the next line
        tcsetattr(fd, TCSAFLUSH, &silent);
    }
    ~EchoOff() {
        // The reverse order of the constructor: the old handlers return only once echo is back on.
        tcsetattr(promptFd, TCSAFLUSH, &promptSettings);
        for (size_t i = 0; i < std::size(kEndingSignals); ++i) sigaction(kEndingSignals[i], &previous_[i], nullptr);
    }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;

private:
    struct sigaction previous_[std::size(kEndingSignals)];
};

// The terminal's descriptor, closed on every way out.
class Terminal {
public:
    Terminal() : fd_(open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY)) {
        if (fd_ < 0)
            throw std::runtime_error(std::string("no password: put it in the URL, set ") + kPasswordVariable +
                                     ", or run at a terminal to be asked for it");
    }
    ~Terminal() { close(fd_); }
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    int Fd() const { return fd_; }

private:
    int fd_;
};

}  // namespace

void CompleteLogin(Kavri::URI& server) {
    // An empty password in the URL counts as none given.
    if (!server.GetPassword().empty()) return;
    if (server.GetUsername().empty()) {
        const std::optional<NetrcLogin> netrc = FindNetrcLogin(server.GetAuthority(), "");
        if (!netrc || netrc->login.empty()) return;  // anonymous
        server.SetUsername(netrc->login);
        // An entry with a login but no password falls through to the prompt; the environment
        // variable is not consulted on this path.
        if (netrc->password) return server.SetPassword(*netrc->password);
    } else if (const char* fromEnvironment = std::getenv(kPasswordVariable)) {
        return server.SetPassword(fromEnvironment);
    } else if (const std::optional<NetrcLogin> netrc = FindNetrcLogin(server.GetAuthority(), server.GetUsername());
               netrc && netrc->password) {
        return server.SetPassword(*netrc->password);
    }
    const Terminal terminal;
    // Declared after the terminal, so it is destroyed first and restores the settings while the
    // descriptor is still open, even when the prompt throws.
    const EchoOff echoOff(terminal.Fd());
    WriteAll(terminal.Fd(), "Password for " + server.GetUsername() + "@" + server.GetAuthority() + ": ");
    server.SetPassword(ReadLine(terminal.Fd()));
}

}  // namespace wirnaftp
