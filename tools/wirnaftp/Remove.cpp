// The rm command: one remote file, or with -r a remote tree, removed depth first.
#include "RemoteFiles.h"
#include "TransferPlan.h"
#include "Transfers.h"

namespace wirnaftp {

namespace {

using KavriWirna::DirEntry;

// Adds the removal of the remote tree `directory` to `plan`: its entries first, then the directory itself.
// A link is removed as the link, never followed.
void WalkForRemoval(const Invocation& invocation, Batch& batch, const std::string& directory, int depth, Plan& plan) {
    if (depth > kMaxTreeDepth) return batch.Fail(directory, "nested too deep, not removed");
    const bool listed = batch.Item(directory, [&] {
        for (const DirEntry& entry : ListEverything(invocation, directory, batch)) {
            const std::string name = entry.uri.GetPath();
            const std::string path = Joined(directory, name);
            if (!IsPlainName(name))
                batch.Fail(path, "a name that is no plain file name, not removed");
            else if (entry.type == DirEntry::Directory)
                WalkForRemoval(invocation, batch, path, depth + 1, plan);
            else
                plan.Add({Step::Kind::RemoveRemoteFile, path, {}, path});
        }
    });
    if (listed) plan.Add({Step::Kind::RemoveRemoteDirectory, directory, {}, directory});
}

}  // namespace

Action Rm(const std::vector<std::string>& args) {
    const CommandArgs parsed = SplitArgs(args, "rm", {"-r"});
    if (parsed.operands.size() != 1) throw UsageError("rm takes [-r] PATH");
    const std::string path = parsed.operands[0];
    const bool tree = parsed.Has("-r");
    return [=](const Invocation& invocation) {
        invocation.where = "rm " + path;
        Plan plan;
        if (!tree || !RemoteIsDirectory(invocation, path)) {
            plan.Add({Step::Kind::RemoveRemoteFile, path, {}, path});
            Batch batch(invocation, "rm", true);
            return Carry(invocation, plan, batch);
        }
        Batch batch(invocation, "rm", false, "removed");
        WalkForRemoval(invocation, batch, path, 0, plan);
        Carry(invocation, plan, batch);
    };
}

}  // namespace wirnaftp
