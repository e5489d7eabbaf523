/*
 * Turns the arguments of each command into an Action. The prepare functions check the arguments at
 * once and return a closure that holds copies of what it needs; run later, it sends its channel
 * calls through the request runner and writes results to the invocation's stream. Most failures
 * are left to the caller, with `where` naming the command and path for those that work on a path.
 * SplitArgs does the option parsing for the commands here, and the table in AllCommands joins them
 * with Get, Put, Rm and Mirror.
 */
#include "Commands.h"

#include "TerminalText.h"
#include "Mirror.h"
#include "Transfers.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <ostream>

namespace wirnaftp {

namespace {

using KavriWirna::DirEntry;
using KavriWirna::NetChannel;
using KavriWirna::NetChannelListener;
using KavriWirna::WirnaException;
using Args = std::vector<std::string>;

// The operands of a command that takes no options, `least` to `most` of them.
Args Operands(const Args& args, size_t least, size_t most, const char* command) {
    // No flags are passed, so a word such as "-x" before "--" is a usage error, while "-" alone
    // counts as an operand.
    Args operands = SplitArgs(args, command).operands;
    if (operands.size() < least || operands.size() > most)
        throw UsageError(std::string("wrong number of arguments for ") + command);
    return operands;
}

// The mask 0400 moves right one bit per letter, from the owner's read to the others' execute: 0644
// gives "rw-r--r--". Bits above the lowest nine are not shown, so 04755 reads "rwxr-xr-x".
std::string PermissionText(int mode) {
    std::string text = "rwxrwxrwx";
    for (int bit = 0; bit < 9; ++bit)
        if (!(mode & (0400 >> bit))) text[bit] = '-';
    return text;
}

char TypeLetter(const DirEntry& entry) {
    switch (entry.type) {
        case DirEntry::Directory: return 'd';
        case DirEntry::SymbolicLink: return 'l';
        case DirEntry::File: return '-';
        default: return '?';
    }
}

// `dateOnly`: a time at midnight UTC is shown as its date alone, since that is how a listing gives an old
// entry's date (a line with a year and no time of day); the columns after it stay aligned.
std::string TimeText(const Kavri::TimeStamp& time, bool dateOnly = false) {
    // A time of zero is taken as not set, so the epoch itself is never printed as a date.
    if (time.ToInt64() == 0) return "unknown";
    const std::time_t seconds = static_cast<std::time_t>(time.ToTime_t());
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    const bool midnight = utc.tm_hour == 0 && utc.tm_min == 0 && utc.tm_sec == 0;
    char text[32];
    // The blanks pad the date to the 23 characters that the full form has with a four-digit year;
    // the buffer holds either with room for the end mark.
    std::strftime(text, sizeof text, dateOnly && midnight ? "%Y-%m-%d             " : "%Y-%m-%d %H:%M:%S UTC", &utc);
    return text;
}

// The result of a query that a command can do without: its failure is shown as "unknown", except a cancel.
template <class Query>
bool Optional(Query query) {
    try {
        query();
        return true;
    } catch (const WirnaException& failure) {
        // A cancel has to end the whole command; swallowed here, the caller would go on with its
        // next request.
        if (failure.code == KavriWirna::Error::Cancelled) throw;
        return false;
    }
}

Action Ls(const Args& args) {
    const CommandArgs parsed = SplitArgs(args, "ls", {"-l", "-a", "--mode="});
    if (parsed.operands.size() > 1) throw UsageError("ls takes [-l] [-a] [--mode 0|1|2] [DIR]");
    // Names starting with "." are shown with -a alone, as a shell's listing does, whatever the server's
    // listing holds; -a asks for them with "LIST -al" (MLSD where offered) unless a mode is given.
    const bool all = parsed.Has("-a");
    // -a only picks the default; an explicit --mode replaces it below. With --mode 2 and no -a,
    // names with a leading dot are still left out when printing.
    int mode = all ? 2 : 1;
    if (parsed.Has("--mode")) {
        const std::string& text = parsed.options.at("--mode");
        if (text.size() != 1 || text[0] < '0' || text[0] > '2')
            throw UsageError("ls --mode takes 0, 1 or 2, not '" + text + "'");
        mode = text[0] - '0';
    }
    // A names-only listing has no type, size, time or permissions to show.
    const bool longFormat = parsed.Has("-l") && mode != 0;
    const std::string directory = parsed.operands.empty() ? "." : parsed.operands[0];
    return [=](const Invocation& invocation) {
        invocation.where = "ls " + directory;
        std::vector<DirEntry> entries;
        invocation.requests.Run([&](NetChannel& channel, NetChannelListener* listener) {
            channel.GetDirListing(Remote(directory), entries, mode, listener, true);
        });
        // Sorting waits for the full listing, so the output order does not depend on the order in
        // which the server sends its entries.
        std::sort(entries.begin(), entries.end(),
                  [](const DirEntry& a, const DirEntry& b) { return a.uri.GetPath() < b.uri.GetPath(); });
        for (const DirEntry& entry : entries) {
            if (!all && entry.uri.GetPath()[0] == '.') continue;
            const std::string name = Escaped(entry.uri.GetPath()) + (entry.DenotesDirectory() ? "/" : "");
            if (!longFormat) {
                invocation.out << name << '\n';
                continue;
            }
            // A 64-bit number takes at most 20 characters with its sign, so 24 bytes hold it even
            // where it is wider than the 12 columns.
            char size[24];
            std::snprintf(size, sizeof size, "%12lld", entry.size);
            invocation.out << TypeLetter(entry) << PermissionText(entry.permissions) << ' ' << size << "  "
                           << TimeText(entry.modTime, true) << "  " << name << '\n';
        }
    };
}

// A command that runs one channel operation on its one path argument.
template <void (NetChannel::*operation)(const Kavri::URI&, NetChannelListener*, bool)>
Action OnePath(const Args& args, const char* command) {
    // Operands has made sure that there is exactly one word, so taking the first is valid; a wrong
    // count throws before the Action exists.
    const std::string path = Operands(args, 1, 1, command)[0];
    const std::string where = std::string(command) + " " + path;
    return [=](const Invocation& invocation) {
        invocation.where = where;
        invocation.requests.Run([&](NetChannel& channel, NetChannelListener* listener) {
            (channel.*operation)(Remote(path), listener, true);
        });
    };
}

// mkdir -p makes every directory on the way that is missing and accepts one that is there.
Action Mkdir(const Args& args) {
    const CommandArgs parsed = SplitArgs(args, "mkdir", {"-p"});
    if (parsed.operands.size() != 1) throw UsageError("mkdir takes [-p] DIR");
    const std::string path = parsed.operands[0];
    const bool parents = parsed.Has("-p");
    // Without -p the list holds just the path as typed, so a missing parent or an existing
    // directory is the server's failure to report.
    std::vector<std::string> directories{path};
    if (parents) {
        directories.clear();
        // The search starts at 1 to pass over a leading slash, and a slash right after another
        // adds nothing. "a/b//c" gives "a" and "a/b" here and the full path from the line below;
        // "/a/b/" gives "/a" and "/a/b", with nothing left to add. Parents come before children,
        // as the server needs them.
        for (size_t end = path.find('/', 1); end != std::string::npos; end = path.find('/', end + 1))
            if (path[end - 1] != '/') directories.push_back(path.substr(0, end));
        if (path.back() != '/') directories.push_back(path);
    }
    return [=](const Invocation& invocation) {
        invocation.where = "mkdir " + path;
        for (const std::string& directory : directories) {
            try {
                invocation.requests.Run([&](NetChannel& channel, NetChannelListener* listener) {
                    channel.MkDir(Remote(directory), listener, true);
                });
            } catch (const WirnaException& failure) {
                // Any other failure stops at this directory; the ones made before it stay on the
                // server.
                if (!parents || failure.code != KavriWirna::Error::AlreadyExists) throw;
            }
        }
    };
}

// cat REMOTE: get REMOTE -.
Action Cat(const Args& args) { return Get({"--", Operands(args, 1, 1, "cat")[0], "-"}); }

// Servers refuse RMD of a file like that of a missing or forbidden directory: the file is named as such.
Action Rmdir(const Args& args) {
    const Action removeDir = OnePath<&NetChannel::RemoveDir>(args, "rmdir");
    // OnePath has already checked the arguments the same way, so the operand is there.
    const std::string path = SplitArgs(args, "rmdir").operands[0];
    return [=](const Invocation& invocation) {
        try {
            removeDir(invocation);
        } catch (const WirnaException& failure) {
            if (failure.code == KavriWirna::Error::Cancelled) throw;
            // The query below runs only after a refusal, so a successful removal costs no extra
            // request. `where` is still the one that removeDir set.
            bool directory = true;
            const bool known = Optional([&] {
                invocation.requests.Run([&](NetChannel& channel, NetChannelListener* listener) {
                    channel.IsDirectory(Remote(path), directory, listener, true);
                });
            });
            // When the query failed or the path is a directory, the first failure stands. Optional
            // has finished with its own exception by now, so this throw passes on the refusal of
            // the removal and not the failure of the query.
            if (!known || directory) throw;
            WirnaException notADirectory(KavriWirna::Error::NotADirectory);
            // Keeps the server's reply code with the new failure, so that only the error code
            // changes.
            notADirectory.replyCode = failure.replyCode;
            throw notADirectory;
        }
    };
}

Action Mv(const Args& args) {
    const Args operands = Operands(args, 2, 2, "mv");
    const std::string from = operands[0], to = operands[1];
    return [=](const Invocation& invocation) {
        // Only the source is named; a failure caused by the target is reported under the source
        // path as well.
        invocation.where = "mv " + from;
        invocation.requests.Run([&](NetChannel& channel, NetChannelListener* listener) {
            channel.Rename(Remote(from), Remote(to), listener, true);
        });
    };
}

Action Chmod(const Args& args) {
    const Args operands = Operands(args, 2, 2, "chmod");
    const std::string& text = operands[0];
    // At most four octal digits get through, so the value cannot exceed 07777 and the conversion
    // below can neither fail nor overflow. "644" becomes 420 in decimal.
    if (text.empty() || text.size() > 4 || text.find_first_not_of("01234567") != std::string::npos)
        throw UsageError("chmod takes an octal MODE such as 644, not '" + text + "'");
    const int mode = std::stoi(text, nullptr, 8);
    const std::string path = operands[1];
    return [=](const Invocation& invocation) {
        invocation.where = "chmod " + path;
        invocation.requests.Run([&](NetChannel& channel, NetChannelListener* listener) {
            channel.ChMod(Remote(path), mode, listener, true);
        });
    };
}

// The permission bits of `path` as its parent directory's listing shows them; 0 when it shows none.
int ListedPermissions(RequestRunner& requests, const std::string& path) {
    Kavri::URI parent = Remote(path);
    const std::string name = parent.RemoveLastPathComponent();
    if (name.empty()) return 0;  // the root has no parent listing
    // A bare name such as "f" leaves no parent path, so the current directory is listed; for "a/f"
    // it is "a".
    const std::string parentPath = parent.GetPath().empty() ? "." : parent.GetPath();
    std::vector<DirEntry> entries;
    requests.Run([&](NetChannel& channel, NetChannelListener* listener) {
        channel.GetDirListing(Remote(parentPath), entries, 1, listener, true);
    });
    // Comparing the last component alone finds the entry whether the listing gives bare names or
    // longer paths.
    for (const DirEntry& entry : entries)
        if (entry.uri.GetLastPathComponent() == name) return entry.permissions;
    return 0;
}

// Sends one request after another and prints each answer as it comes, so lines already written
// remain when a later step fails. Existence, type and size are required and their failures end the
// command; the time and the permissions are optional and turn into "unknown".
Action Stat(const Args& args) {
    const std::string path = Operands(args, 1, 1, "stat")[0];
    return [=](const Invocation& invocation) {
        invocation.where = "stat " + path;
        RequestRunner& requests = invocation.requests;
        std::ostream& out = invocation.out;
        bool exists = false;
        requests.Run([&](NetChannel& channel, NetChannelListener* listener) {
            channel.FileNameExists(Remote(path), exists, listener, true);
        });
        out << "path:        " << Escaped(path) << "\nexists:      " << (exists ? "yes" : "no") << '\n';
        // Thrown after the "exists: no" line, so a missing path gives both its answer on the
        // output and a failed command.
        if (!exists) throw WirnaException(KavriWirna::Error::NotFound);

        bool directory = false;
        requests.Run([&](NetChannel& channel, NetChannelListener* listener) {
            channel.IsDirectory(Remote(path), directory, listener, true);
        });
        out << "type:        " << (directory ? "directory" : "file") << '\n';
        if (!directory) {
            long long size = 0;
            requests.Run([&](NetChannel& channel, NetChannelListener* listener) {
                channel.GetFileSize(Remote(path), size, listener, true);
            });
            out << "size:        " << size << " bytes\n";
        }
        Kavri::TimeStamp first, modified, third;
        const bool dated = Optional([&] {
            requests.Run([&](NetChannel& channel, NetChannelListener* listener) {
                channel.GetTimeStamp(Remote(path), first, modified, third, listener, true);
            });
        });
        out << "modified:    " << (dated ? TimeText(modified) : "unknown") << '\n';
        int mode = 0;
        // The result can be ignored: on failure `mode` keeps its 0, which the line below shows as
        // "unknown".
        Optional([&] { mode = ListedPermissions(requests, path); });
        char octal[8];
        std::snprintf(octal, sizeof octal, "%04o", mode);
        out << "permissions: " << (mode ? PermissionText(mode) + " (" + octal + ")" : std::string("unknown"))
            << '\n';
    };
}

Action Pwd(const Args& args) {
    // Called for its check alone: any operand or option is a usage error.
    Operands(args, 0, 0, "pwd");
    return [](const Invocation& invocation) {
        Kavri::URI directory;
        invocation.requests.Run([&](NetChannel& channel, NetChannelListener* listener) {
            channel.GetCWD(directory, listener, true);
        });
        invocation.out << Escaped(directory.GetPath()) << '\n';
    };
}

Action Props(const Args& args) {
    Operands(args, 0, 0, "props");
    return [](const Invocation& invocation) {
        KavriWirna::PropertyList properties;
        invocation.requests.Run([&](NetChannel& channel, NetChannelListener* listener) {
            channel.GetProperties(properties, listener, true);
        });
        std::string protocol;
        // Asked of the channel directly, not through the runner, and only after the properties
        // have arrived, so a failure there prints nothing.
        invocation.channel.GetProtocolName(protocol);
        invocation.out << "protocol: " << protocol << '\n';
        for (const auto& property : properties)
            invocation.out << Escaped(property.first) << '=' << Escaped(property.second) << '\n';
    };
}

}  // namespace

// Walks the words once and sorts them into options and operands, which may be mixed: "-l dir -a"
// is valid for ls. Flags are matched as whole words, so "-la" is refused. An option given twice
// keeps its last value.
CommandArgs SplitArgs(const Args& args, const std::string& command, const std::vector<std::string>& flags) {
    CommandArgs parsed;
    bool optionsEnded = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& word = args[i];
        // The length check makes "-" and the empty word operands before the first character is
        // looked at.
        if (optionsEnded || word.size() < 2 || word[0] != '-') {
            parsed.operands.push_back(word);
        } else if (word == "--") {
            optionsEnded = true;
        } else if (std::find(flags.begin(), flags.end(), word) != flags.end()) {
            // Indexing creates the key with an empty value, which is all that Has looks for.
            parsed.options[word];
        } else if (std::find(flags.begin(), flags.end(), word + "=") != flags.end()) {
            // The next word is the value whatever it looks like, even one that starts with "-":
            // "--mode 2 dir" stores "2" under "--mode" and leaves "dir" as an operand.
            if (++i == args.size()) throw UsageError(command + " " + word + " needs a value");
            parsed.options[word] = args[i];
        } else {
            throw UsageError(command + " has no option " + word);
        }
    }
    return parsed;
}

