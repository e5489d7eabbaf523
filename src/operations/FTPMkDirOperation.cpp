#include "operations/FTPMkDirOperation.h"

#include "session/FTPNetChannelProcessor.h"

namespace KavriWirna {

FTPMkDirOperation::FTPMkDirOperation(FTPNetChannelProcessor& owner, const Kavri::URI& directory,
                                     NetChannelListener* caller)
    : FTPOperation(owner, directory, caller, Target::Item), command("MKD " + itemName) {
    if (HasInvalidNameChars(command)) throw WirnaException(Error::InvalidName);
    FollowRefusalRule(RefusalOperation::MkDir);
}

void FTPMkDirOperation::Execute() {
    ApplyRootRule(RootOperation::MkDir);
    RunCommands({command});
}

}  // namespace KavriWirna
