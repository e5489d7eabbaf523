// The get command: its argument shapes turned into plans, the remote tree walked by its listings.
#include <fnmatch.h>

#include <algorithm>
#include <filesystem>

#include "RemoteFiles.h"
#include "TransferPlan.h"
#include "Transfers.h"

namespace wirnaftp {

namespace {

namespace fs = std::filesystem;
using KavriWirna::DirEntry;
using KavriWirna::NetChannel;
using KavriWirna::NetChannelListener;
using Args = std::vector<std::string>;

bool IsPattern(const std::string& path) { return RemoteName(path).find_first_of("*?[") != std::string::npos; }

// Adds the remote tree `remote` to `plan` as the local directory `local` below the plan's local root.
void WalkRemote(const Invocation& invocation, Batch& batch, const std::string& remote, const LocalPath& local,
                size_t within, int depth, Plan& plan) {
    if (depth > kMaxTreeDepth) return batch.Fail(remote, "nested too deep, not copied");
    const size_t directory = plan.Add({Step::Kind::MakeLocalDirectory, remote, local, remote, within});
    batch.Item(remote, [&] {
        for (const DirEntry& entry : ListEverything(invocation, remote)) {
            const std::string name = entry.uri.GetPath();
            const std::string path = Joined(remote, name);
            if (!IsPlainName(name)) {
                batch.Fail(path, "a name that is no plain file name, not copied");
                continue;
            }
            const LocalPath below{local.root, Joined(local.below, name)};
            if (entry.type == DirEntry::Directory)
                WalkRemote(invocation, batch, path, below, directory, depth + 1, plan);
            else if (entry.DenotesDirectory())
                batch.Skip(path, "a link to a directory, not followed");
            else
                plan.Add({Step::Kind::Download, path, below, path, directory});
        }
    });
}

// get -r REMOTE [LOCAL]: a tree, or the one file REMOTE names.
Action GetTree(const Args& operands, bool keepExisting) {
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
        if (!RemoteIsDirectory(invocation, remote)) {
            plan.Add(Step::Named(Step::Kind::Download, remote,
                                 fs::is_directory(local) ? Joined(local, RemoteName(remote)) : local, remote));
            Batch batch(invocation, "get", true);
            return Carry(invocation, plan, batch);
        }
        Batch batch(invocation, "get");
        WalkRemote(invocation, batch, remote, {local, ""}, Step::kNone, 0, plan);
        Carry(invocation, plan, batch);
    };
}

// get REMOTE [LOCAL|-]: into LOCAL when it is a directory.
Action GetFile(const Args& operands, bool keepExisting) {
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
        plan.Add(Step::Named(Step::Kind::Download, remote, local, remote));
        Batch batch(invocation, "get", true);
        Carry(invocation, plan, batch);
    };
}

// get REMOTE... [DIR]: names and patterns, into the last operand when it is a local directory or ends in "/"
// (and then must be one), else here.
Action GetSeveral(const Args& operands, bool keepExisting) {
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
                for (const DirEntry& entry : ListEverything(invocation, directory)) {
                    const std::string name = entry.uri.GetPath();
                    if (!IsPlainName(name) || fnmatch(namePattern.c_str(), name.c_str(), FNM_PERIOD) != 0) continue;
                    ++matches;
                    const std::string path = Joined(directory, name);
                    if (entry.DenotesDirectory())
                        batch.Fail(path, "is a directory, not copied (use get -r)");
                    else
                        plan.Add({Step::Kind::Download, path, {destination, name}, path});
                }
                if (matches == 0) batch.Fail(source, "no remote name matches");
            });
        }
        Carry(invocation, plan, batch);
    };
}

}  // namespace

Action Get(const Args& args) {
    const CommandArgs parsed = SplitArgs(args, "get", {"-r", "--no-clobber"});
    const Args& operands = parsed.operands;
    if (operands.empty()) throw UsageError("get needs a REMOTE path");
    const bool keepExisting = parsed.Has("--no-clobber");
    if (parsed.Has("-r")) return GetTree(operands, keepExisting);
    if (operands.size() <= 2 && std::none_of(operands.begin(), operands.end(), IsPattern))
        return GetFile(operands, keepExisting);
    return GetSeveral(operands, keepExisting);
}

}  // namespace wirnaftp
