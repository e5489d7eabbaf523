// The modification time of a remote file or directory: the server's reply to "MDTM", or, where the server
// refuses that command, the time its parent directory's listing shows. Worker thread only.
#pragma once

#include <string>

#include "FTPOperation.h"
#include "session/CallbackHandlers.h"

namespace KavriWirna {

// The time of a reply 213 to "MDTM" ('213 YYYYMMDDhhmmss' with optional fraction digits), read as UTC, in
// TimeStamp ticks; out-of-range fields roll over into the next larger one. 0 for a line of 4 characters
// or fewer.
long long ParseMdtmReply(const std::string& line);

class FTPModTimeOperation : public FTPOperation, public HeaderCallbackHandler {
public:
    // Sets *ticks to 0.
    FTPModTimeOperation(FTPNetChannelProcessor& session, const Kavri::URI& location, long long* ticks,
                        NetChannelListener* listener);
    // *ticks holds the time in TimeStamp ticks on success. 14 when the location does not exist or is not
    // in its parent's listing, 16 when the time of the root is asked of a server without "MDTM".
    void Execute() override;
    size_t OnHeader(const char* data, size_t size, size_t count) override;

private:
    bool OnCommandRefused(int replyCode) override;
    // Takes the time from the parent directory's listing; 14 when the name is not listed.
    void TakeTimeFromListing();

    long long* ticksOut;
    bool timeFound = false;
};

}  // namespace KavriWirna
