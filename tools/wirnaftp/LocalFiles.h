// The local side of the transfer commands: the checks made before anything is connected, and the files and
// directories a transfer writes or reads, each named by a directory the user gave and the names below it.
#pragma once

#include <functional>
#include <iosfwd>
#include <memory>
#include <string>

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

// Makes the directory `path` unless it is there. Throws PathError at `where`.
void MakeLocalDirectory(const std::string& where, const LocalPath& path);

// Writes the file `path` through `write`. A regular file is written beside it and renamed once complete, so a
// failed write leaves no partial file and keeps a file that was there before; a device or a pipe the user
// named (`named`) is written as it is. Throws PathError at `where`, or what `write` throws.
void WriteLocalFile(const std::string& where, const LocalPath& path, bool named,
                    const std::function<void(std::ostream& sink)>& write);

// The file `path` opened for reading. Throws PathError at `where`.
std::unique_ptr<std::istream> ReadLocalFile(const std::string& where, const LocalPath& path);

}  // namespace wirnaftp
