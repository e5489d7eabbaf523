/*
 * Fixes the "DELE" text and the rules for root and refusals at construction; Execute then sends
 * that text.
 */
#include "operations/FTPDeleteFileOperation.h"

#include "session/FTPNetChannelProcessor.h"

namespace KavriWirna {

FTPDeleteFileOperation::FTPDeleteFileOperation(FTPNetChannelProcessor& owner, const Kavri::URI& file,
                                               NetChannelListener* caller)
    : FTPOperation(owner, file, caller, Target::Item), command("DELE " + itemName) {
    // Throws for the root, so no operation exists to execute.
    ApplyRootRule(RootOperation::DeleteFile);
    FollowRefusalRule(RefusalOperation::DeleteFile);
}

void FTPDeleteFileOperation::Execute() { RunCommands({command}); }

}  // namespace KavriWirna
