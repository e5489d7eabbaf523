/*
 * Reaches local files for transfers by descriptor rather than by path: a root directory is opened
 * once and kept, and OpenParent walks from it one name at a time, so that the final open, stat,
 * rename or unlink acts on a name inside a directory already held open. File contents pass through
 * DescriptorStream, an iostream over such a descriptor, whose Finish reports the failures that a
 * destructor cannot. The opened roots are the state shared between calls and threads; they last
 * until ForgetOpenedRoots. The Check functions stand apart from this: they look at plain paths and
 * open nothing that is kept.
 */
#include "LocalFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <istream>
#include <map>
#include <mutex>
#include <ostream>
#include <streambuf>
#include <vector>

#include "Commands.h"

namespace wirnaftp {

namespace {

namespace fs = std::filesystem;

constexpr char kPartSuffix[] = ".wirnaftp-part";

// The default argument is evaluated at each call, so a bare SystemError() reports errno as it
// stands then. Where another system call comes between the failure and the message, the callers
// save errno first and pass it in.
std::string SystemError(int error = errno) { return std::strerror(error); }

// An open file descriptor, closed with the object.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor() { Close(); }
    Descriptor(Descriptor&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    // Swapping leaves the old descriptor in `other`, whose destructor closes it. In OpenParent the
    // parent directory is thus closed when `next` goes out of scope, once the walk has moved into
    // the child.
    Descriptor& operator=(Descriptor&& other) noexcept {
        std::swap(fd_, other.fd_);
        return *this;
    }
    int Get() const { return fd_; }
    bool Valid() const { return fd_ >= 0; }
    // Closes it; false (errno set) when the close reports a failure, e.g. of a delayed write.
    bool Close() {
        const int fd = fd_;
        // Cleared before the close, so that a second Close or the destructor does nothing, even if
        // the number has been given to another file by then. Closing an empty Descriptor counts as
        // success.
        fd_ = -1;
        return fd < 0 || close(fd) == 0;
    }

private:
    int fd_;
};

// A stream buffer over a file descriptor it owns, for reading (with seeking, so that an upload knows the
// size) or writing.
class DescriptorBuffer : public std::streambuf {
public:
    explicit DescriptorBuffer(Descriptor fd) : fd_(std::move(fd)) {}
    // Runs before the member fd_ is destroyed, so bytes still buffered reach the file even when an
    // exception ends the writing. The result is lost here; a writer that needs to know calls
    // Finish.
    ~DescriptorBuffer() override { sync(); }

    // Writes what is buffered and closes the file; false (errno set) on a failure.
    bool Finish() {
        if (sync() != 0) return false;
        return fd_.Close();
    }

private:
    int_type underflow() override {
        const ssize_t got = Retrying([&] { return read(fd_.Get(), buffer_, sizeof buffer_); });
        if (got <= 0) return traits_type::eof();
        setg(buffer_, buffer_, buffer_ + got);
        // Converted through to_int_type so that a byte 0xFF comes back as 255 and is not taken for
        // the end of the file.
        return traits_type::to_int_type(buffer_[0]);
    }

    // Also answers tellg and tellp, which seek by 0 from the current position. Pending output is
    // written first, so the position counts it.
    pos_type seekoff(off_type offset, std::ios_base::seekdir direction, std::ios_base::openmode) override {
        if (pptr() != pbase() && sync() != 0) return pos_type(off_type(-1));
        // The descriptor stands at the end of what was read, not at what the caller has taken.
        // With 65536 bytes read and 100 taken, an offset of 0 becomes -65436, and lseek answers
        // 100.
        if (direction == std::ios_base::cur) offset -= egptr() - gptr();  // read ahead, not yet taken
        const int whence = direction == std::ios_base::beg ? SEEK_SET : direction == std::ios_base::cur ? SEEK_CUR : SEEK_END;
        const off_t at = lseek(fd_.Get(), offset, whence);
        if (at < 0) return pos_type(off_type(-1));
        // Drops what was read ahead, so that the next read comes from the new position.
        setg(buffer_, buffer_, buffer_);
        return pos_type(at);
    }
    pos_type seekpos(pos_type position, std::ios_base::openmode mode) override {
        return seekoff(off_type(position), std::ios_base::beg, mode);
    }