Kavri::URI Remote(const std::string& path) {
    Kavri::URI location;
    location.SetPath(path);
    return location;
}

const std::vector<Command>& AllCommands() {
    // Built on the first call and kept until the program ends, so the pointers that FindCommand
    // returns into it stay valid.
    static const std::vector<Command> commands = {
        {"ls", "[-l] [-a] [--mode 0|1|2] [DIR]", "list a directory (0 names, 1 LIST, 2 LIST -al)", true, Ls},
        {"get", "[-r [-L]] [-c] [--no-clobber] REMOTE... [LOCAL|-]",
         "get files, patterns, a tree (-r); - to stdout; -c goes on with a partial file", true, Get},
        {"put", "[-r [-L]] [-p] [-c] LOCAL... [REMOTE]",
         "upload files, a tree (-r), -p keeps times; - from stdin; -c goes on with a partial remote file", true, Put},
        {"mkdir", "[-p] DIR", "make a directory (-p: and missing parents)", true, Mkdir},
        {"rmdir", "DIR", "remove an empty directory", true, Rmdir},
        {"cat", "REMOTE", "write a remote file to the standard output", true, Cat},
        {"rm", "[-r] PATH", "remove a file, a tree (-r)", true, Rm},
        {"mirror", "[-R] [-n] [--delete] [-L] FROM [TO]", "copy what differs (-R: local to server)", true, Mirror},
        {"mv", "FROM TO", "rename a file or directory", true, Mv},
        {"chmod", "MODE PATH", "set permission bits, MODE in octal", true, Chmod},
        {"stat", "PATH", "show existence, type, size, time, permissions", true, Stat},
        {"pwd", "", "show the starting directory the server reports", true, Pwd},
        {"props", "", "show the protocol and every channel property", false, Props},
    };
    return commands;
}

const Command* FindCommand(const std::string& name) {
    // Names must match exactly; an abbreviation finds nothing.
    for (const Command& command : AllCommands())
        if (name == command.name) return &command;
    return nullptr;
}

}  // namespace wirnaftp
