// The wirnaftp program's arguments for a run against the fake server, as the tools tests build them.
#pragma once

#include <string>
#include <vector>

#include "support/FakeFtpServer.h"

namespace KavriWirna {
namespace test {

// `options`, then the server's URL, then `command`. The clock probe is off to keep the dialogue short.
inline std::vector<std::string> ProgramArgs(const FakeFtpServer& server, const std::vector<std::string>& command,
                                            std::vector<std::string> options = {}) {
    options.insert(options.end(), {"--set", "DirListUTC=false", server.Url("/")});
    options.insert(options.end(), command.begin(), command.end());
    return options;
}

}  // namespace test
}  // namespace KavriWirna
