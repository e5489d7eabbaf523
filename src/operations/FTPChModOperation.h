// Sets a path's Unix permission bits with "SITE CHMOD" in its parent directory, and sorts a refusal into
// an unsupported command, a missing path or a forbidden one. Worker thread only.
#pragma once

#include <string>

#include "operations/FTPOperation.h"

namespace KavriWirna {

class FTPChModOperation : public FTPOperation {
public:
    // 12 for a mode above 0777: nothing is sent. A negative mode goes out as its 32-bit pattern in octal.
    FTPChModOperation(FTPNetChannelProcessor& session, const Kavri::URI& location, int mode,
                      NetChannelListener* listener);

    // 24 the server does not know the command (500-504), 14 nothing at the location, 16 refused,
    // 14 or 16 when the parent cannot be entered.
    void Execute() override;

private:
    std::string command;
};

}  // namespace KavriWirna
