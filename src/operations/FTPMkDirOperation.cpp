#include "operations/FTPMkDirOperation.h"

#include "session/FTPNetChannelProcessor.h"

namespace KavriWirna {

FTPMkDirOperation::FTPMkDirOperation(FTPNetChannelProcessor& owner, const Kavri::URI& directory,
                                     NetChannelListener* caller)
    : FTPOperation(owner, directory, caller, Target::Item), command("MKD " + itemName) {
    if (HasInvalidNameChars(command)) throw WirnaException(Error::InvalidName);
}

void FTPMkDirOperation::Execute() {
    ApplyRootRule(RootOperation::MkDir);
    RunCommands({command});
}

bool FTPMkDirOperation::OnRefused(int /*replyCode*/) {
    throw WirnaException(Exists(operationUri) ? Error::AlreadyExists : Error::AccessDenied);
}

}  // namespace KavriWirna
