// Removes a directory with "RMD" in its parent directory; when the server says no, a listing of the
// directory tells a directory that still has entries from a missing or a refused one. Worker thread only.
#pragma once

#include <string>

#include "operations/FTPOperation.h"

namespace KavriWirna {

class FTPDeleteDirOperation : public FTPOperation {
public:
    // 16 for the root: nothing is sent.
    FTPDeleteDirOperation(FTPNetChannelProcessor& session, const Kavri::URI& directory,
                          NetChannelListener* listener);

    // 20 the directory has entries, 14 nothing at the location, 16 refused (or not a directory),
    // 14 or 16 when the parent cannot be entered.
    void Execute() override;

private:
    // The refusal rule's probe, the directory's listing: 20 when it has entries, 14 when it is missing, 2
    // cancelled; nothing for an empty listing or one that fails otherwise.
    void ProbeEntries();

    std::string command;
};

}  // namespace KavriWirna
