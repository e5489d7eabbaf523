// The commands of the wirnaftp program and the table that names them. A command checks its own arguments
// before anything is loaded or connected, and returns the work it then does through the request runner.
#pragma once

#include <functional>
#include <iosfwd>
#include <stdexcept>
#include <string>
#include <vector>

#include "RequestRunner.h"

namespace wirnaftp {

// What a command's work uses: the channel for its direct queries, the runner that posts its requests,
// and where its results go.
struct Invocation {
    KavriWirna::NetChannel& channel;
    RequestRunner& requests;
    std::ostream& out;
};

// A command's work. Throws WirnaException for the library's failures and std::runtime_error for local ones.
using Action = std::function<void(const Invocation& invocation)>;

struct Command {
    const char* name;
    const char* arguments;  // synopsis of the command's own arguments, for the usage text
    const char* summary;
    bool connects;          // runs on a connected channel (every command but props)
    // Checks the arguments (UsageError when they are wrong) and returns the command's work.
    Action (*prepare)(const std::vector<std::string>& args);
};

struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

const std::vector<Command>& AllCommands();
// The command called `name`, or null.
const Command* FindCommand(const std::string& name);

}  // namespace wirnaftp
