/*
 * Both commands are built in the constructor, so a target the server's character set cannot hold
 * throws before Execute sends either. Execute sends the pair while OnHeader watches for a 350
 * reply, and where a refusal is sorted by the probe, that flag and the existence queries pick the
 * error.
 */
#include "operations/FTPRenameOperation.h"

#include "operations/ReplyCodes.h"
#include "session/FTPNetChannelProcessor.h"
#include "session/ReplyLine.h"

namespace KavriWirna {

FTPRenameOperation::FTPRenameOperation(FTPNetChannelProcessor& owner, const Kavri::URI& from, const Kavri::URI& to,
                                       NetChannelListener* caller)
    : FTPOperation(owner, from, caller, Target::Item), targetUri(to), rnfrCommand("RNFR "), rntoCommand("RNTO ") {
    ApplyRootRule(RootOperation::Rename);
    RefuseForeignLocation(targetUri);
    FollowRefusalRule(RefusalOperation::Rename, [this] { ProbeSourceAndTarget(); });
    if (session.Settings().renameStyle1) {
        // With source /a/x and target /a/b/y this branch yields "RNFR x" and "RNTO b/y"; itemName
        // is already in the server's character set.
        rnfrCommand += itemName;
        Kavri::URI fromDirectory = urlUri;
        Kavri::URI targetPath = urlUri;
        fromDirectory.SetPath(absolutePath);
        targetPath.SetPath(ResolvePath(targetUri));
        targetPath.MakeRelativeURI(fromDirectory, true);
        rntoCommand += ToServerCharset(targetPath.GetPath());
    } else {
        // absolutePath holds only the parent directory here, so the source is resolved again in
        // full.
        rnfrCommand += ToServerCharset(ResolvePath(operationUri));
        rntoCommand += ToServerCharset(ResolvePath(targetUri));
    }
}

void FTPRenameOperation::Execute() {
    HandlerRegistration<HeaderCallbackHandler> registration(session.HeaderHandlers(), this);
    RunCommands({rnfrCommand, rntoCommand});
}

void FTPRenameOperation::ProbeSourceAndTarget() {
    // A 350 to "RNFR" does not prove the source is there: some servers look only at "RNTO".
    if (!readyForTarget || !Exists(operationUri)) throw WirnaException(Error::NotFound);
    if (Exists(targetUri)) throw WirnaException(Error::AlreadyExists);
}

size_t FTPRenameOperation::OnHeader(const char* data, size_t size, size_t count) {
    const size_t n = size * count;
    if (data && n > 0 && LeadingInteger(data, n) == Reply::PendingFurtherInformation) readyForTarget = true;
    // Any count other than n would make libcurl stop the transfer.
    return n;
}

}  // namespace KavriWirna
