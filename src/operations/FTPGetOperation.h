// Downloads one remote file into a stream of the host, block by block as libcurl receives it.
// Worker thread only; the sink is used only inside Execute.
#pragma once

#include <ostream>

#include "operations/FTPOperation.h"
#include "session/CallbackHandlers.h"

namespace KavriWirna {

class FTPGetOperation : public FTPOperation, public WriteCallbackHandler, public HeaderCallbackHandler {
public:
    // `sink` (not owned) must outlive the operation. 22 when the location resolves to a directory.
    FTPGetOperation(FTPNetChannelProcessor& session, const Kavri::URI& file, std::ostream& sink,
                    NetChannelListener* listener);

    // Writes the whole file to the sink; with "Resume" on, the file from the sink's position (tellp) on,
    // after "REST" with that position. Errors: 18 when the sink fails (badbit or failbit) during the
    // transfer; 19 when the file arrives incomplete (fewer bytes than announced in binary mode, or a final
    // reply other than 226/250); 7, before any byte is written, when the reply to libcurl's own "SIZE"
    // holds a number that is no valid size (libcurl would read a length out of it; a reply with no
    // number at all leaves the size unknown); 5 when the data connection cannot be set up ("ABOR" sent); 14 missing,
    // 16 refused for a refusal of 450 or more; 2 cancelled; otherwise the mapped libcurl result. On every
    // failure the sink keeps the bytes received so far: a host that must not keep a partial file discards
    // or truncates it itself. With "Resume" on: 18 when the sink cannot tell its position, 24 in ASCII
    // mode at a position past 0 and when the server refuses "REST", 12 when the position lies past the
    // end of the file (by its SIZE reply); nothing is written then.
    void Execute() override;
    // One write to the sink per block received, while this is the current operation.
    size_t OnWrite(const char* data, size_t size, size_t count) override;
    // Stops the transfer at a reply 213 (to "SIZE") with a number that ReplyNumber does not read, or one
    // below a resumed download's offset.
    size_t OnHeader(const char* data, size_t size, size_t count) override;
    // A resumed download's total is the size the SIZE reply gave, 0 (unknown) without one: libcurl's figure
    // is the file's size before the transfer and the remaining bytes during it.
    double DownloadTotal(double reported) const override;

private:
    std::ostream* sink;
    bool streamFailed;
    bool sizeInvalid = false;
    bool offsetPastEnd = false;  // a resumed download's offset lies past the size the SIZE reply gave
    double announcedSize = 0;  // the file's size by the SIZE reply, 0 without one
};

}  // namespace KavriWirna
