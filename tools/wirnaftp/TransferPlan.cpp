/*
 * Carries out a plan's steps: transfers, directory creation and removals, either in order on one
 * channel or through the parallel runner. Carry walks the steps and hands each to CarryStep, which
 * wraps CarryOut in a batch item so that a thrown failure becomes a false result and the following
 * steps can still run. CarryOut picks the action by the step's kind. Downloads and uploads go
 * through RunWithRetries, which tells each attempt whether to go on from what an earlier one left.
 * Requests to the server go through invocation.requests, and a failure leaves these functions as
 * an exception.
 */
#include "TransferPlan.h"

#include "Connections.h"
#include "ParallelRunner.h"

#include <filesystem>
#include <iostream>
#include <memory>
#include <streambuf>

#include "KeptTimes.h"
#include "Retries.h"

namespace wirnaftp {

namespace {

using KavriWirna::NetChannel;
using KavriWirna::NetChannelListener;
using KavriWirna::WirnaException;

// The standard input as the channel reads it, each read counted: the channel cannot know its size.
class CountedInput : public std::streambuf {
public:
    // Holds references only, so the source buffer and the request runner must outlive this object.
    CountedInput(std::streambuf& source, RequestRunner& requests) : source_(source), requests_(requests) {}

private:
    // Called when the buffered bytes are used up. The count grows by whole blocks as they are
    // taken from the source, ahead of the channel consuming them.
    int_type underflow() override {
        const std::streamsize read = source_.sgetn(buffer_, sizeof buffer_);
        // A short block is still handed on; only an empty one ends the input.
        if (read <= 0) return traits_type::eof();
        requests_.CountRead(static_cast<size_t>(read));
        setg(buffer_, buffer_, buffer_ + read);
        // to_int_type keeps a data byte of 0xff distinct from eof. The byte stays unread in the
        // buffer, as underflow requires.
        return traits_type::to_int_type(buffer_[0]);
    }

