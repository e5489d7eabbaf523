#include "operations/FTPChDirOperation.h"

#include "session/FTPNetChannelProcessor.h"

namespace KavriWirna {

FTPChDirOperation::FTPChDirOperation(FTPNetChannelProcessor& owner, const Kavri::URI& directory,
                                     NetChannelListener* caller)
    : FTPOperation(owner, directory, caller, Target::Directory) {}

void FTPChDirOperation::Execute() {
    HandlerRegistration<HeaderCallbackHandler> registration(session.HeaderHandlers(), this);
    // The location's text is never taken for the new directory: the server's answer is.
    RunCommands({"PWD"});
    ApplyReportedDirectory();
}

size_t FTPChDirOperation::OnHeader(const char* data, size_t size, size_t count) {
    return OnWorkingDirectoryReply(data, size, count);
}

}  // namespace KavriWirna
