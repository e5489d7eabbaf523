/*
 * Looks up a login in the user's netrc file. FindNetrcLogin gets the path from NetrcPath, refuses
 * a file that group or others have any access to, reads at most kMaxSize bytes and has Words split
 * them into one flat list, which it then walks entry by entry. Nothing is kept between calls, so
 * each lookup reads the file anew.
 */
#include "Netrc.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <vector>

#include "ErrorText.h"

namespace wirnaftp {

namespace {

// A file larger than this is no netrc file.
constexpr std::streamsize kMaxSize = 1024 * 1024;

// HOME wins when it is set and not empty, else the home directory from the user database counts.
// With neither, the path is empty, which FindNetrcLogin takes as no file.
std::string NetrcPath() {
    const char* home = std::getenv("HOME");
    if (!home || !*home) {
        const passwd* user = getpwuid(getuid());
        home = user ? user->pw_dir : nullptr;
    }
    return home ? std::string(home) + "/.netrc" : std::string();
}

// The file's words; a "macdef" and its definition, up to an empty line, left out.
std::vector<std::string> Words(const std::string& text) {
    std::vector<std::string> words;
    for (size_t i = 0; i < text.size();) {
        const char c = text[i];
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            ++i;
            continue;
        }
        std::string word;
        if (c == '"') {
            // A backslash is dropped and the character after it kept, so "a\"b" gives a"b instead
            // of ending at the inner quote.
            for (++i; i < text.size() && text[i] != '"'; ++i) {
                if (text[i] == '\\' && i + 1 < text.size()) ++i;
                word += text[i];
            }
            ++i;
        } else {
            for (; i < text.size() && !std::isspace(static_cast<unsigned char>(text[i])); ++i) word += text[i];
        }
        if (word == "macdef") {
            const size_t end = text.find("\n\n", i);
            i = end == std::string::npos ? text.size() : end + 2;
            continue;
        }
        words.push_back(word);
    }
    return words;
}

}  // namespace

std::optional<NetrcLogin> FindNetrcLogin(const std::string& host, const std::string& user) {
    const std::string path = NetrcPath();
    std::ifstream file(path, std::ios::binary);
    if (path.empty() || !file) return std::nullopt;
    struct stat status {};
    // Any permission bit for group or others is enough: 0640 leaves 040 and is refused, 0600
    // leaves 0 and passes.
    if (stat(path.c_str(), &status) == 0 && (status.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        PrintError(path, "others may read it, so it is not used (chmod 600 it)");
        return std::nullopt;
    }
    std::string text(static_cast<size_t>(kMaxSize), '\0');
    file.read(&text[0], kMaxSize);
    // A file shorter than the buffer ends the read early; gcount() tells how much of the text is
    // real.
    text.resize(static_cast<size_t>(file.gcount()));

    std::optional<NetrcLogin> fallback;
    const std::vector<std::string> words = Words(text);
    for (size_t i = 0; i < words.size();) {
        const bool isDefault = words[i] == "default";
        if (!isDefault && (words[i] != "machine" || i + 1 >= words.size())) {
            ++i;
            continue;
        }
        const std::string machine = isDefault ? "" : words[i + 1];
        NetrcLogin login;
        // From here the words go in pairs of key and value, so a password spelled "machine" stands
        // in a value's place and does not end the entry. Other keys are passed over together with
        // their value.
        for (i += isDefault ? 1 : 2; i < words.size() && words[i] != "machine" && words[i] != "default"; i += 2) {
            if (i + 1 >= words.size()) break;
            if (words[i] == "login") login.login = words[i + 1];
            if (words[i] == "password") login.password = words[i + 1];
        }
        // The index already stands at the next entry. An entry that names no login fits whatever
        // user is asked for.
        if (!user.empty() && !login.login.empty() && login.login != user) continue;
        if (!isDefault && machine == host) return login;
        // Kept, not returned, because a matching machine entry further down still takes
        // precedence.
        if (isDefault && !fallback) fallback = login;
    }
    return fallback;
}

}  // namespace wirnaftp
