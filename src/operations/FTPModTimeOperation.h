// The modification time of a remote file or directory: the server's reply to "MDTM", or, where the server
// refuses that command, the time its parent directory's listing shows. Worker thread only.
#pragma once

#include <string>

#include "operations/FTPOperation.h"
#include "session/CallbackHandlers.h"

namespace KavriWirna {

// The time of a reply 213 to "MDTM" ('213 YYYYMMDDhhmmss' with optional fraction digits; "." is skipped
// anywhere), read as UTC, into `ticks` in TimeStamp ticks. False, `ticks` untouched, unless all fourteen
// digits are there, form a real date and time (second 60, a leap second, runs into the next minute) and
// are followed by nothing but fraction digits and text after white space.
bool ParseMdtmReply(const std::string& line, long long& ticks);

class FTPModTimeOperation : public FTPOperation, public HeaderCallbackHandler {
public:
    // Sets *ticks to 0.
    FTPModTimeOperation(FTPNetChannelProcessor& session, const Kavri::URI& location, long long* ticks,
                        NetChannelListener* listener);
    // *ticks holds the time in TimeStamp ticks on success. 14 when the location does not exist or is not
    // in its parent's listing, 16 when the time of the root is asked of a server without "MDTM", 7 for a
    // reply 213 that holds no valid time.
    void Execute() override;
    size_t OnHeader(const char* data, size_t size, size_t count) override;

private:
    // Takes the time from the parent directory's listing; 14 when the name is not listed.
    void TakeTimeFromListing();

    long long* ticksOut;
    bool timeFound = false;
    bool timeInvalid = false;
};

}  // namespace KavriWirna
