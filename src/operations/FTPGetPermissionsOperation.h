// Reads a path's Unix permission bits from "MLST" where the server offers it, else from its entry in the
// listing of its parent directory. Worker thread only; all traffic goes through the session.
#pragma once

#include "operations/FTPOperation.h"

namespace KavriWirna {

class FTPGetPermissionsOperation : public FTPOperation {
public:
    // Sets *mode to 0.
    FTPGetPermissionsOperation(FTPNetChannelProcessor& session, const Kavri::URI& location, int* mode,
                               NetChannelListener* listener);

    // 14 when nothing exists at the location or its parent's listing does not show it.
    void Execute() override;

private:
    int* mode;
};

}  // namespace KavriWirna
