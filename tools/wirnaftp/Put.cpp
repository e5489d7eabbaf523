// The put command: its argument shapes turned into plans, the local tree walked.
#include <filesystem>
#include <map>

#include "TransferPlan.h"
#include "Transfers.h"

namespace wirnaftp {

namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

// Adds the local tree `local` to `plan` as the remote directory `remote`.
void WalkLocal(Batch& batch, const std::string& local, const std::string& remote, Plan& plan) {
    std::map<std::string, size_t> directories;  // the step making each directory, by its path below `local`
    directories[""] = plan.Add({Step::Kind::MakeRemoteDirectory, remote, {local, ""}, remote});
    std::error_code error;
    fs::recursive_directory_iterator walk(local, fs::directory_options::skip_permission_denied, error);
    if (error) batch.Fail(local, "cannot read the directory: " + error.message());
    for (; !error && walk != fs::recursive_directory_iterator(); walk.increment(error)) {
        const std::string below = walk->path().lexically_relative(local).generic_string();
        const std::string parent = fs::path(below).parent_path().generic_string();
        const std::string remotePath = Joined(remote, below);
        const size_t within = directories.count(parent) ? directories[parent] : Step::kNone;
        if (walk.depth() >= kMaxTreeDepth) {
            walk.disable_recursion_pending();
            batch.Fail(walk->path().string(), "nested too deep, not copied");
        } else if (walk->is_directory() && !walk->is_symlink()) {
            directories[below] = plan.Add({Step::Kind::MakeRemoteDirectory, remotePath, {local, below}, remotePath, within});
        } else if (walk->is_regular_file()) {
            plan.Add({Step::Kind::Upload, remotePath, {local, below}, walk->path().string(), within});
        } else {
            batch.Fail(walk->path().string(), "not a regular file, not copied");
        }
    }
    if (error) batch.Fail(local, "cannot read the directory: " + error.message());
}

// put -r LOCAL [REMOTE]: a tree, or the one file LOCAL names.
Action PutTree(const Args& operands) {
    if (operands.size() > 2) throw UsageError("put -r takes LOCAL [REMOTE]");
    const std::string local = operands[0];
    const std::string where = "put -r " + local;
    if (!fs::is_directory(local)) CheckReadableFile(where, local);
    const std::string remote = operands.size() > 1 ? operands[1] : OwnName(local);
    if (remote.empty()) throw UsageError("put -r " + local + ": name the remote directory");
    return [=](const Invocation& invocation) {
        Plan plan;
        const bool tree = fs::is_directory(local);
        Batch batch(invocation, "put", !tree);
        if (tree)
            WalkLocal(batch, local, remote, plan);
        else
            plan.Add(Step::Named(Step::Kind::Upload, remote, local, local));
        Carry(invocation, plan, batch);
    };
}

}  // namespace

Action Put(const Args& args) {
    const CommandArgs parsed = SplitArgs(args, "put", {"-r"});
    const Args& operands = parsed.operands;
    if (operands.empty()) throw UsageError("put needs a LOCAL file");
    if (parsed.Has("-r")) return PutTree(operands);

    // put LOCAL REMOTE keeps its meaning; otherwise every operand goes into the current remote directory,
    // or into the last operand when it ends in "/".
    const bool renaming = operands.size() == 2 && !operands[1].empty() && operands[1].back() != '/';
    Args sources = operands;
    std::string directory;
    if (renaming || (operands.size() >= 2 && operands.back().back() == '/')) {
        directory = operands.back();
        sources.pop_back();
    }
    for (const std::string& source : sources) {
        CheckReadableFile("put " + source, source);
        if (source == "-" && !renaming) throw UsageError("put - needs the REMOTE name: put - REMOTE");
    }
    return [=](const Invocation& invocation) {
        Plan plan;
        for (const std::string& source : sources)
            plan.Add(Step::Named(Step::Kind::Upload, renaming ? directory : Joined(directory, OwnName(source)),
                                 source, source));
        Batch batch(invocation, "put", sources.size() == 1);
        Carry(invocation, plan, batch);
    };
}

}  // namespace wirnaftp
