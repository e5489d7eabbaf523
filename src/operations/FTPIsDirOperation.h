// Answers whether a path is a directory that can be entered: by "MLST" where the server offers it (a
// file, or a directory whose "perm" says), else by a "CWD" into it, and an existence query when that is
// refused. Worker thread only. The probe changes the server's working directory.
#pragma once

#include "operations/FTPOperation.h"

namespace KavriWirna {

class FTPIsDirOperation : public FTPOperation {
public:
    // *isDirectory is written only when Execute succeeds.
    FTPIsDirOperation(FTPNetChannelProcessor& session, const Kavri::URI& location, bool* isDirectory,
                      NetChannelListener* listener);

    // 14 when nothing exists at the location.
    void Execute() override;

private:
    bool* isDirectory;
};

}  // namespace KavriWirna
