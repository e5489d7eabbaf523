#include "operations/FTPCopyPermissionsOperation.h"

#include "session/FTPNetChannelProcessor.h"

namespace KavriWirna {

FTPCopyPermissionsOperation::FTPCopyPermissionsOperation(FTPNetChannelProcessor& owner, const Kavri::URI& source,
                                                         const Kavri::URI& destination, NetChannelListener* caller)
    : FTPOperation(owner, source, caller, Target::Commands), target(destination) {
    // The target is checked before the source's bits are read, so a bad one costs no command.
    RefuseForeignLocation(target);
    Kavri::URI targetDirectory;
    targetDirectory.SetPath(ResolvePath(target));
    ToServerCharset(targetDirectory.GetPath());
    // The mode is set from the target's directory, which libcurl enters by its URL.
    targetDirectory.RemoveLastPathComponent();
    if (!FitsInUrl(ToServerCharset(targetDirectory.GetPath()))) throw WirnaException(Error::InvalidName);
}

void FTPCopyPermissionsOperation::Execute() {
    int mode = 0;
    session.GetPermissions(operationUri, mode, listener, false);
    // Bits that read as none are a listing that shows none, not a wish to lock the target.
    if (mode == 0) throw WirnaException(Error::Unclassified);
    session.ChMod(target, mode, listener, false);
}

}  // namespace KavriWirna
