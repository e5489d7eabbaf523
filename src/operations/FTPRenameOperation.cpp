#include "FTPRenameOperation.h"

#include "session/FTPNetChannelProcessor.h"
#include "session/ReplyLine.h"

namespace KavriWirna {

namespace {
constexpr int kPendingFurtherInformation = 350;
constexpr int kActionNotTaken = 450;
}  // namespace

FTPRenameOperation::FTPRenameOperation(FTPNetChannelProcessor& owner, const Kavri::URI& from, const Kavri::URI& to,
                                       NetChannelListener* caller)
    : FTPOperation(owner, from, caller, true, false), targetUri(to), rnfrCommand("RNFR "), rntoCommand("RNTO ") {
    if (itemName == "/") throw WirnaException(Error::AccessDenied);
    if (session.GetRenameStyle1()) {
        rnfrCommand += itemName;
        Kavri::URI fromDirectory = urlUri;
        Kavri::URI targetPath = urlUri;
        fromDirectory.SetPath(absolutePath);
        targetPath.SetPath(ResolvePath(targetUri));
        targetPath.MakeRelativeURI(fromDirectory, true);
        rntoCommand += ToServerCharset(targetPath.GetPath());
    } else {
        rnfrCommand += ToServerCharset(ResolvePath(operationUri));
        rntoCommand += ToServerCharset(ResolvePath(targetUri));
    }
}

void FTPRenameOperation::Execute() {
    HandlerRegistration<HeaderCallbackHandler> registration(session.headerHandlers, this);
    RunCommands({rnfrCommand, rntoCommand});
}

bool FTPRenameOperation::OnCommandRefused(int replyCode) {
    if (replyCode == kActionNotTaken) throw WirnaException(Error::AlreadyExists);
    if (replyCode < kActionNotTaken) return false;
    if (!readyForTarget) throw WirnaException(Error::NotFound);
    throw WirnaException(Exists(targetUri) ? Error::AlreadyExists : Error::AccessDenied);
}

size_t FTPRenameOperation::OnHeader(const char* data, size_t size, size_t count) {
    const size_t n = size * count;
    if (data && n > 0 && LeadingInteger(data, n) == kPendingFurtherInformation) readyForTarget = true;
    return n;
}

}  // namespace KavriWirna
