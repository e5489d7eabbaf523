#include "Commands.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <ostream>

namespace wirnaftp {

namespace {

namespace fs = std::filesystem;
using KavriWirna::DirEntry;
using KavriWirna::NetChannel;
using KavriWirna::NetChannelListener;
using KavriWirna::WirnaException;
using Args = std::vector<std::string>;

void ExpectArguments(const Args& args, size_t least, size_t most, const char* command) {
    if (args.size() < least || args.size() > most)
        throw UsageError(std::string("wrong number of arguments for ") + command);
}

// A remote path as a bare location: relative ones resolve against the URL's starting directory. Set as
// a path, never parsed, so that "#", "?" and "%" in names stay part of the name.
Kavri::URI Remote(const std::string& path) {
    Kavri::URI location;
    location.SetPath(path);
    return location;
}

std::string RemoteName(const std::string& path) { return Remote(path).GetLastPathComponent(); }

std::runtime_error LocalError(const std::string& what, const std::string& path) {
    return std::runtime_error(what + " " + path + ": " + std::strerror(errno));
}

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

std::string TimeText(const Kavri::TimeStamp& time) {
    if (time.ToInt64() == 0) return "unknown";
    const std::time_t seconds = static_cast<std::time_t>(time.ToTime_t());
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &utc);
    return text;
}

// The result of a query that a command can do without: its failure is shown as "unknown", except a cancel.
template <class Query>
bool Optional(Query query) {
    try {
        query();
        return true;
    } catch (const WirnaException& failure) {
        if (failure.code == KavriWirna::Error::Cancelled) throw;
        return false;
    }
}

Action Ls(const Args& args) {
    bool longFormat = false;
    int mode = 1;
    std::string directory = ".";
    bool directoryGiven = false;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "-l") {
            longFormat = true;
        } else if (args[i] == "--mode" && i + 1 < args.size() && args[i + 1].size() == 1 &&
                   args[i + 1][0] >= '0' && args[i + 1][0] <= '2') {
            mode = args[++i][0] - '0';
        } else if (args[i][0] != '-' && !directoryGiven) {
            directory = args[i];
            directoryGiven = true;
        } else {
            throw UsageError("ls takes [-l] [--mode 0|1|2] [DIR], not '" + args[i] + "'");
        }
    }
    return [=](const Invocation& invocation) {
        std::vector<DirEntry> entries;
        invocation.requests.Run([&](NetChannel& channel, NetChannelListener* listener) {
            channel.GetDirListing(Remote(directory), entries, mode, listener, true);
        });
        std::sort(entries.begin(), entries.end(),
                  [](const DirEntry& a, const DirEntry& b) { return a.uri.GetPath() < b.uri.GetPath(); });
        for (const DirEntry& entry : entries) {
            const std::string name = entry.uri.GetPath() + (entry.DenotesDirectory() ? "/" : "");
            if (!longFormat) {
                invocation.out << name << '\n';
                continue;
            }
            char size[24];
            std::snprintf(size, sizeof size, "%12lld", entry.size);
            invocation.out << TypeLetter(entry) << PermissionText(entry.permissions) << ' ' << size << "  "
                           << TimeText(entry.modTime) << "  " << name << '\n';
        }
    };
}

Action Get(const Args& args) {
    ExpectArguments(args, 1, 2, "get");
    const std::string remote = args[0];
    const std::string local = args.size() > 1 ? args[1] : RemoteName(remote);
    if (local.empty()) throw UsageError("get " + remote + ": name the local file");
    return [=](const Invocation& invocation) {
        const auto download = [&](std::ostream& sink) {
            invocation.requests.Run(
                [&](NetChannel& channel, NetChannelListener* listener) {
                    channel.GetData(Remote(remote), sink, listener, true);
                },
                RequestRunner::Kind::Transfer);
        };
        if (local == "-") {
            download(std::cout);
            if (!std::cout.flush()) throw std::runtime_error("cannot write the standard output");
            return;
        }
        std::string target = local;
        if (fs::is_directory(target)) target = (fs::path(target) / RemoteName(remote)).string();
        // A device or a pipe is written as it is; a regular file is written beside the target and renamed
        // once complete, so a failed download leaves no partial file and keeps a file that was there before.
        const fs::file_status status = fs::status(target);
        const bool direct = fs::exists(status) && !fs::is_regular_file(status);
        const std::string written = direct ? target : target + ".wirnaftp-part";
        std::ofstream file(written, std::ios::binary | std::ios::trunc);
        if (!file) throw LocalError("cannot write", written);
        try {
            download(file);
            file.close();
            if (!file) throw LocalError("cannot write", written);
        } catch (...) {
            if (!direct) std::remove(written.c_str());
            throw;
        }
        if (!direct && std::rename(written.c_str(), target.c_str()) != 0) {
            const std::runtime_error failure = LocalError("cannot write", target);
            std::remove(written.c_str());
            throw failure;
        }
    };
}

Action Put(const Args& args) {
    ExpectArguments(args, 1, 2, "put");
    const std::string local = args[0];
    const std::string localName = fs::path(local).filename().string();
    std::string remote = args.size() > 1 ? args[1] : localName;
    if (remote.empty() || remote.back() == '/') remote += localName;
    return [=](const Invocation& invocation) {
        if (fs::is_directory(local)) throw std::runtime_error("cannot upload " + local + ": it is a directory");
        std::ifstream file(local, std::ios::binary);
        if (!file) throw LocalError("cannot read", local);
        invocation.requests.Run(
            [&](NetChannel& channel, NetChannelListener* listener) {
                channel.PutData(file, Remote(remote), false, listener, true);
            },
            RequestRunner::Kind::Transfer);
    };
}

