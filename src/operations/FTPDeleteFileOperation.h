// Removes a file with "DELE" in its parent directory, and tells a missing file from a refused one when
// the server says no. Worker thread only.
#pragma once

#include <string>

#include "operations/FTPOperation.h"

namespace KavriWirna {

class FTPDeleteFileOperation : public FTPOperation {
public:
    // 22 for the root: nothing is sent.
    FTPDeleteFileOperation(FTPNetChannelProcessor& session, const Kavri::URI& file, NetChannelListener* listener);

    // 14 nothing at the location, 16 refused, 14 or 16 when the parent cannot be entered.
    void Execute() override;

private:
    std::string command;
};

}  // namespace KavriWirna
