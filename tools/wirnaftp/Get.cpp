// The get command: its argument shapes turned into plans, the remote tree walked by its listings.
#include <fnmatch.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "KeptTimes.h"
#include "RemoteFiles.h"
#include "TransferPlan.h"
#include "Transfers.h"
#include "TreeWalks.h"

namespace wirnaftp {

namespace {

namespace fs = std::filesystem;
using KavriWirna::DirEntry;
using KavriWirna::NetChannel;
using KavriWirna::NetChannelListener;
using Args = std::vector<std::string>;

bool IsPattern(const std::string& path) { return RemoteName(path).find_first_of("*?[") != std::string::npos; }

// A walk of a remote tree into a plan of downloads. A link to a directory is skipped with one line, or with
// followLinks followed, never into a directory already entered in this walk: directories are known by the
// path the server reports after entering them (a link's target, on a server that reports where a link leads),
// and on a server that reports the link's own path the depth limit ends a loop.
class RemoteWalk {
public:
    RemoteWalk(const Invocation& invocation, Batch& batch, Plan& plan, bool followLinks)
        : invocation_(invocation), batch_(batch), plan_(plan), followLinks_(followLinks) {}

    // Adds the tree `remote` as the local directory `local`.
    void Walk(const std::string& remote, const std::string& local) {
        std::string reported = remote;
        if (followLinks_) {
            start_ = CurrentDirectory();
            reported = Entered(remote);
            entered_.insert(reported);
        }
        Directory(remote, reported, {local, ""}, Step::kNone, 0);
    }

private:
    void Directory(const std::string& remote, const std::string& reported, const LocalPath& local, size_t within,
                   int depth) {
        if (depth > kMaxTreeDepth) return batch_.Fail(remote, "nested too deep, not copied");
        const size_t directory = plan_.Add({Step::Kind::MakeLocalDirectory, remote, local, remote, within});
        batch_.Item(remote, [&] {
            for (const DirEntry& entry : ListEverything(invocation_, remote, batch_)) {
                const std::string name = entry.uri.GetPath();
                const std::string path = Joined(remote, name);
                if (!IsPlainName(name)) {
                    batch_.Fail(path, "a name that is no plain file name, not copied");
                    continue;
                }
                const LocalPath below{local.root, Joined(local.below, name)};
                if (entry.type == DirEntry::Directory) {
                    const std::string inner = Joined(reported, name);
                    if (!followLinks_ || entered_.insert(inner).second)
                        Directory(path, inner, below, directory, depth + 1);
                    else
                        batch_.Skip(path, "a directory copied already through a link, not copied again");
                } else if (entry.DenotesDirectory()) {
                    FollowedLink(path, below, directory, depth);
                } else {
                    Step download{Step::Kind::Download, path, below, path, directory};
                    download.remoteTime = ExactTime(entry);
                    // A plain listing gives a link's own size, not its file's.
                    download.remoteSize = entry.type == DirEntry::File ? entry.size : -1;
                    plan_.Add(download);
                }
            }
        });
    }

    void FollowedLink(const std::string& path, const LocalPath& local, size_t within, int depth) {
        if (!followLinks_) return batch_.Skip(path, "a link to a directory, not followed (get -r -L follows links)");
        std::string target;
        if (!batch_.Item(path, [&] { target = Entered(path); })) return;
        if (!entered_.insert(target).second)
            return batch_.Skip(path, "a link to a directory copied already, not copied again");
        Directory(path, target, local, within, depth + 1);
    }

    std::string CurrentDirectory() const {
        Kavri::URI directory;
        invocation_.requests.Run([&](NetChannel& channel, NetChannelListener* listener) {
            channel.GetCWD(directory, listener, true);
        });
        std::string path = directory.GetPath();
        if (path.size() > 1 && path.back() == '/') path.pop_back();
        return path;
    }
    // The directory the server reports after entering `path`; the current directory is put back after.
    std::string Entered(const std::string& path) const {
        const auto enter = [&](const std::string& directory) {
            invocation_.requests.Run([&](NetChannel& channel, NetChannelListener* listener) {
                channel.ChDir(Remote(directory), listener, true);
            });
        };
        enter(path);
        const std::string reported = CurrentDirectory();
        enter(start_);
        return reported;
    }