    std::streambuf& source_;
    RequestRunner& requests_;
    char buffer_[64 * 1024];
};

// The server's time is passed on as a function, so ServerTime is called only if that time is
// wanted and the listing gave none. A listed time of 0 still counts as given, because the optional
// is tested, not its value.
void Download(const Invocation& invocation, const Step& step, const Plan& plan, const TransferLabel& label) {
    const auto download = [&](std::ostream& sink) {
        invocation.requests.Run(
            [&](NetChannel& channel, NetChannelListener* listener) {
                channel.GetData(Remote(step.remote), sink, listener, true);
            },
            RequestRunner::Kind::Transfer, label);
    };
    // The file gets the server's time: the listing's where it was exact, else MDTM's.
    const auto serverTime = [&] { return step.remoteTime ? step.remoteTime : ServerTime(invocation, step.remote); };
    RunWithRetries(invocation, !step.standardStream, plan.continuing, [&](bool continuing) {
        if (!step.standardStream)
            return WriteLocalFile(invocation.where, step.local, step.named, plan.keepExisting, continuing, download,
                                  serverTime);
        download(std::cout);
        // Bytes may still sit in the stream's buffer after the request has succeeded. The flush
        // brings a late write error to light, and an error from earlier in the download shows here
        // too, since the stream stays failed.
        if (!std::cout.flush()) throw PathError(invocation.where, "cannot write the standard output");
    });
}

// The size of the remote file an upload goes on with; 0 when there is none.
long long StoredSize(const Invocation& invocation, const std::string& remote) {
    long long size = 0;
    try {
        invocation.requests.Run([&](NetChannel& channel, NetChannelListener* listener) {
            channel.GetFileSize(Remote(remote), size, listener, true);
        });
    } catch (const WirnaException& failure) {
        // Only a missing file means starting at 0. Any other failure must pass, or an upload would
        // restart from the beginning over a file whose size is merely unknown.
        if (failure.code != KavriWirna::Error::NotFound) throw;
        size = 0;
    }
    return size;
}

// Stands `source` where the remote file ends; PathError where it cannot.
void SeekToStored(const Invocation& invocation, const Step& step, std::istream& source) {
    // With 300 bytes stored and a local file of 1000, the source is left at offset 300 with 700 to
    // send. Equal sizes leave nothing to send, and a stored size above the local one is refused.
    const long long stored = StoredSize(invocation, step.remote);
    source.seekg(0, std::ios::end);
    const long long size = static_cast<long long>(source.tellg());
    // tellg gives -1 after a failed seek. Standard input always ends here, since CountedInput does
    // not implement seeking.
    if (size < 0) throw PathError(invocation.where, "cannot go on with " + step.local.Shown() + ": not seekable");
    if (stored > size)
        throw PathError(invocation.where, "the remote file is longer than " + step.local.Shown() +
                                              ": nothing to go on with");
    source.seekg(stored);
}

// One attempt of an upload, from where the remote file ends when `continuing`.
void Store(const Invocation& invocation, const Step& step, bool keepTime, bool continuing,
           const TransferLabel& label) {
    // Built even when a file is sent; it reads nothing from std::cin until the channel asks it to.
    // A file is opened anew on each attempt, so its position never carries over from a failed one.
    CountedInput counted(*std::cin.rdbuf(), invocation.requests);
    std::istream standardInput(&counted);
    std::unique_ptr<std::istream> file;
    std::time_t modified = 0;
    if (!step.standardStream)
        file = ReadLocalFile(invocation.where, step.local, step.named, step.followLinks, &modified);
    std::istream& source = file ? *file : standardInput;
    if (continuing) SeekToStored(invocation, step, source);
    const auto upload = [&] {
        invocation.requests.Run(
            [&](NetChannel& channel, NetChannelListener* listener) {
                channel.PutData(source, Remote(step.remote), false, listener, true);
            },
            RequestRunner::Kind::Transfer, label);
    };
    try {
        // Standard input has no modification time to pass on, hence the test for a file.
        if (keepTime && file)
            UploadWithTime(invocation, modified, upload);
        else
            upload();
    } catch (WirnaException& failure) {
        // The local file is open and good: what is missing is the remote directory.
        if (failure.code != KavriWirna::Error::NotFound || !failure.message.empty()) throw;
        // For "a/b/c.txt" the message names "a/b". A lone "/" is kept, and an empty path is shown
        // as ".".
        Kavri::URI parent = Remote(step.remote);
        parent.RemoveLastPathComponent();
        std::string directory = parent.GetPath();
        if (directory.size() > 1 && directory.back() == '/') directory.pop_back();
        failure.message = "the remote directory " + (directory.empty() ? "." : directory) + " is not there";
        // The exception was caught by non-const reference, so the rethrown object carries the new
        // message.
        throw;
    }
}

void Upload(const Invocation& invocation, const Step& step, const Plan& plan, const TransferLabel& label) {
    RunWithRetries(invocation, !step.standardStream, plan.continuing,
                   [&](bool continuing) { Store(invocation, step, plan.keepUploadTimes, continuing, label); });
}

// A remote directory that is there already is what the step wants.
void MakeRemoteDirectory(const Invocation& invocation, const std::string& directory) {
    try {
        invocation.requests.Run([&](NetChannel& channel, NetChannelListener* listener) {
            channel.MkDir(Remote(directory), listener, true);
        });
    } catch (const WirnaException& failure) {
        if (failure.code != KavriWirna::Error::AlreadyExists) throw;
    }
}

}  // namespace

Step Step::Named(Kind kind, const std::string& remote, const std::string& local, const std::string& shown) {
    // The values follow the order of Step's members: kind, remote, local, shown.
    Step step{kind, remote, {}, shown};
    step.named = true;
    step.standardStream = local == "-";
    const std::filesystem::path path(local);
    // "out/a.txt" becomes directory "out" and name "a.txt"; a bare "a.txt" gets an empty
    // directory. For "-" the local path stays empty.
    if (!step.standardStream) step.local = {path.parent_path().string(), path.filename().string()};
    return step;
}

// The index returned is what later steps store in `within`. It stays valid as the vector grows,
// which a pointer to the step would not.
size_t Plan::Add(Step step) {
    steps.push_back(std::move(step));
    return steps.size() - 1;
}

void CarryOut(const Invocation& invocation, const Plan& plan, const Step& step, const TransferLabel& label) {
    switch (step.kind) {
        case Step::Kind::MakeLocalDirectory: return MakeLocalDirectory(invocation.where, step.local);
        case Step::Kind::MakeRemoteDirectory: return MakeRemoteDirectory(invocation, step.remote);
        case Step::Kind::Download: return Download(invocation, step, plan, label);
        case Step::Kind::Upload: return Upload(invocation, step, plan, label);
        case Step::Kind::RemoveRemoteFile:
            return invocation.requests.Run([&](NetChannel& channel, NetChannelListener* listener) {
                channel.RemoveFile(Remote(step.remote), listener, true);
            });
        case Step::Kind::RemoveRemoteDirectory:
            return invocation.requests.Run([&](NetChannel& channel, NetChannelListener* listener) {
                channel.RemoveDir(Remote(step.remote), listener, true);
            });
        case Step::Kind::RemoveLocalFile: return RemoveLocalFile(invocation.where, step.local);
    }
}

// `index` counts from 0; the progress bar adds one when it shows it.
TransferLabel LabelOf(const Step& step, size_t index, size_t count) {
    const std::string name = step.kind == Step::Kind::Upload
                                 ? (step.standardStream ? "-" : OwnName(step.local.Shown()))
                                 : Remote(step.remote).GetLastPathComponent();
    return {name, index, count};
}

bool CarryStep(const Invocation& on, const Plan& plan, const Step& step, const TransferLabel& label, Batch& batch) {
    if (plan.keepExisting && step.kind == Step::Kind::Download && !step.standardStream) {
        bool exists = false;
        // The check runs as a batch item as well, so an error while looking fails this step
        // instead of ending the whole plan.
        if (!batch.Item(on, step.shown, [&] { exists = LocalExists(on.where, step.local, step.named); })) return false;
        if (exists) {
            batch.Skip(step.shown, "is there already, not replaced (--no-clobber)");
            // A skipped file is not a failure, and it is not counted as copied.
            return true;
        }
    }
    if (!batch.Item(on, step.shown, [&] { CarryOut(on, plan, step, label); })) return false;
    if (step.IsCounted()) batch.Counted(step.IsFileRemoval());
    return true;
}

void Carry(const Invocation& invocation, const Plan& plan, Batch& batch) {
    if (invocation.connections && invocation.connections->Parallel() > 1 && CarriesInParallel(plan, batch))
        return CarryInParallel(invocation, *invocation.connections, plan, batch);
    size_t files = 0;
    for (const Step& step : plan.steps) files += step.IsTransfer();
    std::vector<bool> failed(plan.steps.size(), false);
    size_t file = 0;
    for (size_t i = 0; i < plan.steps.size(); ++i) {
        const Step& step = plan.steps[i];
        // A directory step must come before the steps within it, since only earlier results are
        // known here. Marking the omitted step as failed passes the omission down: if "a" fails,
        // "a/b" is left out, and so is a file within "a/b".
        if (step.within != Step::kNone && failed[step.within]) {
            failed[i] = true;
            continue;
        }
        // Only transfers are numbered: a directory step followed by two downloads shows the files
        // as 1/2 and 2/2.
        const TransferLabel label = LabelOf(step, file, files);
        if (step.IsTransfer()) ++file;
        failed[i] = !CarryStep(invocation, plan, step, label, batch);
    }
    batch.Finish();
}

}  // namespace wirnaftp
