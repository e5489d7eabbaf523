// The size of a remote file in bytes (64-bit), as the server's reply to "SIZE" states it.
// Worker thread only, like every FTP operation.
#pragma once

#include "operations/FTPOperation.h"
#include "session/CallbackHandlers.h"

namespace KavriWirna {

class FTPSizeOperation : public FTPOperation, public HeaderCallbackHandler {
public:
    // Sets *size to 0. Throws 22 for a location that ends in "/" or is the root.
    FTPSizeOperation(FTPNetChannelProcessor& session, const Kavri::URI& file, long long* size,
                     NetChannelListener* listener);
    // *size holds the file's size on success. A refused size query gives 22 for a directory, 14 when
    // nothing is there and 16 otherwise; 14 or 16 when the parent directory cannot be entered; 7 for a
    // reply 213 that holds no valid size.
    void Execute() override;
    size_t OnHeader(const char* data, size_t size, size_t count) override;

private:
    // "SIZE" in the file's directory, in binary mode.
    CURLcode SizeByCommand();

    long long* sizeOut;
    std::string fileUrl;  // the file's own URL, for libcurl's size query; empty where no URL may carry it
    bool sizeReported = false;
    bool sizeInvalid = false;
};

}  // namespace KavriWirna
