/*
 * Reads lines in a loop and runs each as a command on one lasting connection, with a few words
 * such as cd, lcd and help handled here. Run splits a line, RunLine turns its outcome into an exit
 * status, and RunCommand does the work, connecting again first if an earlier failure cost the
 * connection. The commands and the completion called by the line editor share three things:
 * whether the channel counts as connected, the remote directory last entered, and the listings
 * kept for completion. A failed command does not end the loop.
 */
#include "Shell.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <iostream>
#include <set>
#include <utility>

#include "CommandLine.h"
#include "Connections.h"
#include "ErrorText.h"
#include "Interrupts.h"
#include "LineEditor.h"
#include "LocalFiles.h"
#include "TerminalText.h"

namespace wirnaftp {

namespace {

using KavriWirna::DirEntry;
using KavriWirna::NetChannel;
using KavriWirna::NetChannelListener;
using KavriWirna::WirnaException;

constexpr char kPrompt[] = "wirnaftp> ";

// The commands that change nothing on the server: the names listed for completion stay valid after them.
bool ChangesNothingRemote(const std::string& command) {
    // cd may stand here because a relative listing is kept under the remote directory it was made
    // in, so entering another directory makes none of them wrong.
    static const std::set<std::string> readOnly{"ls", "get", "cat", "stat", "pwd", "props", "cd", "lcd", "lpwd",
                                                "help"};
    return readOnly.count(command) != 0;
}

// A name that can be typed back as it is: no control character, which no line may carry.
bool Typeable(const std::string& name) {
    // The cast matters where char is signed: the bytes of a UTF-8 name from 0x80 up would be
    // negative, hence below 0x20, and the name would be refused.
    return std::none_of(name.begin(), name.end(),
                        [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

void PrintHelp(std::ostream& out) {
    out << "commands (as after wirnaftp URL; -h there says more):\n ";
    for (const Command& command : AllCommands()) out << ' ' << command.name;
    out << "\n  cd DIR (remote), lcd DIR, lpwd (local), help, exit or quit\n";
}

}  // namespace

Shell::Shell(const Kavri::URI& server, KavriWirna::PropertyList properties, StandardOutput& standardOutput)
    : server_(server), properties_(std::move(properties)), standardOutput_(standardOutput) {}

// Returns the status of the last line that failed, or 0 if none did; a later success does not
// clear it. With the results 0, 1, 0 the shell ends with 1.
int Shell::Run(const Invocation& invocation) {
    LineEditor editor(kPrompt, [&](const std::string& prefix, bool firstWord) {
        return Complete(prefix, firstWord, invocation);
    });
    int status = 0;
    while (const std::optional<std::string> line = editor.ReadLine()) {
        // Tested before the Rearm calls, which make the shell ready for the next command after an
        // interrupt. Without the runner's Rearm, each later request would throw Cancelled at once.
        if (Interrupts::Received() == SIGTERM) break;
        Interrupts::Rearm();
        invocation.requests.Rearm();
        standardOutput_.Rearm();
        if (invocation.connections) invocation.connections->Rearm();
        ForgetOpenedRoots();
        std::vector<std::string> words;
        try {
            words = SplitWords(*line);
        } catch (const UsageError& e) {
            std::cerr << "wirnaftp: " << Escaped(e.what()) << '\n';
            status = 2;
            // A line that cannot be split costs only itself: the status becomes 2 and the next
            // line is read.
            continue;
        }
        if (words.empty()) continue;
        // The word ends the shell only when it stands alone; with arguments it goes on to RunLine
        // like any other line.
        if ((words[0] == "exit" || words[0] == "quit") && words.size() == 1) break;
        const int result = RunLine(words, invocation);
        if (result != 0) status = result;
    }
    return status;
}

// Gives 0 for success, 2 for wrong usage, 128 plus the signal number if a signal came during a
// failed command (130 for SIGINT, which is 2), else 1. `words` must not be empty, which Run sees
// to.
int Shell::RunLine(const std::vector<std::string>& words, const Invocation& invocation) {
    invocation.where = words[0];
    try {
        RunCommand(words, invocation);
        std::cout.flush();
        // A command that may have changed the server drops all the listings, so the next
        // completion asks again. The failure branches below do so whatever the command was, as it
        // may have done part of its work first.
        if (!ChangesNothingRemote(words[0])) listed_.clear();
        return 0;
    } catch (const UsageError& e) {
        std::cerr << "wirnaftp: " << Escaped(e.what()) << '\n';
        return 2;
    } catch (const WirnaException& failure) {
        std::cout.flush();
        listed_.clear();
        // Only noted here: the next command that needs the server connects again in RunCommand,
        // and completion offers no remote names until then.
        if (!KavriWirna::Error::LeavesConnectionUsable(failure.code)) connected_ = false;
        // Asked before any other request runs, since the next Run clears the reply and the verb it
        // is built from.
        const Dialogue dialogue = invocation.requests.DialogueOf(failure);
        PrintError(invocation.where, DescribeFailure(failure, invocation.where, dialogue));
    } catch (const PathError& failure) {
        std::cout.flush();
        listed_.clear();
        PrintError(failure.where, failure.what());
    } catch (const std::exception& failure) {
        listed_.clear();
        PrintError(invocation.where, failure.what());
    }
    const int signal = Interrupts::Received();
    return signal ? 128 + signal : 1;
}

void Shell::RunCommand(const std::vector<std::string>& words, const Invocation& invocation) {
    const std::string& name = words[0];
    const std::vector<std::string> args(words.begin() + 1, words.end());
    // help, lpwd and lcd return before the connection is looked at, so they work while it is lost.
    if (name == "help") {
        PrintHelp(invocation.out);
        return;
    }
    if (name == "lpwd") {
        if (!args.empty()) throw UsageError("lpwd takes no arguments");
        char directory[PATH_MAX];
        if (!getcwd(directory, sizeof directory)) throw PathError("lpwd", std::strerror(errno));
        invocation.out << Escaped(directory) << '\n';
        return;
    }
    if (name == "lcd") {
        if (args.size() != 1) throw UsageError("lcd takes DIR");
        if (chdir(args[0].c_str()) != 0) throw PathError("lcd " + args[0], std::strerror(errno));
        return;
    }
    const Command* command = FindCommand(name);
    if (name != "cd" && !command) throw UsageError("unknown command " + name + " (help lists them)");
    // Arguments and local files are checked before a connection is made again.
    const Action action = command ? command->prepare(args) : Action();
    if (name == "cd" && args.size() != 1) throw UsageError("cd takes DIR");
    if (!connected_) Reconnect(invocation);
    // Set again because Reconnect may have left "cd" and the old directory here, and a failure of
    // this command would be reported under that.
    invocation.where = name;
    // An unknown name other than cd has thrown above, so what goes on past this block is cd.
    if (action) {
        action(invocation);
        return;
    }
    invocation.where = "cd " + args[0];
    invocation.requests.Run([&](NetChannel& channel, NetChannelListener* listener) {
        channel.ChDir(Remote(args[0]), listener, true);
    });
    // The directory is asked for rather than put together from the argument: after "cd .." only
    // the server's answer says where the session is, and Reconnect needs a path that holds from a
    // fresh login.
    Kavri::URI directory;
    invocation.requests.Run([&](NetChannel& channel, NetChannelListener* listener) {
        channel.GetCWD(directory, listener, true);
    });
    remoteDirectory_ = directory.GetPath();
}

// The channel may still count itself connected (libcurl makes a dropped connection again by itself): it is
// closed first, whatever that gives, so that the next command runs on a connection made here and said so.
// A close puts the properties back to their defaults: they are set again before the connect.
void Shell::Reconnect(const Invocation& invocation) {
    try {
        invocation.requests.Run([](NetChannel& channel, NetChannelListener* listener) {
            channel.CloseConnection(listener, true);
        });
    } catch (const WirnaException&) {
        // Nothing was left to close.
    }
    LogIn(invocation.requests, properties_, server_, invocation.where);
    // Set before the directory is entered again: if that fails, the connection itself stands, and
    // RunLine decides by the failure's code whether it is still usable.
    connected_ = true;
    std::cerr << "wirnaftp: the connection was lost; connected again to " << Escaped(Shown(server_)) << '\n';
    // Empty until a cd has succeeded, when the directory after login is already the right one.
    if (remoteDirectory_.empty()) return;
    invocation.where = "cd " + remoteDirectory_;
    invocation.requests.Run([&](NetChannel& channel, NetChannelListener* listener) {
        channel.ChDir(Remote(remoteDirectory_), listener, true);
    });
}

// Returns the sorted candidates that begin with `prefix`. Remote names come from a kept listing
// or, the first time, from a request made while the line is being edited; its failure gives no
// candidates instead of an exception.
std::vector<std::string> Shell::Complete(const std::string& prefix, bool firstWord, const Invocation& invocation) {
    std::vector<std::string> names;
    if (firstWord) {
        for (const Command& command : AllCommands()) names.push_back(command.name);
        for (const char* builtin : {"cd", "lcd", "lpwd", "help", "exit", "quit"}) names.push_back(builtin);
    } else {
        const size_t slash = prefix.rfind('/');
        const std::string directory = slash == std::string::npos ? "" : prefix.substr(0, slash + 1);
        // An absolute directory is its own key. A relative one is joined to the remote directory,
        // so "a/" typed in /srv and in /pub has two entries; the line break keeps the two parts
        // apart.
        const std::string key = directory.rfind('/', 0) == 0 ? directory : remoteDirectory_ + "\n" + directory;
        auto cached = listed_.find(key);
        if (cached == listed_.end()) {
            if (!connected_) return {};
            std::vector<DirEntry> entries;
            try {
                invocation.requests.Run([&](NetChannel& channel, NetChannelListener* listener) {
                    channel.GetDirListing(Remote(directory.empty() ? "." : directory), entries, 2, listener, true);
                });
            } catch (const WirnaException& failure) {
                if (!KavriWirna::Error::LeavesConnectionUsable(failure.code)) connected_ = false;
                // Nothing is stored for a failed listing, so the next completion tries it again.
                return {};
            }
            std::vector<std::string> listed;
            for (const DirEntry& entry : entries) {
                const std::string entryName = entry.uri.GetPath();
                if (entryName == "." || entryName == ".." || !Typeable(entryName)) continue;
                // The typed directory goes in front because the whole prefix is compared below:
                // "pub/do" must match "pub/docs/". The slash at the end lets the next completion
                // go on inside.
                listed.push_back(directory + entryName + (entry.DenotesDirectory() ? "/" : ""));
            }
            cached = listed_.emplace(key, std::move(listed)).first;
        }
        names = cached->second;
    }
    std::vector<std::string> matching;
    // Without a slash rfind gives npos, and npos + 1 wraps to 0, the start of the prefix.
    const bool dotted = prefix.size() > prefix.rfind('/') + 1 && prefix[prefix.rfind('/') + 1] == '.';
    for (const std::string& name : names) {
        if (name.compare(0, prefix.size(), prefix) != 0) continue;
        // The search starts before the last character to pass over a directory's closing slash: in
        // "pub/docs/" it finds the slash at 3, so the base is 4, the "d". Names that start with a
        // dot are left out until the dot is typed.
        const size_t base = name.rfind('/', name.size() - 2) + 1;
        if (!dotted && name[base] == '.' && !firstWord) continue;
        matching.push_back(name);
    }
    std::sort(matching.begin(), matching.end());
    return matching;
}

}  // namespace wirnaftp
