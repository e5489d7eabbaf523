// Renames or moves a remote file or directory with "RNFR" and "RNTO", naming both either as the
// "RenameStyle" property asks. Worker thread only.
#pragma once

#include <string>

#include "operations/FTPOperation.h"
#include "session/CallbackHandlers.h"

namespace KavriWirna {

class FTPRenameOperation : public FTPOperation, public HeaderCallbackHandler {
public:
    // With "RenameStyle" "style1" the source goes by its bare name and the target by its path relative
    // to the source's directory, which libcurl enters; otherwise both by their absolute paths.
    // Throws 16 when the source is the root and 23 for a target whose path holds CR, LF or NUL or that
    // the server's character set cannot hold.
    FTPRenameOperation(FTPNetChannelProcessor& session, const Kavri::URI& from, const Kavri::URI& to,
                       NetChannelListener* listener);
    // 13 when the target exists, 14 when the source does not, 16 for other refusals of the target.
    void Execute() override;
    size_t OnHeader(const char* data, size_t size, size_t count) override;

private:
    // The refusal rule's probe: 14 when "RNFR" was not answered with 350 or the source is missing, 13
    // when the target exists.
    void ProbeSourceAndTarget();

    Kavri::URI targetUri;
    std::string rnfrCommand;
    std::string rntoCommand;
    bool readyForTarget = false;  // "RNFR" was answered with 350
};

}  // namespace KavriWirna
