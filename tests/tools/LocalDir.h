// A temporary local directory for the files a test hands to or gets from the wirnaftp program.
// Not thread-safe; removed with everything in it when the object goes.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>

namespace KavriWirna {
namespace test {

// The modification time of `path` itself (of a link, its own), whole seconds; -1 when nothing is there.
inline std::time_t ModTime(const std::string& path) {
    struct stat status {};
    return lstat(path.c_str(), &status) == 0 ? status.st_mtim.tv_sec : -1;
}
// Sets it; false when it cannot be set.
inline bool SetModTime(const std::string& path, std::time_t time) {
    const struct timespec times[2] = {{0, UTIME_OMIT}, {time, 0}};
    return utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

class LocalDir {
public:
    LocalDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "wirnaftp-tools-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot make " + pattern);
        path_ = pattern;
    }
    ~LocalDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    LocalDir(const LocalDir&) = delete;
    LocalDir& operator=(const LocalDir&) = delete;

    std::string operator/(const std::string& name) const { return (path_ / name).string(); }
    std::string Path() const { return path_.string(); }

    void Write(const std::string& name, const std::string& content) const {
        std::ofstream(path_ / name, std::ios::binary) << content;
    }
    // The file's content; nullopt when there is no file.
    std::optional<std::string> Read(const std::string& name) const {
        std::ifstream in(path_ / name, std::ios::binary);
        if (!in) return std::nullopt;
        std::ostringstream content;
        content << in.rdbuf();
        return content.str();
    }
    // The names of the entries, sorted, one per line.
    std::string Listing() const {
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(path_)) names.insert(entry.path().filename());
        std::string text;
        for (const std::string& name : names) text += name + "\n";
        return text;
    }

private:
    std::filesystem::path path_;
};

}  // namespace test
}  // namespace KavriWirna
