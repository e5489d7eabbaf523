/*
 * Builds the Actions of the get and put commands in two stages. Operands and local files are
 * checked while an Action is being built, so wrong usage throws before there is anything to run;
 * requests to the server happen later, when the Action is called with an Invocation. Trees and
 * remote patterns are first gathered into a list of Jobs and copied afterwards, one by one, by
 * Download or Upload. A Batch runs the steps of a command over several files, keeps the failures
 * that concern a single path, and throws from Finish if there were any. The steps share
 * invocation.where, which has to be set before a step because errors take their command and path
 * from it.
 */
#include "Transfers.h"

#include <fnmatch.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "ErrorText.h"

namespace wirnaftp {

namespace {

namespace fs = std::filesystem;
using KavriWirna::DirEntry;
using KavriWirna::NetChannel;
using KavriWirna::NetChannelListener;
using KavriWirna::WirnaException;
using Args = std::vector<std::string>;

// A hostile server can nest directories without end; no real tree is this deep.
constexpr int kMaxDepth = 64;

std::string RemoteName(const std::string& path) { return Remote(path).GetLastPathComponent(); }

// Serves local and remote paths alike. An empty directory or "." adds no prefix, so names in the
// current directory stay bare: "." and "a" give "a", while "/pub" and "/pub/" both give "/pub/a".
std::string Joined(const std::string& directory, const std::string& name) {
    if (directory.empty() || directory == ".") return name;
    return directory.back() == '/' ? directory + name : directory + "/" + name;
}

bool IsPattern(const std::string& path) { return RemoteName(path).find_first_of("*?[") != std::string::npos; }

// A name from a listing that may become a local file name and a remote path: one plain component.
bool IsSafeName(const std::string& name) {
    // Joined to a local directory, ".." or a name holding "/" would lead out of that directory,
    // and a NUL byte would cut the name short wherever it is passed on as a C string.
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

// The last name of a local path, also for "." and "dir/": the directory's own name.
std::string OwnName(const std::string& local) {
    // Normalizing "dir/" or "." leaves a path that ends in a slash and so has no file name; its
    // parent is then the directory itself. For "/" the result is empty, which callers must expect.
    const fs::path normal = fs::absolute(local).lexically_normal();
    return (normal.has_filename() ? normal : normal.parent_path()).filename().string();
}

// Reads errno, so call it directly after the call that failed, before anything else can change the
// value.
std::string SystemError() { return std::strerror(errno); }

// A local directory that is to receive files: it must exist and be writable.
void CheckWritableDirectory(const std::string& where, const std::string& directory) {
    // The parent path of a bare file name is empty and stands for the current directory.
    const std::string shown = directory.empty() ? "." : directory;
    if (!fs::is_directory(shown)) throw PathError(where, "cannot write into " + shown + ": no such directory");
    // Creating an entry in a directory takes search permission as well as write permission.
    if (access(shown.c_str(), W_OK | X_OK) != 0) throw PathError(where, "cannot write into " + shown + ": " + SystemError());
}

// A local file to write: its directory must be writable, and it must not be a directory itself.
void CheckWritableFile(const std::string& where, const std::string& file) {
    if (file == "-") return;
    if (fs::is_directory(file)) throw PathError(where, "cannot write " + file + ": it is a directory");
    // The directory matters more than the file here: Download writes a regular file under another
    // name beside it and renames that over it, and both steps need rights on the directory.
    CheckWritableDirectory(where, fs::path(file).parent_path().string());
}

// A local file to upload: it must be a readable regular file (or "-", the standard input).
void CheckReadableFile(const std::string& where, const std::string& file) {
    if (file == "-") return;
    std::error_code error;
    // This overload reports a failure through its result instead of throwing, so a missing file
    // ends in a PathError with the command's name.
    const fs::file_status status = fs::status(file, error);
    if (!fs::exists(status)) throw PathError(where, "cannot read " + file + ": no such file");
    if (fs::is_directory(status)) throw PathError(where, "cannot upload " + file + ": it is a directory (use put -r)");
    // Opening the file is the actual test of the read permission. The stream is closed again at
    // once; Upload opens the file anew.
    if (!std::ifstream(file, std::ios::binary)) throw PathError(where, "cannot read " + file + ": " + SystemError());
}

// One file of a batch: where it comes from and where it goes.
struct Job {
    // Used in both directions: a get reads `remote` and writes `local`, a put does the reverse.
    std::string remote;
    std::string local;
};

// The files of one command and the failures it went on after, reported together at the end.
class Batch {
public:
    Batch(const Invocation& invocation, std::string command) : invocation_(invocation), command_(std::move(command)) {}

    // Runs `work` for one path. A failure of that path alone is kept for the report; a cancel, or a failure
    // that leaves no connection to go on with, ends the batch. Returns whether `work` succeeded.
    template <class Work>
    bool Item(const std::string& path, Work work) {
        // Set before the work starts, because Download and Upload build their errors from it. It
        // is not restored afterwards, so after a nested Item it names the inner path.
        invocation_.where = command_ + " " + path;
        try {
            work();
            return true;
        } catch (const WirnaException& failure) {
            // Rethrowing leaves the Action as a whole, so Finish is not reached and no summary is
            // printed.
            if (!AffectsOnlyThisPath(failure.code)) throw;
            Fail(path, DescribeFailure(failure));
        } catch (const PathError& failure) {
            // Local trouble, such as a file that cannot be opened, leaves the connection alone and
            // so never ends the batch.
            Fail(path, failure.what());
        }
        return false;
    }
    // Copies one file, as Item.
    template <class Work>
    void File(const std::string& path, Work work) {
        // Only finished copies are counted. Listings and new directories go through Item directly
        // and stay out of the total.
        if (Item(path, work)) ++copied_;
    }

    // A failure found on the way, e.g. a pattern that matches nothing.
    void Fail(const std::string& path, const std::string& happened) {
        // May be called from inside an Item's work: it does not throw, so the work goes on and
        // that Item can still return true.
        failures_.emplace_back(command_ + " " + path, happened);
    }
    // Prints every failure and throws a summary when there was any.
    void Finish() const {
        // The last Item left its own path here; what follows concerns the command as a whole.
        invocation_.where = command_;
        if (failures_.empty()) return;
        for (const auto& failure : failures_) PrintError(failure.first, failure.second);
        // With two failures and one finished file this reads "2 failures, 1 file copied".
        throw PathError(command_, std::to_string(failures_.size()) + (failures_.size() == 1 ? " failure, " : " failures, ") +
                                      std::to_string(copied_) + (copied_ == 1 ? " file" : " files") + " copied");
    }

private:
    static bool AffectsOnlyThisPath(int code) { return KavriWirna::Error::LeavesConnectionUsable(code); }

    // Held by reference, so a Batch must not outlive the Invocation; the Actions create theirs as
    // a local variable.
    const Invocation& invocation_;
    const std::string command_;
    std::vector<std::pair<std::string, std::string>> failures_;  // where, what happened
    size_t copied_ = 0;
};

// The standard input as the channel reads it, each read counted: the channel cannot know its size.
class CountedInput : public std::streambuf {
public:
    CountedInput(std::streambuf& source, RequestRunner& requests) : source_(source), requests_(requests) {}

private:
    // Called when the buffer is used up. Bytes are counted as a block is fetched, so the count can
    // run up to one buffer ahead of what the channel has taken.
    int_type underflow() override {
        const std::streamsize read = source_.sgetn(buffer_, sizeof buffer_);
        if (read <= 0) return traits_type::eof();
        requests_.CountRead(static_cast<size_t>(read));
        setg(buffer_, buffer_, buffer_ + read);
        // The conversion keeps a byte of value 0xFF distinct from eof, which would end the upload
        // early.
        return traits_type::to_int_type(buffer_[0]);
    }

    std::streambuf& source_;
    RequestRunner& requests_;
    char buffer_[64 * 1024];
};

// Downloads into `local` ("-": the standard output). A device or a pipe is written as it is; a regular file
// is written beside it and renamed once complete, so a failed download leaves no partial file and keeps a
// file that was there before.
void Download(const Invocation& invocation, const std::string& remote, const std::string& local,
              const TransferLabel& label) {
    const auto download = [&](std::ostream& sink) {
        invocation.requests.Run(
            [&](NetChannel& channel, NetChannelListener* listener) {
                channel.GetData(Remote(remote), sink, listener, true);
            },
            RequestRunner::Kind::Transfer, label);
    };
    if (local == "-") {
        download(std::cout);
        // Buffered output may fail only when it is flushed, so a download is not a success before
        // this.
        if (!std::cout.flush()) throw PathError(invocation.where, "cannot write the standard output");
        return;
    }
    // Follows symbolic links: a link to a device is written directly, while a link to a regular
    // file counts as that file.
    const fs::file_status status = fs::status(local);
    const bool direct = fs::exists(status) && !fs::is_regular_file(status);
    // The part file lies in the target's own directory because rename cannot move a file across
    // file systems. "a.txt" is written as "a.txt.wirnaftp-part", and a part file left from before
    // is truncated.
    const std::string written = direct ? local : local + ".wirnaftp-part";
    std::ofstream file(written, std::ios::binary | std::ios::trunc);
    if (!file) throw PathError(invocation.where, "cannot write " + local + ": " + SystemError());
    try {
        download(file);
        // Closing writes out the last buffered bytes. A full disk may show only here, so the
        // stream is tested after the close and before the rename.
        file.close();
        if (!file) throw PathError(invocation.where, "cannot write " + local + ": " + SystemError());
    } catch (...) {
        // A device or pipe was there before the download and must not be deleted.
        if (!direct) std::remove(written.c_str());
        throw;
    }
    if (!direct && std::rename(written.c_str(), local.c_str()) != 0) {
        // The error is built before the part file is removed, since std::remove may overwrite
        // errno.
        const PathError failure(invocation.where, "cannot write " + local + ": " + SystemError());
        std::remove(written.c_str());
        throw failure;
    }
}

void Upload(const Invocation& invocation, const std::string& local, const std::string& remote,
            const TransferLabel& label) {
    std::ifstream file;
    // Constructed for every upload, but it takes nothing from the standard input until its
    // underflow is called, so uploading a file from disk leaves that input untouched.
    CountedInput counted(*std::cin.rdbuf(), invocation.requests);
    std::istream standardInput(&counted);
    if (local != "-") {
        file.open(local, std::ios::binary);
        if (!file) throw PathError(invocation.where, "cannot read " + local + ": " + SystemError());
    }
    std::istream& source = local == "-" ? standardInput : file;
    invocation.requests.Run(
        [&](NetChannel& channel, NetChannelListener* listener) {
            channel.PutData(source, Remote(remote), false, listener, true);
        },
        RequestRunner::Kind::Transfer, label);
}

std::vector<DirEntry> Listing(const Invocation& invocation, const std::string& directory) {
    std::vector<DirEntry> entries;
    // The entries are filled through a captured reference and returned right after, so this relies
    // on Run coming back only when the request is over.
    invocation.requests.Run([&](NetChannel& channel, NetChannelListener* listener) {
        // A pattern without a directory part, such as "*.c", arrives here with an empty directory.
        channel.GetDirListing(Remote(directory.empty() ? "." : directory), entries, 1, listener, true);
    });
    return entries;
}

bool RemoteIsDirectory(const Invocation& invocation, const std::string& path) {
    bool directory = false;
    invocation.requests.Run([&](NetChannel& channel, NetChannelListener* listener) {
        channel.IsDirectory(Remote(path), directory, listener, true);
    });
    return directory;
}

// Adds the files of the remote tree `remote` to `jobs`, making the local directories on the way.
void WalkRemote(const Invocation& invocation, Batch& batch, const std::string& remote, const std::string& local,
                int depth, std::vector<Job>& jobs) {
    // The top directory has depth 0, so directories down to depth 64 are copied; a deeper one is
    // reported once and not listed.
    if (depth > kMaxDepth) return batch.Fail(remote, "nested too deep, not copied");
    std::error_code error;
    // create_directory also returns false for a directory that is already there, without setting
    // `error`, so copying into an existing tree works. Making it before the listing means that
    // empty remote directories are copied too.
    if (!fs::create_directory(local, error) && error)
        return batch.Fail(remote, "cannot make " + local + ": " + error.message());
    // Each level has its own Item, so a directory that cannot be listed loses only its own subtree
    // and its siblings are still walked.
    batch.Item(remote, [&] {
        for (const DirEntry& entry : Listing(invocation, remote)) {
            const std::string name = entry.uri.GetPath();
            if (!IsSafeName(name)) {
                batch.Fail(Joined(remote, name), "a name that is no plain file name, not copied");
                continue;
            }
            // Real directories are taken first, so the next test only catches other entries that
            // lead to one. Not descending into those keeps a link to a parent directory from
            // sending the walk round in circles.
            if (entry.type == DirEntry::Directory)
                WalkRemote(invocation, batch, Joined(remote, name), Joined(local, name), depth + 1, jobs);
            else if (entry.DenotesDirectory())
                batch.Fail(Joined(remote, name), "a link to a directory, not followed");
            else
                jobs.push_back({Joined(remote, name), Joined(local, name)});
        }
    });
}

void RunDownloads(const Invocation& invocation, Batch& batch, const std::vector<Job>& jobs) {
    for (size_t i = 0; i < jobs.size(); ++i)
        batch.File(jobs[i].remote, [&] {
            Download(invocation, jobs[i].remote, jobs[i].local, {RemoteName(jobs[i].remote), i, jobs.size()});
        });
    // Reached with an empty job list as well, so failures met while gathering the jobs are still
    // reported.
    batch.Finish();
}

}  // namespace

Action Get(const Args& args) {
    const CommandArgs parsed = SplitArgs(args, "get", {"-r"});
    const Args& operands = parsed.operands;
    if (operands.empty()) throw UsageError("get needs a REMOTE path");
    // The last operand counts too, although it could be meant as a local name: "get a.txt b*" is
    // handled as two remote sources.
    const bool pattern = std::any_of(operands.begin(), operands.end(), IsPattern);

    if (parsed.Has("-r")) {
        if (operands.size() > 2 || pattern) throw UsageError("get -r takes REMOTE [LOCAL]");
        const std::string remote = operands[0];
        const std::string local = operands.size() > 1 ? operands[1] : RemoteName(remote);
        // The remote directory is copied as `local`, not into it: "get -r pub out" writes pub/a to
        // out/a even if out exists. That is why "." is refused, also when given explicitly.
        if (local.empty() || local == "." || local == "..") throw UsageError("get -r " + remote + ": name the local directory");
        const std::string where = "get -r " + remote;
        if (fs::exists(local) && !fs::is_directory(local)) throw PathError(where, "cannot write into " + local + ": not a directory");
        // A missing `local` is created later by WalkRemote, which makes one level at a time, so
        // its parent must already exist.
        CheckWritableDirectory(where, fs::is_directory(local) ? local : fs::path(local).parent_path().string());
        // Captures by value, as the arguments and locals of Get are gone by the time the Action
        // runs.
        return [=](const Invocation& invocation) {
            invocation.where = where;
            // Only the server can tell what REMOTE is, so this waits for the connection. For a
            // plain file, -r then behaves like a simple get.
            if (!RemoteIsDirectory(invocation, remote)) {
                invocation.where = "get " + remote;
                Download(invocation, remote, fs::is_directory(local) ? Joined(local, RemoteName(remote)) : local,
                         {RemoteName(remote)});
                return;
            }
            Batch batch(invocation, "get");
            std::vector<Job> jobs;
            WalkRemote(invocation, batch, remote, local, 0, jobs);
            RunDownloads(invocation, batch, jobs);
        };
    }

    if (operands.size() <= 2 && !pattern) {
        // Today's meaning: get REMOTE [LOCAL|-]; into LOCAL when it is a directory.
        const std::string remote = operands[0];
        const std::string where = "get " + remote;
        const std::string name = RemoteName(remote);
        if (name.empty() || name == "." || name == "..") throw PathError(where, "is a directory (use get -r)");
        std::string local = operands.size() > 1 ? operands[1] : name;
        // "-" is tested first, so it means the standard output even if a local directory has that
        // name.
        if (local != "-" && fs::is_directory(local)) local = Joined(local, name);
        CheckWritableFile(where, local);
        return [=](const Invocation& invocation) {
            invocation.where = where;
            Download(invocation, remote, local, {name});
        };
    }

    // Several names or patterns: into the last operand when it is a local directory, else here.
    Args sources = operands;
    std::string destination = ".";
    // At least two operands are required, so that a lone one is always a source. If the last is no
    // local directory it is fetched as well: "get a b c" then asks for three remote files.
    if (operands.size() >= 2 && fs::is_directory(operands.back())) {
        destination = operands.back();
        sources.pop_back();
    }
    CheckWritableDirectory("get " + sources.front(), destination);
    return [=](const Invocation& invocation) {
        Batch batch(invocation, "get");
        std::vector<Job> jobs;
        for (const std::string& source : sources) {
            if (!IsPattern(source)) {
                jobs.push_back({source, Joined(destination, RemoteName(source))});
                continue;
            }
            Kavri::URI parent = Remote(source);
            const std::string namePattern = parent.RemoveLastPathComponent();
            const std::string directory = parent.GetPath();
            size_t matches = 0;
            batch.Item(source, [&] {
                for (const DirEntry& entry : Listing(invocation, directory)) {
                    const std::string name = entry.uri.GetPath();
                    // With FNM_PERIOD a leading dot must be matched explicitly: "*" passes over
                    // ".profile", ".p*" finds it. Names that are not plain are skipped here
                    // without a report, unlike in WalkRemote.
                    if (!IsSafeName(name) || fnmatch(namePattern.c_str(), name.c_str(), FNM_PERIOD) != 0) continue;
                    // Counted before the directory test, so a pattern that matches only
                    // directories is not also reported as matching nothing.
                    ++matches;
                    if (entry.DenotesDirectory())
                        batch.Fail(Joined(directory, name), "is a directory, not copied (use get -r)");
                    else
                        jobs.push_back({Joined(directory, name), Joined(destination, name)});
                }
                // Stands inside the Item's work, so a failed listing is reported once and not
                // followed by this message.
                if (matches == 0) batch.Fail(source, "no remote name matches");
            });
        }
        RunDownloads(invocation, batch, jobs);
    };
}

Action Put(const Args& args) {
    const CommandArgs parsed = SplitArgs(args, "put", {"-r"});
    const Args& operands = parsed.operands;
    if (operands.empty()) throw UsageError("put needs a LOCAL file");

    if (parsed.Has("-r")) {
        if (operands.size() > 2) throw UsageError("put -r takes LOCAL [REMOTE]");
        const std::string local = operands[0];
        const std::string where = "put -r " + local;
        if (!fs::is_directory(local)) CheckReadableFile(where, local);
        // "put -r ." takes the name of the current directory. "/" has no name, so the check below
        // asks for one.
        const std::string remote = operands.size() > 1 ? operands[1] : OwnName(local);
        if (remote.empty()) throw UsageError("put -r " + local + ": name the remote directory");
        return [=](const Invocation& invocation) {
            if (!fs::is_directory(local)) {
                invocation.where = "put " + local;
                Upload(invocation, local, remote, {fs::path(local).filename().string()});
                return;
            }
            Batch batch(invocation, "put");
            std::vector<Job> jobs;
            const auto makeRemote = [&](const std::string& directory) {
                batch.Item(directory, [&] {
                    try {
                        invocation.requests.Run([&](NetChannel& channel, NetChannelListener* listener) {
                            channel.MkDir(Remote(directory), listener, true);
                        });
                    } catch (const WirnaException& failure) {
                        // An existing directory counts as made, which allows a tree to be put over
                        // an earlier copy. This is caught inside the Item, which would otherwise
                        // record it as a failure.
                        if (failure.code != KavriWirna::Error::AlreadyExists) throw;
                    }
                });
            };
            makeRemote(remote);
            std::error_code error;
            // Directories that may not be read are passed over as if empty, and links to
            // directories are not entered.
            fs::recursive_directory_iterator walk(local, fs::directory_options::skip_permission_denied, error);
            if (error) batch.Fail(local, "cannot read the directory: " + error.message());
            // A failed increment sets `error` and ends the walk; the files found up to then are
            // still uploaded.
            for (; !error && walk != fs::recursive_directory_iterator(); walk.increment(error)) {
                // With local "src" and remote "dst", "src/a/b.txt" becomes "a/b.txt" and then
                // "dst/a/b.txt".
                const fs::path relative = walk->path().lexically_relative(local);
                const std::string remotePath = Joined(remote, relative.generic_string());
                // Entries directly inside `local` have depth 0. At depth 64 nothing is copied, and
                // recursion is switched off so that the contents of such a directory are not
                // reported one by one.
                if (walk.depth() >= kMaxDepth) {
                    walk.disable_recursion_pending();
                    batch.Fail(walk->path().string(), "nested too deep, not copied");
                } else if (walk->is_directory() && !walk->is_symlink()) {
                    // The walk visits a directory before its contents, so parents are created on
                    // the server before their children.
                    makeRemote(remotePath);
                } else if (walk->is_regular_file()) {
                    // is_regular_file follows links, so a link to a file is uploaded as that
                    // file's content.
                    jobs.push_back({remotePath, walk->path().string()});
                } else {
                    batch.Fail(walk->path().string(), "not a regular file, not copied");
                }
            }
            if (error) batch.Fail(local, "cannot read the directory: " + error.message());
            // Uploads begin after the walk, when the remote directories have been requested and
            // the number of files is known for the label.
            for (size_t i = 0; i < jobs.size(); ++i)
                batch.File(jobs[i].local, [&] {
                    Upload(invocation, jobs[i].local, jobs[i].remote,
                           {fs::path(jobs[i].local).filename().string(), i, jobs.size()});
                });
            batch.Finish();
        };
    }

    // put LOCAL REMOTE keeps its meaning; otherwise every operand goes into the current remote directory,
    // or into the last operand when it ends in "/".
    const bool renaming = operands.size() == 2 && !operands[1].empty() && operands[1].back() != '/';
    Args sources = operands;
    // When renaming, this holds the complete remote file name rather than a directory.
    std::string directory;
    // "put a b" uploads a under the name b, "put a b pub/" puts both files into pub/, and "put a b
    // c" puts all three into the current remote directory.
    if (renaming || (operands.size() >= 2 && operands.back().back() == '/')) {
        directory = operands.back();
        sources.pop_back();
    }
    // All sources are checked before the Action exists, so one unreadable file stops the command
    // before anything is uploaded.
    for (const std::string& source : sources) {
        CheckReadableFile("put " + source, source);
        if (source == "-" && !renaming) throw UsageError("put - needs the REMOTE name: put - REMOTE");
    }
    return [=](const Invocation& invocation) {
        if (renaming) {
            invocation.where = "put " + sources[0];
            return Upload(invocation, sources[0], directory, {OwnName(sources[0])});
        }
        // A single file needs no Batch: its exception leaves the Action as it is, instead of being
        // turned into a summary.
        if (sources.size() == 1) {
            invocation.where = "put " + sources[0];
            return Upload(invocation, sources[0], Joined(directory, OwnName(sources[0])), {OwnName(sources[0])});
        }
        Batch batch(invocation, "put");
        for (size_t i = 0; i < sources.size(); ++i) {
            // Only the last name is kept, so "docs/a.txt" arrives as "a.txt" in the target
            // directory.
            const std::string name = OwnName(sources[i]);
            batch.File(sources[i], [&] {
                Upload(invocation, sources[i], Joined(directory, name), {name, i, sources.size()});
            });
        }
        batch.Finish();
    };
}

}  // namespace wirnaftp
