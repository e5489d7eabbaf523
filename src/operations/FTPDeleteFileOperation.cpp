#include "operations/FTPDeleteFileOperation.h"

#include "session/FTPNetChannelProcessor.h"

namespace KavriWirna {

FTPDeleteFileOperation::FTPDeleteFileOperation(FTPNetChannelProcessor& owner, const Kavri::URI& file,
                                               NetChannelListener* caller)
    : FTPOperation(owner, file, caller, Target::Item), command("DELE " + itemName) {
    ApplyRootRule(RootOperation::DeleteFile);
}

void FTPDeleteFileOperation::Execute() { RunCommands({command}); }

bool FTPDeleteFileOperation::OnRefused(int /*replyCode*/) {
    // Servers refuse a missing file with the same 550 as a forbidden one.
    RaiseNotFoundOrDenied(operationUri);
}

}  // namespace KavriWirna
