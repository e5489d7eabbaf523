#include "FTPDeleteFileOperation.h"

#include "ReplyCodes.h"
#include "session/FTPNetChannelProcessor.h"

namespace KavriWirna {

FTPDeleteFileOperation::FTPDeleteFileOperation(FTPNetChannelProcessor& owner, const Kavri::URI& file,
                                               NetChannelListener* caller)
    : FTPOperation(owner, file, caller, true, false), command("DELE " + itemName) {
    if (itemName == "/") throw WirnaException(Error::IsADirectory);
}

void FTPDeleteFileOperation::Execute() { RunCommands({command}); }

bool FTPDeleteFileOperation::OnCommandRefused(int replyCode) {
    if (replyCode < Reply::FileActionNotTaken) return false;
    // Servers refuse a missing file with the same 550 as a forbidden one.
    RaiseNotFoundOrDenied(operationUri);
}

}  // namespace KavriWirna
