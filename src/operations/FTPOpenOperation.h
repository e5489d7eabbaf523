// Connects: creates the session's libcurl handle, logs in, settles the current directory from the
// server's replies to "PWD", enters the location's path, and measures the server clock when asked to.
#pragma once

#include "operations/FTPOperation.h"
#include "session/CallbackHandlers.h"

namespace KavriWirna {

class FTPOpenOperation : public FTPOperation, public HeaderCallbackHandler {
public:
    FTPOpenOperation(FTPNetChannelProcessor& session, const Kavri::URI& server, NetChannelListener* listener);

    // 9 already connected, 12 scheme neither "ftp" nor "ftps", 1 no handle, 6 login refused, 5 timed out,
    // 4 no connection or a TLS failure (protocolErrorText says which; no QUIT sent); 14/16 start directory
    // missing/refused (QUIT sent); others mapped.
    void Execute() override;
    size_t OnHeader(const char* data, size_t size, size_t count) override;

private:
    // Seconds between the local clock and the time the server's listing shows for a file it just stored;
    // FTPNetChannelProcessor::kClockNotMeasured when the probe file cannot be stored or is not listed.
    // A step that runs out of the connect's time throws its 5.
    long long MeasureServerClock();
};

}  // namespace KavriWirna
