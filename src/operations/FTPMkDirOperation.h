// Creates a directory with "MKD" in its parent directory, and tells an existing path from a refusal
// when the server says no. Worker thread only.
#pragma once

#include <string>

#include "operations/FTPOperation.h"

namespace KavriWirna {

class FTPMkDirOperation : public FTPOperation {
public:
    // 23 when the name holds one of "<>*&?": nothing is sent.
    FTPMkDirOperation(FTPNetChannelProcessor& session, const Kavri::URI& directory, NetChannelListener* listener);

    // 13 for the root or a path that exists, 16 refused, 14 or 16 when the parent cannot be entered.
    void Execute() override;

private:
    std::string command;
};

}  // namespace KavriWirna
