// Disconnects: says "QUIT", releases the session's libcurl handle and puts the properties back to
// their defaults. Does nothing on a session that is not connected.
#pragma once

#include "operations/FTPOperation.h"

namespace KavriWirna {

class FTPCloseOperation : public FTPOperation {
public:
    FTPCloseOperation(FTPNetChannelProcessor& session, NetChannelListener* listener);
    void Execute() override;
};

}  // namespace KavriWirna
