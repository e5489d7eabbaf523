// What a get, put or rm command does, as a list of steps worked out from its arguments (and, for a tree, from
// the listings) before anything is written, and the runner that carries the steps out through a Batch.
// A step may depend on the directory step it lies in: when that one failed, the step is left out silently,
// its directory's failure line standing for it.
#pragma once

#include <cstddef>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "Batch.h"
#include "LocalFiles.h"

namespace wirnaftp {

// A hostile server can nest directories without end; no real tree is this deep.
constexpr int kMaxTreeDepth = 64;

struct Step {
    enum class Kind {
        MakeLocalDirectory,
        MakeRemoteDirectory,
        Download,
        Upload,
        RemoveRemoteFile,
        RemoveRemoteDirectory,
        RemoveLocalFile,
    };
    static constexpr size_t kNone = static_cast<size_t>(-1);

    Kind kind;
    std::string remote;  // the remote path
    LocalPath local;
    std::string shown;   // what the failure line names after the command
    size_t within = kNone;  // the index of the directory step this one lies in
    bool named = false;     // the local file is the user's own: a device or a pipe there is written as it is
    bool standardStream = false;  // the standard input of an upload, the standard output of a download
    bool followLinks = false;     // an upload's local path may pass through links (put -r -L)
    std::optional<std::time_t> remoteTime = std::nullopt;  // a download's server time where its listing gave it exactly
    long long remoteSize = -1;              // a download's size as its listing gave it, -1 unknown

    // A transfer of the file the user named ("-": the standard input or output); its failure line names
    // `shown`.
    static Step Named(Kind kind, const std::string& remote, const std::string& local, const std::string& shown);

    bool IsTransfer() const { return kind == Kind::Download || kind == Kind::Upload; }
    // A step the batch's summary counts: a file copied or removed.
    bool IsCounted() const { return IsTransfer() || IsFileRemoval(); }
    bool IsFileRemoval() const { return kind == Kind::RemoveRemoteFile || kind == Kind::RemoveLocalFile; }
};

struct Plan {
    std::vector<Step> steps;
    bool keepExisting = false;  // the downloads leave the local files that are there as they are (--no-clobber)
    bool keepUploadTimes = false;  // the uploads give the server the local files' times (put -p)
    bool continuing = false;       // get -c, put -c: each transfer goes on from where an earlier one stopped

    // Appends a step and returns its index.
    size_t Add(Step step);
};

// Carries out `plan` through `batch`, counting each file copied or removed; then batch.Finish(). A batch of
// several transfers goes over up to invocation.connections->Parallel() channels at once (ParallelRunner.h),
// any other plan in order on the invocation's channel.
void Carry(const Invocation& invocation, const Plan& plan, Batch& batch);

// What a progress bar names for `step`, the transfer numbered `index` of `count`.
TransferLabel LabelOf(const Step& step, size_t index, size_t count);

// Carries out `step` on `on`'s channel through `batch` (a file there already is left, with --no-clobber, and
// said), counting it when it succeeds; returns false when it failed, so that the steps within it are left out.
bool CarryStep(const Invocation& on, const Plan& plan, const Step& step, const TransferLabel& label, Batch& batch);

// Carries out one step of `plan` on `invocation`'s channel, `label` naming a transfer on its progress bar;
// throws its failure. The one way a step is done, whatever order or channel a runner gives it.
void CarryOut(const Invocation& invocation, const Plan& plan, const Step& step, const TransferLabel& label);

}  // namespace wirnaftp