// A command that runs one channel operation on its one path argument.
template <void (NetChannel::*operation)(const Kavri::URI&, NetChannelListener*, bool)>
Action OnePath(const Args& args, const char* command) {
    ExpectArguments(args, 1, 1, command);
    const std::string path = args[0];
    return [=](const Invocation& invocation) {
        invocation.requests.Run([&](NetChannel& channel, NetChannelListener* listener) {
            (channel.*operation)(Remote(path), listener, true);
        });
    };
}

Action Mkdir(const Args& args) { return OnePath<&NetChannel::MkDir>(args, "mkdir"); }
Action Rmdir(const Args& args) { return OnePath<&NetChannel::RemoveDir>(args, "rmdir"); }
Action Rm(const Args& args) { return OnePath<&NetChannel::RemoveFile>(args, "rm"); }

Action Mv(const Args& args) {
    ExpectArguments(args, 2, 2, "mv");
    const std::string from = args[0], to = args[1];
    return [=](const Invocation& invocation) {
        invocation.requests.Run([&](NetChannel& channel, NetChannelListener* listener) {
            channel.Rename(Remote(from), Remote(to), listener, true);
        });
    };
}

Action Chmod(const Args& args) {
    ExpectArguments(args, 2, 2, "chmod");
    const std::string& text = args[0];
    if (text.empty() || text.size() > 4 || text.find_first_not_of("01234567") != std::string::npos)
        throw UsageError("chmod takes an octal MODE such as 644, not '" + text + "'");
    const int mode = std::stoi(text, nullptr, 8);
    const std::string path = args[1];
    return [=](const Invocation& invocation) {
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
    const std::string parentPath = parent.GetPath().empty() ? "." : parent.GetPath();
    std::vector<DirEntry> entries;
    requests.Run([&](NetChannel& channel, NetChannelListener* listener) {
        channel.GetDirListing(Remote(parentPath), entries, 1, listener, true);
    });
    for (const DirEntry& entry : entries)
        if (entry.uri.GetLastPathComponent() == name) return entry.permissions;
    return 0;
}

Action Stat(const Args& args) {
    ExpectArguments(args, 1, 1, "stat");
    const std::string path = args[0];
    return [=](const Invocation& invocation) {
        RequestRunner& requests = invocation.requests;
        std::ostream& out = invocation.out;
        bool exists = false;
        requests.Run([&](NetChannel& channel, NetChannelListener* listener) {
            channel.FileNameExists(Remote(path), exists, listener, true);
        });
        out << "path:        " << path << "\nexists:      " << (exists ? "yes" : "no") << '\n';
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
        Optional([&] { mode = ListedPermissions(requests, path); });
        char octal[8];
        std::snprintf(octal, sizeof octal, "%04o", mode);
        out << "permissions: " << (mode ? PermissionText(mode) + " (" + octal + ")" : std::string("unknown"))
            << '\n';
    };
}

Action Pwd(const Args& args) {
    ExpectArguments(args, 0, 0, "pwd");
    return [](const Invocation& invocation) {
        Kavri::URI directory;
        invocation.requests.Run([&](NetChannel& channel, NetChannelListener* listener) {
            channel.GetCWD(directory, listener, true);
        });
        invocation.out << directory.GetPath() << '\n';
    };
}

Action Props(const Args& args) {
    ExpectArguments(args, 0, 0, "props");
    return [](const Invocation& invocation) {
        KavriWirna::PropertyList properties;
        invocation.requests.Run([&](NetChannel& channel, NetChannelListener* listener) {
            channel.GetProperties(properties, listener, true);
        });
        std::string protocol;
        invocation.channel.GetProtocolName(protocol);
        invocation.out << "protocol: " << protocol << '\n';
        for (const auto& property : properties) invocation.out << property.first << '=' << property.second << '\n';
    };
}

}  // namespace

const std::vector<Command>& AllCommands() {
    static const std::vector<Command> commands = {
        {"ls", "[-l] [--mode 0|1|2] [DIR]", "list a directory (0 names, 1 LIST, 2 LIST -al)", true, Ls},
        {"get", "REMOTE [LOCAL|-]", "download a file; - writes it to stdout", true, Get},
        {"put", "LOCAL [REMOTE]", "upload a file", true, Put},
        {"mkdir", "DIR", "make a directory", true, Mkdir},
        {"rmdir", "DIR", "remove an empty directory", true, Rmdir},
        {"rm", "FILE", "remove a file", true, Rm},
        {"mv", "FROM TO", "rename a file or directory", true, Mv},
        {"chmod", "MODE PATH", "set permission bits, MODE in octal", true, Chmod},
        {"stat", "PATH", "show existence, type, size, time, permissions", true, Stat},
        {"pwd", "", "show the starting directory the server reports", true, Pwd},
        {"props", "", "show the protocol and every channel property", false, Props},
    };
    return commands;
}

const Command* FindCommand(const std::string& name) {
    for (const Command& command : AllCommands())
        if (name == command.name) return &command;
    return nullptr;
}

}  // namespace wirnaftp
