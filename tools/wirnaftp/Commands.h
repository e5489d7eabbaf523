// The commands of the wirnaftp program, one function each, and the table that names them.
// A command runs on a channel whose --set properties are already applied.
#pragma once

#include <iosfwd>
#include <stdexcept>
#include <string>
#include <vector>

#include <WirnaFTP/WirnaFTP.h>

namespace wirnaftp {

// What a command works with: the channel, the URL given on the command line, its own arguments.
struct Invocation {
    KavriWirna::NetChannel& channel;
    const Kavri::URI& location;
    const std::vector<std::string>& args;
    std::ostream& out;
};

struct Command {
    const char* name;
    const char* arguments;  // synopsis of the command's own arguments, for the usage text
    const char* summary;
    // Throws WirnaException for the library's failures, UsageError for wrong arguments.
    void (*run)(const Invocation& invocation);
};

struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

const std::vector<Command>& AllCommands();
// The command called `name`, or null.
const Command* FindCommand(const std::string& name);

}  // namespace wirnaftp
