// The prompt of `wirnaftp URL` with no command: the program's commands, and cd, lcd, lpwd, help, exit, one
// after another on one connection, which is made again when a failure has left none.
#pragma once

#include <map>
#include <string>
#include <vector>

#include <WirnaFTP/WirnaFTP.h>

#include "Commands.h"
#include "StandardOutput.h"

namespace wirnaftp {

class Shell {
public:
    // `server`: where the connection is made again, after `properties` are set on the channel again.
    Shell(const Kavri::URI& server, KavriWirna::PropertyList properties, StandardOutput& standardOutput);

    // Reads and runs lines until exit, quit or the end of the input, on the connected channel of
    // `invocation`. Returns the exit status of the last command that failed, or 0.
    int Run(const Invocation& invocation);

private:
    int RunLine(const std::vector<std::string>& words, const Invocation& invocation);
    void RunCommand(const std::vector<std::string>& words, const Invocation& invocation);
    void Reconnect(const Invocation& invocation);
    // The remote names that complete `prefix`, from the listing of its directory (cached).
    std::vector<std::string> Complete(const std::string& prefix, bool firstWord, const Invocation& invocation);

    const Kavri::URI server_;
    const KavriWirna::PropertyList properties_;
    StandardOutput& standardOutput_;
    bool connected_ = true;
    std::string remoteDirectory_;  // the server's current directory after a cd; "" before
    // Names (directories with "/") listed per directory, for completion; dropped when a command may have
    // changed the server's side.
    std::map<std::string, std::vector<std::string>> listed_;
};

}  // namespace wirnaftp
