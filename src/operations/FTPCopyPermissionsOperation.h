// Copies the Unix permission bits of one path to another: reads the source's bits from its parent's
// listing, then sets them on the target with "SITE CHMOD". Worker thread only.
#pragma once

#include "operations/FTPOperation.h"

namespace KavriWirna {

class FTPCopyPermissionsOperation : public FTPOperation {
public:
    FTPCopyPermissionsOperation(FTPNetChannelProcessor& session, const Kavri::URI& source, const Kavri::URI& target,
                                NetChannelListener* listener);
    // 12 and 23 for a target that no "SITE CHMOD" could take, before any command is sent.

    // 0 when the source shows no permission bits (nothing is sent to the target); otherwise the errors of
    // reading the source's bits and of setting the target's.
    void Execute() override;

private:
    Kavri::URI target;
};

}  // namespace KavriWirna