    // The put area is set up at the first write only. Reading and writing share buffer_, so a
    // stream is meant for one direction at a time.
    int_type overflow(int_type c) override {
        if (pbase() == nullptr) setp(buffer_, buffer_ + sizeof buffer_);
        if (pptr() == epptr() && sync() != 0) return traits_type::eof();
        // Called with eof there is no character to store; not_eof answers success, since eof would
        // mean failure.
        if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
        *pptr() = traits_type::to_char_type(c);
        pbump(1);
        return c;
    }
    int sync() override {
        // A write may take less than it was given: of 10000 bytes with 4096 taken, the next round
        // offers the remaining 5904.
        for (const char* at = pbase(); at < pptr();) {
            const ssize_t written = Retrying([&] { return write(fd_.Get(), at, static_cast<size_t>(pptr() - at)); });
            if (written <= 0) return -1;
            at += written;
        }
        // A stream that has never written keeps a null put area, so a sync while reading does not
        // lay one over the bytes read.
        if (pbase() != nullptr) setp(buffer_, buffer_ + sizeof buffer_);
        return 0;
    }

    template <class Call>
    static ssize_t Retrying(Call call) {
        // A call interrupted by a signal before it did anything is made again; any other failure
        // goes to the caller with errno intact.
        ssize_t result;
        while ((result = call()) < 0 && errno == EINTR) {
        }
        return result;
    }

