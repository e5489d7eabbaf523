// The commands of the wirnaftp program and the table that names them. A command checks its own arguments and
// the local files it needs before anything is loaded or connected, and returns the work it then does through
// the request runner.
#pragma once

#include <functional>
#include <iosfwd>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "RequestRunner.h"

namespace wirnaftp {

class Connections;

// What a command's work uses: the channel for its direct queries, the runner that posts its requests, where
// its results go, `where`: the command and the path it is working on, for the error line of a failure, and
// the further channels a batch of files may use (none: one channel).
struct Invocation {
    KavriWirna::NetChannel& channel;
    RequestRunner& requests;
    std::ostream& out;
    std::string& where;
    Connections* connections = nullptr;
};

// A command's work. Throws WirnaException for the library's failures and PathError for local ones.
using Action = std::function<void(const Invocation& invocation)>;

struct Command {
    const char* name;
    const char* arguments;  // synopsis of the command's own arguments, for the usage text
    const char* summary;
    bool connects;          // runs on a connected channel (every command but props)
    // Checks the arguments (UsageError when they are wrong) and the local files (PathError) and returns the
    // command's work. `args` may hold "--", after which no word is an option.
    Action (*prepare)(const std::vector<std::string>& args);
};

struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A failure that is not the library's, e.g. a local file that cannot be read: `where` is "COMMAND PATH".
struct PathError : std::runtime_error {
    PathError(std::string where, const std::string& happened)
        : std::runtime_error(happened), where(std::move(where)) {}
    std::string where;
};

// A command's arguments split into its options and its operands.
struct CommandArgs {
    std::map<std::string, std::string> options;  // "-l" -> "", "--mode" -> "2"
    std::vector<std::string> operands;

    bool Has(const std::string& option) const { return options.count(option) != 0; }
};
// `flags` are the options the command knows; one ending in "=" takes the next word as its value ("--mode=").
// A word starting with "-" is an option up to "--"; "-" alone is an operand.
CommandArgs SplitArgs(const std::vector<std::string>& args, const std::string& command,
                      const std::vector<std::string>& flags = {});

// A remote path as a bare location: relative ones resolve against the URL's starting directory. Set as a
// path, never parsed, so that "#", "?" and "%" in names stay part of the name.
Kavri::URI Remote(const std::string& path);

const std::vector<Command>& AllCommands();
// The command called `name`, or null.
const Command* FindCommand(const std::string& name);

}  // namespace wirnaftp
