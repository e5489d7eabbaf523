// Answers whether something exists at a path: "MLST" where the server offers it (its 550 with an "MLST" of
// the parent that says the parent may be entered means "missing"), else (and when MLST is refused
// otherwise) a "CWD" into it, then a rename probe ("RNFR" and "RNTO" to the same name, "MDTM", the parent's
// listing where they disagree) or a search in the parent's listing, as "FastFileExists" chooses. Worker thread only; moves the server's CWD.
#pragma once

#include <string>

#include "operations/FTPOperation.h"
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
    // Reads the replies of the rename probe: a 550 that says "No such" means the item is missing; a 350
    // alone proves nothing, as some servers accept any name for "RNFR".
    size_t OnHeader(const char* data, size_t size, size_t count) override;

private:
    void ProbeByRenaming();
    void ProbeByListing();
    // The item's absolute path in the server's character set: libcurl sends a raw command after a return
    // to the login directory.
    std::string ItemPath() const;

    bool* exists;
    bool renameAccepted = false;  // "RNFR" was answered with 350
    bool missing = false;         // a reply said the item is missing
};

}  // namespace KavriWirna
