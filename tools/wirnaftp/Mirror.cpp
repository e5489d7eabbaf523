// A mirror is the plan of a tree copy (TreeWalks.h) with the files that are up to date left out and, with
// --delete, the removals of the files the source no longer has added; the same runner carries it out.
#include "Mirror.h"

#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <set>

#include "KeptTimes.h"
#include "RemoteFiles.h"
#include "TreeWalks.h"

namespace wirnaftp {

namespace {

namespace fs = std::filesystem;
using KavriWirna::DirEntry;
using Args = std::vector<std::string>;

struct Options {
    bool upload = false;       // -R: the local tree onto the server
    bool removeExtra = false;  // --delete
    bool dryRun = false;       // -n
    bool followLinks = false;  // -L
};

std::string LastName(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The files of a local directory by name; none where it is not there (or cannot be read: the directory's
// own step then fails with its line).
std::map<std::string, LocalEntry> LocalFilesOf(const Invocation& invocation, const LocalPath& directory,
                                               bool followLinks) {
    std::map<std::string, LocalEntry> files;
    try {
        if (directory.below.empty() ? !fs::is_directory(directory.Shown())
                                    : !LocalExists(invocation.where, directory, false))
            return files;
        for (const LocalEntry& entry : ListLocalDirectory(invocation.where, directory, followLinks))
            files.emplace(entry.name, entry);
    } catch (const PathError&) {
    }
    return files;
}

// The entries of a remote directory by name; none where it is not there. Empty with `read` false where the
// listing failed otherwise (that failure is the batch's).
std::map<std::string, DirEntry> RemoteEntriesOf(const Invocation& invocation, Batch& batch,
                                                const std::string& directory, bool& read) {
    std::map<std::string, DirEntry> entries;
    read = batch.Item(directory, [&] {
        try {
            for (DirEntry& entry : ListEverything(invocation, directory, batch))
                entries.emplace(entry.uri.GetPath(), std::move(entry));
        } catch (const KavriWirna::WirnaException& failure) {
            if (failure.code != KavriWirna::Error::NotFound) throw;
        }
    });
    return entries;
}

// The walked plan with the up-to-date files left out, and with removeExtra the removals added.
class MirrorFilter {
public:
    MirrorFilter(const Invocation& invocation, Batch& batch, const Options& options)
        : invocation_(invocation), batch_(batch), options_(options) {}

    Plan Filter(const Plan& walked, bool walkedWhole) {
        Plan result;
        result.keepUploadTimes = options_.upload;
        std::vector<size_t> moved(walked.steps.size(), Step::kNone);
        std::map<size_t, Directory> directories;  // by the index in `walked`
        for (size_t i = 0; i < walked.steps.size(); ++i) {
            Step step = walked.steps[i];
            const size_t within = step.within;
            if (within != Step::kNone) step.within = moved[within];
            if (step.kind == Step::Kind::MakeLocalDirectory || step.kind == Step::Kind::MakeRemoteDirectory) {
                moved[i] = result.Add(step);
                directories[i] = Read(step);
                if (within != Step::kNone) directories[within].names.insert(LastName(step.remote));
                continue;
            }
            Directory& directory = directories[within];
            directory.names.insert(options_.upload ? LastName(step.local.below) : LastName(step.remote));
            if (UpToDate(directory, step)) {
                ++skipped_;
                continue;
            }
            moved[i] = result.Add(step);
        }
        if (!options_.removeExtra) return result;
        if (!walkedWhole) {
            batch_.Skip(".", "nothing deleted: the tree was not read whole");
            return result;
        }
        for (const auto& [index, directory] : directories) {
            if (directory.read) AddRemovals(result, walked.steps[index], moved[index], directory);
        }
        return result;
    }

    size_t Skipped() const { return skipped_; }

private:
    // What the destination holds in one directory, and the names the source has there.
    struct Directory {
        std::map<std::string, LocalEntry> local;
        std::map<std::string, DirEntry> remote;
        bool read = true;  // the destination's listing is known
        std::set<std::string> names;
    };

    Directory Read(const Step& step) {
        Directory directory;
        directory.local = LocalFilesOf(invocation_, step.local, options_.followLinks);
        // A download's removals need the remote names too: a name the walk passed over (a link not followed)
        // is still the server's, and its local namesake stays.
        if (options_.upload || options_.removeExtra)
            directory.remote = RemoteEntriesOf(invocation_, batch_, step.remote, directory.read);
        return directory;
    }

    // A download is up to date where the local file has the server's size and, where the server's time is
    // known, that second (as a mirror sets it). An upload where the server's file has the local size and,
    // where known, a time not older than the local file's: a server without MFMT dates an upload by its
    // arrival. Where the sizes match, the server's time not given exactly by the listing is asked by MDTM.
    bool UpToDate(const Directory& directory, Step& step) {
        const std::string name = options_.upload ? LastName(step.local.below) : LastName(step.remote);
        const auto local = directory.local.find(name);
        if (options_.upload) {
            const auto remote = directory.remote.find(name);
            if (local == directory.local.end() || remote == directory.remote.end()) return false;
            if (remote->second.DenotesDirectory() || remote->second.size != local->second.size) return false;
            std::optional<std::time_t> time = ExactTime(remote->second);
            if (!time) time = ServerTime(invocation_, step.remote);
            return !time || *time >= local->second.modified;
        }
        if (local == directory.local.end() || local->second.link || local->second.type != LocalEntry::Type::File)
            return false;
        if (step.remoteSize >= 0 && step.remoteSize != local->second.size) return false;
        if (!step.remoteTime) step.remoteTime = ServerTime(invocation_, step.remote);
        if (!step.remoteTime) return step.remoteSize >= 0;
        return *step.remoteTime == local->second.modified;
    }

    void AddRemovals(Plan& result, const Step& at, size_t within, const Directory& directory) {
        if (options_.upload) {
            for (const auto& [name, entry] : directory.remote) {
                if (directory.names.count(name) || !IsPlainName(name) || entry.type != DirEntry::File) continue;
                const std::string path = Joined(at.remote, name);
                result.Add({Step::Kind::RemoveRemoteFile, path, {}, path, within});
            }
            return;
        }
        for (const auto& [name, entry] : directory.local) {
            if (directory.names.count(name) || directory.remote.count(name) || entry.link ||
                entry.type != LocalEntry::Type::File)
                continue;
            const LocalPath path{at.local.root, Joined(at.local.below, name)};
            result.Add({Step::Kind::RemoveLocalFile, "", path, path.Shown(), within});
        }
    }

    const Invocation& invocation_;
    Batch& batch_;
    const Options& options_;
    size_t skipped_ = 0;
};

// -n: what the plan would do, one line per file, and the counts.
void Say(const Invocation& invocation, const Plan& plan, size_t skipped) {
    size_t copies = 0, removals = 0;
    for (const Step& step : plan.steps) {
        if (step.IsTransfer()) {
            ++copies;
            invocation.out << "copy " << step.shown << '\n';
        } else if (step.IsFileRemoval()) {
            ++removals;
            invocation.out << "delete " << step.shown << '\n';
        }
    }
    invocation.out << "mirror -n: " << copies << " to copy, " << skipped << " skipped, " << removals
                   << " to delete; nothing done\n";
}

}  // namespace

Action Mirror(const Args& args) {
    const CommandArgs parsed = SplitArgs(args, "mirror", {"-R", "--delete", "-n", "-L"});
    const Args& operands = parsed.operands;
    Options options;
    options.upload = parsed.Has("-R");
    options.removeExtra = parsed.Has("--delete");
    options.dryRun = parsed.Has("-n");
    options.followLinks = parsed.Has("-L");
    if (operands.empty() || operands.size() > 2)
        throw UsageError(options.upload ? "mirror -R takes LOCAL [REMOTE]" : "mirror takes REMOTE [LOCAL]");
    std::string remote, local;
    if (options.upload) {
        local = operands[0];
        remote = operands.size() > 1 ? operands[1] : OwnName(local);
        if (!fs::is_directory(local)) throw PathError("mirror -R " + local, "cannot read " + local + ": not a directory");
    } else {
        remote = operands[0];
        local = operands.size() > 1 ? operands[1] : RemoteName(remote);
        if (local.empty() || local == "." || local == "..") throw UsageError("mirror " + remote + ": name the local directory");
        if (fs::exists(local) && !fs::is_directory(local))
            throw PathError("mirror " + remote, "cannot write into " + local + ": not a directory");
        CheckWritableDirectory("mirror " + remote, fs::is_directory(local) ? local : fs::path(local).parent_path().string());
    }
    if (remote.empty()) throw UsageError("mirror: name the remote directory");
    return [=](const Invocation& invocation) {
        invocation.where = "mirror " + (options.upload ? local : remote);
        if (!options.upload && !RemoteIsDirectory(invocation, remote))
            throw PathError(invocation.where, "not a directory on the server");
        Batch batch(invocation, "mirror");
        Plan walked;
        if (options.upload)
            WalkLocalTree(batch, walked, local, remote, options.followLinks);
        else
            WalkRemoteTree(invocation, batch, walked, remote, local, options.followLinks);
        const bool walkedWhole = batch.FailureCount() == 0;
        MirrorFilter filter(invocation, batch, options);
        const Plan plan = filter.Filter(walked, walkedWhole);
        if (options.dryRun) {
            Say(invocation, plan, filter.Skipped());
            return batch.Finish();
        }
        batch.Tally(filter.Skipped());
        Carry(invocation, plan, batch);
    };
}

}  // namespace wirnaftp
