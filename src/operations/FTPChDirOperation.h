// Enters a directory: libcurl changes into it and asks "PWD", and the session's current directory moves
// to the directory the server names in its reply, only once the command has succeeded. Worker thread only.
#pragma once

#include "operations/FTPOperation.h"
#include "session/CallbackHandlers.h"

namespace KavriWirna {

class FTPChDirOperation : public FTPOperation, public HeaderCallbackHandler {
public:
    FTPChDirOperation(FTPNetChannelProcessor& session, const Kavri::URI& directory, NetChannelListener* listener);

    // 14 nothing at the location, 16 it cannot be entered (a file, or refused), 2 a "PWD" reply without
    // a usable path; otherwise the mapped libcurl result. The current directory keeps its value on failure.
    void Execute() override;
    size_t OnHeader(const char* data, size_t size, size_t count) override;
};

}  // namespace KavriWirna
