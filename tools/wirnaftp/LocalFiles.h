// The local side of the transfer commands: the checks made before anything is connected, and the files and
// directories a transfer writes or reads, each named by a directory the user gave and the names below it.
#pragma once

#include <ctime>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <sys/types.h>

namespace wirnaftp {

// `name` appended to `directory` with one "/"; `name` alone for "" or ".".
std::string Joined(const std::string& directory, const std::string& name);
// The last name of a local path, also for "." and "dir/": the directory's own name.
std::string OwnName(const std::string& local);

// A local directory that is to receive files: it must exist and be writable. Throws PathError at `where`.
void CheckWritableDirectory(const std::string& where, const std::string& directory);
// A local file to write: its directory must be writable, and it must not be a directory itself.
void CheckWritableFile(const std::string& where, const std::string& file);
// A local file to upload: it must be a readable regular file (or "-", the standard input).
void CheckReadableFile(const std::string& where, const std::string& file);

// A local file or directory: a directory the user named, taken as given, and the names below it.
struct LocalPath {
    std::string root;   // "" for the current directory
    std::string below;  // "" for the root itself, else names joined with "/"

    std::string Shown() const { return below.empty() ? (root.empty() ? "." : root) : Joined(root, below); }
};

// Below a LocalPath's root no link is followed unless asked: every name is opened in the directory opened
// before it, so that nothing a transfer writes, or a tree upload reads, passes through a link that is there.
// The root is opened as given (the user named it) the first time it is reached, and that directory serves every
// later step of the command, whatever the root's path names by then.

// Forgets the roots opened so far: the next command opens its own (after a shell's lcd, "." is another place).
void ForgetOpenedRoots();

// Makes the directory `path` unless it is there; a link in its place fails ("a link, not followed").
// Throws PathError at `where`.
void MakeLocalDirectory(const std::string& where, const LocalPath& path);

// Writes the file `path` through `write`: into a part file beside it, NAME.wirnaftp-part (never opened
// through a link), renamed once complete onto the name, which replaces a file or a link there without
// following it. The part file is made anew, one left by an earlier run removed first; with `continuing` a
// regular one there is written on at its end instead (the sink tells its size as its position). A failed
// write keeps what was there before, and keeps the part file where it holds anything. A device or a pipe the
// user named (`named`: its last name may be a link) is written as it is. With `keepExisting` nothing there
// is replaced: a name that appeared meanwhile fails. Once written, the file gets the modification time `modified` gives
// (none: the time of the write), set on the part file in its opened directory, no link followed. Throws
// PathError at `where`, or what `write` or `modified` throws.
void WriteLocalFile(const std::string& where, const LocalPath& path, bool named, bool keepExisting,
                    bool continuing, const std::function<void(std::ostream& sink)>& write,
                    const std::function<std::optional<std::time_t>()>& modified = {});

// Whether something (a link too) has the name `path`; its directories are reached as WriteLocalFile reaches them.
bool LocalExists(const std::string& where, const LocalPath& path, bool named);

// The regular file `path` opened for reading, links followed with `followLinks`; a file the user named
// (`named`) may be a link or a pipe; `modified`, where given, receives the open file's modification time.
// Throws PathError at `where`.
std::unique_ptr<std::istream> ReadLocalFile(const std::string& where, const LocalPath& path, bool named,
                                            bool followLinks, std::time_t* modified = nullptr);

// Removes the regular file `path`, reached as WriteLocalFile reaches it; anything else there (a link, a
// directory) is left and fails. Throws PathError at `where`.
void RemoveLocalFile(const std::string& where, const LocalPath& path);

// An entry of a local directory, as a tree upload sees it.
struct LocalEntry {
    enum class Type { File, Directory, Other };
    std::string name;
    Type type;   // of the entry, or with followLinks of what its link leads to
    bool link;   // the entry itself is a link
    std::pair<dev_t, ino_t> identity;  // of a directory, for never entering one twice
    long long size = 0;       // of a file
    std::time_t modified = 0;  // of a file, whole seconds
};
// The entries of the directory `path`, sorted by name, "." and ".." left out. Throws PathError at `where`.
std::vector<LocalEntry> ListLocalDirectory(const std::string& where, const LocalPath& path, bool followLinks);
// The device and inode of `directory`, links followed; zeros when it cannot be read.
std::pair<dev_t, ino_t> LocalIdentity(const std::string& directory);

}  // namespace wirnaftp