    const Invocation& invocation_;
    Batch& batch_;
    Plan& plan_;
    const bool followLinks_;
    std::string start_;             // the current directory when the walk began
    std::set<std::string> entered_;  // with followLinks, the reported paths of the directories entered
};

// get -r REMOTE [LOCAL]: a tree, or the one file REMOTE names.
Action GetTree(const Args& operands, bool keepExisting, bool continuing, bool followLinks) {
    if (operands.size() > 2 || std::any_of(operands.begin(), operands.end(), IsPattern))
        throw UsageError("get -r takes REMOTE [LOCAL]");
    const std::string remote = operands[0];
    const std::string local = operands.size() > 1 ? operands[1] : RemoteName(remote);
    if (local.empty() || local == "." || local == "..") throw UsageError("get -r " + remote + ": name the local directory");
    const std::string where = "get -r " + remote;
    if (fs::exists(local) && !fs::is_directory(local)) throw PathError(where, "cannot write into " + local + ": not a directory");
    CheckWritableDirectory(where, fs::is_directory(local) ? local : fs::path(local).parent_path().string());
    return [=](const Invocation& invocation) {
        invocation.where = where;
        Plan plan;
        plan.keepExisting = keepExisting;
        plan.continuing = continuing;
        if (!RemoteIsDirectory(invocation, remote)) {
            plan.Add(Step::Named(Step::Kind::Download, remote,
                                 fs::is_directory(local) ? Joined(local, RemoteName(remote)) : local, remote));
            Batch batch(invocation, "get", true);
            return Carry(invocation, plan, batch);
        }
        Batch batch(invocation, "get");
        WalkRemoteTree(invocation, batch, plan, remote, local, followLinks);
        Carry(invocation, plan, batch);
    };
}

// get REMOTE [LOCAL|-]: into LOCAL when it is a directory.
Action GetFile(const Args& operands, bool keepExisting, bool continuing) {
    const std::string remote = operands[0];
    const std::string where = "get " + remote;
    const std::string name = RemoteName(remote);
    if (name.empty() || name == "." || name == "..") throw PathError(where, "is a directory (use get -r)");
    std::string local = operands.size() > 1 ? operands[1] : name;
    if (local != "-" && fs::is_directory(local)) local = Joined(local, name);
    CheckWritableFile(where, local);
    return [=](const Invocation& invocation) {
        Plan plan;
        plan.keepExisting = keepExisting;
        plan.continuing = continuing;
        plan.Add(Step::Named(Step::Kind::Download, remote, local, remote));
        Batch batch(invocation, "get", true);
        Carry(invocation, plan, batch);
    };
}

// get REMOTE... [DIR]: names and patterns, into the last operand when it is a local directory or ends in "/"
// (and then must be one), else here.
Action GetSeveral(const Args& operands, bool keepExisting, bool continuing) {
    Args sources = operands;
    std::string destination = ".";
    const std::string& last = operands.back();
    if (operands.size() >= 2 && (fs::is_directory(last) || last.back() == '/')) {
        destination = operands.back();
        sources.pop_back();
    }
    CheckWritableDirectory("get " + sources.front(), destination);
    return [=](const Invocation& invocation) {
        Batch batch(invocation, "get");
        Plan plan;
        plan.keepExisting = keepExisting;
        plan.continuing = continuing;
        for (const std::string& source : sources) {
            if (!IsPattern(source)) {
                plan.Add({Step::Kind::Download, source, {destination, RemoteName(source)}, source});
                continue;
            }
            Kavri::URI parent = Remote(source);
            const std::string namePattern = parent.RemoveLastPathComponent();
            const std::string directory = parent.GetPath();
            size_t matches = 0;
            batch.Item(source, [&] {
                for (const DirEntry& entry : ListEverything(invocation, directory, batch)) {
                    const std::string name = entry.uri.GetPath();
                    if (!IsPlainName(name) || fnmatch(namePattern.c_str(), name.c_str(), FNM_PERIOD) != 0) continue;
                    ++matches;
                    const std::string path = Joined(directory, name);
                    if (entry.DenotesDirectory())
                        batch.Fail(path, "is a directory, not copied (use get -r)");
                    else {
                        Step download{Step::Kind::Download, path, {destination, name}, path};
                        download.remoteTime = ExactTime(entry);
                        plan.Add(download);
                    }
                }
                if (matches == 0) batch.Fail(source, "no remote name matches");
            });
        }
        Carry(invocation, plan, batch);
    };
}

}  // namespace

void WalkRemoteTree(const Invocation& invocation, Batch& batch, Plan& plan, const std::string& remote,
                    const std::string& local, bool followLinks) {
    RemoteWalk(invocation, batch, plan, followLinks).Walk(remote, local);
}

Action Get(const Args& args) {
    const CommandArgs parsed = SplitArgs(args, "get", {"-r", "-L", "-c", "--no-clobber"});
    const Args& operands = parsed.operands;
    if (operands.empty()) throw UsageError("get needs a REMOTE path");
    const bool keepExisting = parsed.Has("--no-clobber");
    const bool continuing = parsed.Has("-c");
    if (continuing && operands.size() >= 2 && operands.back() == "-")
        throw UsageError("get -c goes on with a local file, not the standard output");
    if (parsed.Has("-r")) return GetTree(operands, keepExisting, continuing, parsed.Has("-L"));
    if (parsed.Has("-L")) throw UsageError("get -L goes with -r");
    if (operands.size() <= 2 && std::none_of(operands.begin(), operands.end(), IsPattern))
        return GetFile(operands, keepExisting, continuing);
    return GetSeveral(operands, keepExisting, continuing);
}

}  // namespace wirnaftp
