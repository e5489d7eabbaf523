// Stores the content of a host stream, from its current position to its end, as one remote file.
// Worker thread only; the source is used only inside Execute.
#pragma once

#include <istream>

#include "operations/FTPOperation.h"
#include "session/CallbackHandlers.h"

namespace KavriWirna {

class FTPPutOperation : public FTPOperation, public ReadCallbackHandler {
public:
    // `source` (not owned) must outlive the operation. 18 when it is not good, 22 when the location
    // resolves to a directory.
    FTPPutOperation(FTPNetChannelProcessor& session, const Kavri::URI& file, std::istream& source,
                    NetChannelListener* listener);

    // Uploads the bytes from the source's position on; line ends are converted in ASCII mode. The progress
    // total is the count of those bytes, -1 (unknown) when the stream cannot tell. Errors: 18 when the source fails
    // during the transfer, or when its position cannot be restored after measuring (nothing is sent then);
    // 17 for reply 552; 5 when the data connection cannot be set up ("ABOR" sent); for another refusal of
    // 450 or more 16 when the file exists, 14 when its directory does not, else 16; 2 cancelled; otherwise
    // the mapped libcurl result. Afterwards the source stands where the last read left it.
    // With "Resume" on and the source past its start, the bytes go to the end of the server's file ("APPE"),
    // which must hold exactly as many bytes as lie before the source's position (asked by SIZE first); the
    // progress figures count the whole file. Nothing is sent beyond the size query when: the source
    // cannot tell its position (18), the transfer is in ASCII mode (24), the server's file holds another
    // size (12), or the size query fails (its code: 14 no such file); the same when nothing is left to send
    // (success).
    void Execute() override;
    // One read from the source per block libcurl asks for, while this is the current operation.
    size_t OnRead(char* buffer, size_t size, size_t count) override;
    double UploadTotal() const override { return uploadTotal; }

private:
    // The refusal rule's probe of what exists: 16 when the file does, 14 when its directory does not;
    // nothing where the queries cannot tell. (17 for reply 552, wherever the transfer stopped, is the
    // operation's decisive reply.)
    void ProbeFileThenDirectory();
    // Checks that the server's file holds `position` bytes (12 otherwise) and makes the upload append.
    void AppendsAt(std::streamoff position);
    // Checks that the server's file holds `expected` bytes after an append (19 otherwise).
    void CheckAppended(std::streamoff expected);

    std::istream* source;
    double uploadTotal = 0;  // the bytes from the source's position on (a resumed upload: the whole file), -1 when
                             // the stream cannot tell
    bool streamFailed;
};

}  // namespace KavriWirna
