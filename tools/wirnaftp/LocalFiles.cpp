#include "LocalFiles.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "Commands.h"

namespace wirnaftp {

namespace {

namespace fs = std::filesystem;

std::string SystemError() { return std::strerror(errno); }

}  // namespace

std::string Joined(const std::string& directory, const std::string& name) {
    if (directory.empty() || directory == ".") return name;
    return directory.back() == '/' ? directory + name : directory + "/" + name;
}

std::string OwnName(const std::string& local) {
    const fs::path normal = fs::absolute(local).lexically_normal();
    return (normal.has_filename() ? normal : normal.parent_path()).filename().string();
}

void CheckWritableDirectory(const std::string& where, const std::string& directory) {
    const std::string shown = directory.empty() ? "." : directory;
    if (!fs::is_directory(shown)) throw PathError(where, "cannot write into " + shown + ": no such directory");
    if (access(shown.c_str(), W_OK | X_OK) != 0) throw PathError(where, "cannot write into " + shown + ": " + SystemError());
}

void CheckWritableFile(const std::string& where, const std::string& file) {
    if (file == "-") return;
    if (fs::is_directory(file)) throw PathError(where, "cannot write " + file + ": it is a directory");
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
    std::error_code error;
    if (!fs::create_directory(path.Shown(), error) && error)
        throw PathError(where, "cannot make " + path.Shown() + ": " + error.message());
}

void WriteLocalFile(const std::string& where, const LocalPath& path, bool named,
                    const std::function<void(std::ostream& sink)>& write) {
    const std::string local = path.Shown();
    const fs::file_status status = fs::status(local);
    const bool direct = named && fs::exists(status) && !fs::is_regular_file(status);
    const std::string written = direct ? local : local + ".wirnaftp-part";
    std::ofstream file(written, std::ios::binary | std::ios::trunc);
    if (!file) throw PathError(where, "cannot write " + local + ": " + SystemError());
    try {
        write(file);
        file.close();
        if (!file) throw PathError(where, "cannot write " + local + ": " + SystemError());
    } catch (...) {
        if (!direct) std::remove(written.c_str());
        throw;
    }
    if (!direct && std::rename(written.c_str(), local.c_str()) != 0) {
        const PathError failure(where, "cannot write " + local + ": " + SystemError());
        std::remove(written.c_str());
        throw failure;
    }
}

std::unique_ptr<std::istream> ReadLocalFile(const std::string& where, const LocalPath& path) {
    auto file = std::make_unique<std::ifstream>(path.Shown(), std::ios::binary);
    if (!*file) throw PathError(where, "cannot read " + path.Shown() + ": " + SystemError());
    return file;
}

}  // namespace wirnaftp
