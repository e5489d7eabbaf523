// Answers whether something exists at a path: "MLST" where the server offers it, else (and when MLST is
// refused) a "CWD" into it, then a rename probe ("RNFR", "ABOR", "MDTM") or a search in the parent's
// listing, as "FastFileExists" chooses. Worker thread only; moves the server's CWD.
#pragma once

#include <string>

#include "FTPOperation.h"
#include "session/CallbackHandlers.h"

namespace KavriWirna {

class FTPFileNameExistsOperation : public FTPOperation, public HeaderCallbackHandler {
public:
    // Sets *exists to false.
    FTPFileNameExistsOperation(FTPNetChannelProcessor& session, const Kavri::URI& location, bool* exists,
                               NetChannelListener* listener);

    // *exists holds the answer. A parent that is missing or cannot be entered answers false; other
    // failures of the probes propagate.
    void Execute() override;
    // Reads the replies to "RNFR": 350 means the item exists, a 550 that says "No such" that it does not.
    size_t OnHeader(const char* data, size_t size, size_t count) override;

private:
    void ProbeByRenaming();
    void ProbeByListing();
    // Sends "RNTO" with the item's own name right after a probe whose "RNFR" the server accepted.
    void EndPendingRename();
    // The item's absolute path in the server's character set: libcurl sends a raw command after a return
    // to the login directory.
    std::string ItemPath() const;

    bool* exists;
    bool settled = false;  // a reply has told whether the item exists
};

}  // namespace KavriWirna