    Descriptor fd_;
    char buffer_[64 * 1024];
};

class DescriptorStream : public std::iostream {
public:
    // The base is constructed before buffer_ exists, hence the null buffer at first; rdbuf then
    // attaches the real one and clears the error state that the null one set.
    explicit DescriptorStream(Descriptor fd) : std::iostream(nullptr), buffer_(std::move(fd)) { rdbuf(&buffer_); }
    bool Finish() { return buffer_.Finish(); }

private:
    DescriptorBuffer buffer_;
};

// The names of a path below a root, split at "/".
std::vector<std::string> Names(const std::string& below) {
    // Empty names are dropped, so "a//b/" gives "a" and "b", and "" gives none.
    std::vector<std::string> names;
    for (size_t start = 0; start <= below.size();) {
        const size_t end = std::min(below.find('/', start), below.size());
        if (end > start) names.push_back(below.substr(start, end - start));
        start = end + 1;
    }
    return names;
}

// Tells a refused link from other failures after an open with O_NOFOLLOW. It may change errno, so
// callers save theirs beforehand.
bool IsLink(int directory, const std::string& name) {
    struct stat status {};
    return fstatat(directory, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(status.st_mode);
}

// A local path split into the directory that holds it, opened, and its own name.
struct Opened {
    Descriptor directory;
    std::string name;  // empty for the root itself
};

// Opens the root as the user gave it, then each name of `path.below` but the last, one at a time, following a
// link only with `followLinks`. A link met on the way, or a name that is no directory, fails with PathError.
// The root of `path`, opened the first time a command reaches it and kept: every later step of the command
// starts from that same directory, whatever its path names by then.
// The roots opened so far, under the mutex: the steps of a parallel batch reach them from several threads. An
// entry once valid is never replaced until ForgetOpenedRoots, between commands.
std::mutex openedRootsMutex;
std::map<std::string, Descriptor>& OpenedRoots() {
    static std::map<std::string, Descriptor> opened;
    return opened;
}

// The descriptor returned still belongs to the map: callers must not close it, and it is valid
// until ForgetOpenedRoots. "" and "." share one entry. The lock covers both lookup and open, so
// two threads cannot open the same root twice; a failed open leaves an invalid entry that the next
// call tries again.
int RootDirectory(const std::string& where, const LocalPath& path) {
    std::lock_guard<std::mutex> lock(openedRootsMutex);
    std::map<std::string, Descriptor>& opened = OpenedRoots();
    const std::string root = path.root.empty() ? "." : path.root;
    Descriptor& directory = opened[root];
    if (!directory.Valid()) directory = Descriptor(open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!directory.Valid()) throw PathError(where, "cannot open " + root + ": " + SystemError());
    return directory.Get();
}

// For the root "out" and `below` "a/b/c" this opens out, a and b and returns b's descriptor with
// the name "c", which is left for the caller to open or refuse. With an empty `below` it returns
// the root itself and an empty name.
Opened OpenParent(const std::string& where, const LocalPath& path, bool followLinks) {
    // A duplicate, so that the walk can close its directories without closing the kept root.
    Descriptor directory(dup(RootDirectory(where, path)));
    if (!directory.Valid()) throw PathError(where, "cannot open " + path.Shown() + ": " + SystemError());
    std::vector<std::string> names = Names(path.below);
    Opened opened;
    if (!names.empty()) {
        opened.name = names.back();
        names.pop_back();
    }
    std::string reached = path.root;
    for (const std::string& name : names) {
        reached = Joined(reached, name);
        Descriptor next(openat(directory.Get(), name.c_str(),
                               O_RDONLY | O_DIRECTORY | O_CLOEXEC | (followLinks ? 0 : O_NOFOLLOW)));
        if (!next.Valid()) {
            const int error = errno;
            if (!followLinks && IsLink(directory.Get(), name))
                throw PathError(where, "cannot write into " + reached + ": a link, not followed");
            throw PathError(where, "cannot open " + reached + ": " + SystemError(error));
        }
        directory = std::move(next);
    }
    opened.directory = std::move(directory);
    return opened;
}

}  // namespace

void ForgetOpenedRoots() {
    std::lock_guard<std::mutex> lock(openedRootsMutex);
    // Destroying the entries closes their descriptors, so no step may still be using a number from
    // RootDirectory.
    OpenedRoots().clear();
}

std::string Joined(const std::string& directory, const std::string& name) {
    if (directory.empty() || directory == ".") return name;
    return directory.back() == '/' ? directory + name : directory + "/" + name;
}

std::string OwnName(const std::string& local) {
    // Works on the text of the path, without resolving links. "dir/" and "." both normalize to a
    // path ending in "/", which has no filename, so the name comes from the parent path. For "/"
    // the result is empty.
    const fs::path normal = fs::absolute(local).lexically_normal();
    return (normal.has_filename() ? normal : normal.parent_path()).filename().string();
}

void CheckWritableDirectory(const std::string& where, const std::string& directory) {
    const std::string shown = directory.empty() ? "." : directory;
    if (!fs::is_directory(shown)) throw PathError(where, "cannot write into " + shown + ": no such directory");
    // Making or renaming an entry needs write and search permission on the directory, not on the
    // files in it.
    if (access(shown.c_str(), W_OK | X_OK) != 0) throw PathError(where, "cannot write into " + shown + ": " + SystemError());
}

void CheckWritableFile(const std::string& where, const std::string& file) {
    if (file == "-") return;
    if (fs::is_directory(file)) throw PathError(where, "cannot write " + file + ": it is a directory");
    // A bare name such as "x" has an empty parent path, which CheckWritableDirectory takes as ".".
    CheckWritableDirectory(where, fs::path(file).parent_path().string());
}

void CheckReadableFile(const std::string& where, const std::string& file) {
    if (file == "-") return;
    std::error_code error;
    const fs::file_status status = fs::status(file, error);
    if (!fs::exists(status)) throw PathError(where, "cannot read " + file + ": no such file");
    if (fs::is_directory(status)) throw PathError(where, "cannot upload " + file + ": it is a directory (use put -r)");
    if (!std::ifstream(file, std::ios::binary)) throw PathError(where, "cannot read " + file + ": " + SystemError());
}

void MakeLocalDirectory(const std::string& where, const LocalPath& path) {
    const std::string shown = path.Shown();
    if (path.below.empty()) {
        // The directory the user named: a link there is theirs to follow.
        if (mkdir(shown.c_str(), 0777) != 0 && !(errno == EEXIST && fs::is_directory(shown)))
            throw PathError(where, "cannot make " + shown + ": " + SystemError());
        return;
    }
    const Opened opened = OpenParent(where, path, false);
    // Made first and examined only on failure, so a directory that another thread makes at the
    // same moment counts as success. The mode is narrowed by the umask.
    if (mkdirat(opened.directory.Get(), opened.name.c_str(), 0777) == 0) return;
    const int error = errno;
    struct stat status {};
    if (error == EEXIST && fstatat(opened.directory.Get(), opened.name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISDIR(status.st_mode)) return;
        if (S_ISLNK(status.st_mode)) throw PathError(where, "cannot write into " + shown + ": a link, not followed");
        throw PathError(where, "cannot make " + shown + ": a file is there");
    }
    throw PathError(where, "cannot make " + shown + ": " + SystemError(error));
}

bool LocalExists(const std::string& where, const LocalPath& path, bool named) {
    const Opened opened = OpenParent(where, path, named);
    struct stat status {};
    // With an empty `below` the name is empty, which fstatat does not find without AT_EMPTY_PATH,
    // so the root itself gives false; LocalFilesOf in Mirror.cpp tests a root by its path instead.
    return fstatat(opened.directory.Get(), opened.name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0;
}

void WriteLocalFile(const std::string& where, const LocalPath& path, bool named, bool keepExisting,
                    bool continuing, const std::function<void(std::ostream& sink)>& write,
                    const std::function<std::optional<std::time_t>()>& modified) {
    const std::string shown = path.Shown();
    const Opened opened = OpenParent(where, path, named);
    const int directory = opened.directory.Get();
    const char* name = opened.name.c_str();
    struct stat status {};
    // Flags 0 follow a link to what it leads to. A regular file, a directory or a missing name
    // goes on to the part file below; a directory there then makes the rename fail.
    if (named && fstatat(directory, name, &status, 0) == 0 && !S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode)) {
        // A device or a pipe the user named is written as it is.
        Descriptor device(openat(directory, name, O_WRONLY | O_TRUNC | O_CLOEXEC));
        if (!device.Valid()) throw PathError(where, "cannot write " + shown + ": " + SystemError());
        DescriptorStream sink(std::move(device));
        write(sink);
        if (!sink.Finish()) throw PathError(where, "cannot write " + shown + ": " + SystemError());
        return;
    }
    // The part file is made here, never opened through a link: one left by an earlier run goes first,
    // unless the download goes on with it.
    const std::string part = opened.name + kPartSuffix;
    Descriptor file;
    if (continuing) {
        // No part file, or a link in its place, leaves `file` invalid, and the code below starts
        // anew.
        file = Descriptor(openat(directory, part.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC));
        if (file.Valid() && (fstat(file.Get(), &status) != 0 || !S_ISREG(status.st_mode)))
            throw PathError(where, "cannot go on with " + shown + kPartSuffix + ": not a regular file");
        // Where the download goes on: the sink's position.
        if (file.Valid() && lseek(file.Get(), 0, SEEK_END) < 0)
            throw PathError(where, "cannot write " + shown + ": " + SystemError());
    }
    if (!file.Valid()) {
        // The result is not needed: usually nothing is there, and whatever could not be removed
        // makes O_EXCL fail in the next call.
        unlinkat(directory, part.c_str(), 0);
        file = Descriptor(openat(directory, part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    }
    if (!file.Valid()) throw PathError(where, "cannot write " + shown + ": " + SystemError());
    try {
        // Declared inside the try so that, when something throws, the sink is destroyed before the
        // handler runs: its buffered bytes are then in the file, and the size checked there counts
        // them.
        DescriptorStream sink(std::move(file));
        write(sink);
        // Must come before the time is set, since a later write would move the modification time
        // again, and before the rename, so that a failed write or close never replaces the old
        // file.
        if (!sink.Finish()) throw PathError(where, "cannot write " + shown + ": " + SystemError());
        if (const std::optional<std::time_t> time = modified ? modified() : std::nullopt) {
            // The first entry is the access time, left as it is; the second is the modification
            // time in whole seconds.
            const struct timespec times[2] = {{0, UTIME_OMIT}, {*time, 0}};
            if (utimensat(directory, part.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
                throw PathError(where, "cannot set the time of " + shown + ": " + SystemError());
        }
        // Replaces whatever has the name, a link included, without following it.
        if (renameat2(directory, part.c_str(), directory, name, keepExisting ? RENAME_NOREPLACE : 0) != 0)
            throw PathError(where, "cannot write " + shown + ": " + SystemError());
    } catch (...) {
        // What arrived stays for a download that goes on (get -c); an empty part file is of no use.
        if (fstatat(directory, part.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 || status.st_size == 0)
            unlinkat(directory, part.c_str(), 0);
        throw;
    }
}

std::unique_ptr<std::istream> ReadLocalFile(const std::string& where, const LocalPath& path, bool named,
                                            bool followLinks, std::time_t* modified) {
    const std::string shown = path.Shown();
    followLinks = followLinks || named;
    const Opened opened = OpenParent(where, path, followLinks);
    Descriptor file(openat(opened.directory.Get(), opened.name.c_str(),
                           O_RDONLY | O_CLOEXEC | (followLinks ? 0 : O_NOFOLLOW)));
    if (!file.Valid()) {
        const int error = errno;
        if (!followLinks && IsLink(opened.directory.Get(), opened.name))
            throw PathError(where, "cannot read " + shown + ": a link, not followed");
        throw PathError(where, "cannot read " + shown + ": " + SystemError(error));
    }
    struct stat status {};
    // Asks the open descriptor rather than the name, so the type and time belong to the very file
    // that will be read.
    if (fstat(file.Get(), &status) != 0 || (!named && !S_ISREG(status.st_mode)))
        throw PathError(where, "cannot read " + shown + ": not a regular file");
    if (modified) *modified = status.st_mtim.tv_sec;
    return std::make_unique<DescriptorStream>(std::move(file));
}

void RemoveLocalFile(const std::string& where, const LocalPath& path) {
    const std::string shown = path.Shown();
    const Opened opened = OpenParent(where, path, false);
    struct stat status {};
    if (fstatat(opened.directory.Get(), opened.name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
        throw PathError(where, "cannot remove " + shown + ": " + SystemError());
    // Looked at without following links, so a link counts as a link here, whatever it leads to.
    if (!S_ISREG(status.st_mode)) throw PathError(where, "cannot remove " + shown + ": not a regular file");
    if (unlinkat(opened.directory.Get(), opened.name.c_str(), 0) != 0)
        throw PathError(where, "cannot remove " + shown + ": " + SystemError());
}

std::vector<LocalEntry> ListLocalDirectory(const std::string& where, const LocalPath& path, bool followLinks) {
    const Opened opened = OpenParent(where, path, followLinks);
    // Opened anew, not duplicated: a listing reads from a position of its own.
    const int raw = opened.name.empty()
                        ? openat(opened.directory.Get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                        : openat(opened.directory.Get(), opened.name.c_str(),
                                 O_RDONLY | O_DIRECTORY | O_CLOEXEC | (followLinks ? 0 : O_NOFOLLOW));
    DIR* const listing = raw < 0 ? nullptr : fdopendir(raw);
    if (!listing) {
        const int error = errno;
        // fdopendir takes over the descriptor only when it succeeds; after a failure it must be
        // closed here.
        if (raw >= 0) close(raw);
        throw PathError(where, "cannot read the directory: " + SystemError(error));
    }
    const std::unique_ptr<DIR, int (*)(DIR*)> stream(listing, closedir);  // owns `raw` from here on
    const int fd = dirfd(listing);
    std::vector<LocalEntry> entries;
    for (;;) {
        // readdir returns null both at the end and on an error; only errno tells them apart. It is
        // reset every round because a failed fstatat below also sets it.
        errno = 0;
        const dirent* const entry = readdir(listing);
        if (!entry) break;
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        struct stat own {}, target {};
        if (fstatat(fd, name.c_str(), &own, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone meanwhile
        LocalEntry found{name, LocalEntry::Type::Other, S_ISLNK(own.st_mode), {}};
        const struct stat* seen = &own;
        // A followed link that leads nowhere leaves `seen` null: the entry is still listed, as a
        // link of type Other. A link not followed is Other as well.
        if (found.link && followLinks) seen = fstatat(fd, name.c_str(), &target, 0) == 0 ? &target : nullptr;
        if (seen && S_ISREG(seen->st_mode)) {
            found.type = LocalEntry::Type::File;
            found.size = seen->st_size;
            found.modified = seen->st_mtim.tv_sec;
        }
        if (seen && S_ISDIR(seen->st_mode)) {
            found.type = LocalEntry::Type::Directory;
            // For a followed link this is the target's identity, so a link back to a directory
            // above can be recognized as one already entered.
            found.identity = {seen->st_dev, seen->st_ino};
        }
        entries.push_back(found);
    }
    if (const int error = errno; error != 0) throw PathError(where, "cannot read the directory: " + SystemError(error));
    // readdir gives no fixed order. The comparison is by bytes, so "B" comes before "a".
    std::sort(entries.begin(), entries.end(), [](const LocalEntry& a, const LocalEntry& b) { return a.name < b.name; });
    return entries;
}

std::pair<dev_t, ino_t> LocalIdentity(const std::string& directory) {
    struct stat status {};
    if (stat(directory.empty() ? "." : directory.c_str(), &status) != 0) return {};
    return {status.st_dev, status.st_ino};
}

}  // namespace wirnaftp
