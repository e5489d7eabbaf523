// The put command: its argument shapes turned into plans, the local tree walked.
#include <algorithm>
#include <filesystem>
#include <set>

#include "TransferPlan.h"
#include "Transfers.h"
#include "TreeWalks.h"

namespace wirnaftp {

namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

// A walk of a local tree into a plan of uploads. Links are skipped with one line each, or with followLinks
// followed, never into a directory already entered in this walk (by device and inode).
class LocalWalk {
public:
    LocalWalk(Batch& batch, Plan& plan, std::string root, bool followLinks)
        : batch_(batch), plan_(plan), root_(std::move(root)), followLinks_(followLinks) {}

    // Adds the tree as the remote directory `remote`.
    void Walk(const std::string& remote) {
        // The root counts as entered from the start, so a followed link back to it does not begin
        // the tree again.
        entered_.insert(LocalIdentity(root_));
        Directory("", remote, Step::kNone, 0);
    }

private:
    // Plans one directory and, by recursion, what it holds. `below` is the path under root_, empty
    // for the root itself; `within` is the index of the parent's step in the plan, which the
    // parallel runner uses to hold a step back until its directory is made.
    void Directory(const std::string& below, const std::string& remote, size_t within, int depth) {
        const LocalPath path{root_, below};
        // Checked before the directory's step is added, so a tree cut off here leaves no empty
        // remote directory at that level. The root has depth 0.
        if (depth > kMaxTreeDepth) return batch_.Fail(path.Shown(), "nested too deep, not copied");
        // Added ahead of its contents, so plan order makes a directory before anything goes into
        // it. For a root with a file and then a subdirectory, the steps are 0 for the root, 1 for
        // the file and 2 for the subdirectory, the latter two within 0.
        const size_t directory = plan_.Add({Step::Kind::MakeRemoteDirectory, remote, path, remote, within});
        std::vector<LocalEntry> entries;
        // When the listing fails, only this directory's contents are left out; the caller goes on
        // with its next entry.
        if (!batch_.Item(path.Shown(), [&] { entries = ListLocalDirectory(path.Shown(), path, followLinks_); })) return;
        for (const LocalEntry& entry : entries) {
            const LocalPath inner{root_, Joined(below, entry.name)};
            const std::string remotePath = Joined(remote, entry.name);
            // Asked before the type, so that links to files and to directories are both skipped
            // here.
            if (entry.link && !followLinks_) {
                batch_.Skip(inner.Shown(), "a link, not copied (put -r -L follows links)");
            } else if (entry.type == LocalEntry::Type::Directory) {
                // insert reports false for a device and inode already in the set, which ends
                // cycles such as a link to a parent directory.
                if (entered_.insert(entry.identity).second)
                    Directory(inner.below, remotePath, directory, depth + 1);
                else
                    batch_.Skip(inner.Shown(), "a link to a directory copied already, not copied again");
            } else if (entry.type == LocalEntry::Type::File) {
                Step upload{Step::Kind::Upload, remotePath, inner, inner.Shown(), directory};
                // The file is opened only after the walk, when the plan is carried out, so the
                // step itself has to carry the choice.
                upload.followLinks = followLinks_;
                plan_.Add(upload);
            } else {
                batch_.Fail(inner.Shown(), "not a regular file, not copied");
            }
        }
    }

    Batch& batch_;
    Plan& plan_;
    const std::string root_;
    const bool followLinks_;
    std::set<std::pair<dev_t, ino_t>> entered_;
};

// put -r LOCAL [REMOTE]: a tree, or the one file LOCAL names.
Action PutTree(const Args& operands, bool followLinks, bool keepTimes, bool continuing) {
    // The operands are checked here, before there is any invocation; the returned action does the
    // walking and copying. Put has made sure that operands[0] exists.
    if (operands.size() > 2) throw UsageError("put -r takes LOCAL [REMOTE]");
    const std::string local = operands[0];
    const std::string where = "put -r " + local;
    if (!fs::is_directory(local)) CheckReadableFile(where, local);
    const std::string remote = operands.size() > 1 ? operands[1] : OwnName(local);
    if (remote.empty()) throw UsageError("put -r " + local + ": name the remote directory");
    // Captured by copy, since the action runs after this function and its locals are gone.
    return [=](const Invocation& invocation) {
        Plan plan;
        plan.keepUploadTimes = keepTimes;
        plan.continuing = continuing;
        const bool tree = fs::is_directory(local);
        Batch batch(invocation, "put", !tree);
        if (tree)
            WalkLocalTree(batch, plan, local, remote, followLinks);
        else
            plan.Add(Step::Named(Step::Kind::Upload, remote, local, local));
        // The whole tree is walked before the first step is carried out.
        Carry(invocation, plan, batch);
    };
}

}  // namespace

// Each call has its own set of entered directories, so one walk does not affect what a later one
// copies.
void WalkLocalTree(Batch& batch, Plan& plan, const std::string& local, const std::string& remote, bool followLinks) {
    LocalWalk(batch, plan, local, followLinks).Walk(remote);
}

Action Put(const Args& args) {
    const CommandArgs parsed = SplitArgs(args, "put", {"-r", "-L", "-p", "-c"});
    const bool keepTimes = parsed.Has("-p");
    const Args& operands = parsed.operands;
    if (operands.empty()) throw UsageError("put needs a LOCAL file");
    const bool continuing = parsed.Has("-c");
    if (continuing && std::find(operands.begin(), operands.end(), "-") != operands.end())
        throw UsageError("put -c goes on with a local file, not the standard input");
    if (parsed.Has("-r")) return PutTree(operands, parsed.Has("-L"), keepTimes, continuing);
    if (parsed.Has("-L")) throw UsageError("put -L goes with -r");

    // put LOCAL REMOTE keeps its meaning; otherwise every operand goes into the current remote directory,
    // or into the last operand when it ends in "/".
    const bool renaming = operands.size() == 2 && !operands[1].empty() && operands[1].back() != '/';
    Args sources = operands;
    // Holds the full remote file name when renaming, otherwise the target directory, empty for the
    // current one.
    std::string directory;
    // "put a b" uploads a under the name b; "put a b/" and "put a c b/" upload into b/; "put a b
    // c" has three sources. A single operand stays a source even if it ends in "/".
    if (renaming || (operands.size() >= 2 && operands.back().back() == '/')) {
        directory = operands.back();
        sources.pop_back();
    }
    // Every source is checked before the action exists, so one bad name stops the command before
    // any file is sent.
    for (const std::string& source : sources) {
        CheckReadableFile("put " + source, source);
        // The standard input has no name of its own to upload under, so "put - dir/" is refused as
        // well.
        if (source == "-" && !renaming) throw UsageError("put - needs the REMOTE name: put - REMOTE");
    }
    return [=](const Invocation& invocation) {
        Plan plan;
        plan.keepUploadTimes = keepTimes;
        plan.continuing = continuing;
        for (const std::string& source : sources)
            plan.Add(Step::Named(Step::Kind::Upload, renaming ? directory : Joined(directory, OwnName(source)),
                                 source, source));
        Batch batch(invocation, "put", sources.size() == 1);
        Carry(invocation, plan, batch);
    };
}

}  // namespace wirnaftp
