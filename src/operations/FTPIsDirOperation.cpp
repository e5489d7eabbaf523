/*
 * Tries to enter the path and, only when that fails, asks whether it exists; the root is answered
 * without any command.
 */
#include "FTPIsDirOperation.h"

#include "ReplyCodes.h"
#include "session/FTPNetChannelProcessor.h"

namespace KavriWirna {

FTPIsDirOperation::FTPIsDirOperation(FTPNetChannelProcessor& owner, const Kavri::URI& location, bool* answer,
                                     NetChannelListener* caller)
    : FTPOperation(owner, location, caller, Target::Location), isDirectory(answer) {}

void FTPIsDirOperation::Execute() {
    if (IsRoot()) {
        *isDirectory = true;
        return;
    }
    std::string path = absolutePath;
    // "/pub/" is sent as "/pub"; the root has already returned, so the path cannot become empty
    // here.
    if (path.back() == '/') path.pop_back();
    int reply = 0;
    session.SendLiteral(CwdCommand(path), reply);
    if (reply == Reply::FileActionDone) {
        *isDirectory = true;
        return;
    }
    if (!Exists(operationUri)) throw WirnaException(Error::NotFound);
    *isDirectory = false;
}

}  // namespace KavriWirna
