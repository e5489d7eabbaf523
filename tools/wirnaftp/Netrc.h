// Logins kept in the user's ~/.netrc, in the common format: "machine HOST login USER password PASSWORD"
// entries and a "default" one, its words separated by blanks or line ends, a word in double quotes may hold
// blanks ("\"" and "\\" inside), "macdef" definitions (up to an empty line) skipped.
#pragma once

#include <optional>
#include <string>

namespace wirnaftp {

struct NetrcLogin {
    std::string login;                    // empty when the entry names none
    std::optional<std::string> password;  // absent when the entry gives none
};

// The first entry for `host` whose login is `user` (any login when `user` is empty), else the "default" entry;
// nullopt when there is none or no file. A file that others may read is not used: one line says so on stderr.
std::optional<NetrcLogin> FindNetrcLogin(const std::string& host, const std::string& user);

}  // namespace wirnaftp
