#include "FTPLiteral.h"

#include "session/FTPNetChannelProcessor.h"
#include "session/ReplyLine.h"

namespace KavriWirna {

FTPLiteral::FTPLiteral(FTPNetChannelProcessor& owner, const std::string& text, int* replyCode)
    : FTPOperation(owner, owner.ServerUri(), nullptr, Target::ServerRoot), command(text), replyCodeOut(replyCode) {
    *replyCodeOut = 0;
    RefuseLineBreaks(command);
}

void FTPLiteral::Execute() {
    Prepare();
    HandlerRegistration<HeaderCallbackHandler> registration(session.headerHandlers, this);
    // Sent after the (empty) transfer, with "*" so that libcurl accepts any reply and keeps the
    // connection: the reply is ours to read, not an error of the transfer.
    const CURLcode rc = session.PerformWithCommands({"*" + command});
    // No reply within the time left is no answer at all: the operation around it has run out of time.
    if (rc == CURLE_OPERATION_TIMEDOUT) CheckResult(rc);
}

size_t FTPLiteral::OnHeader(const char* data, size_t size, size_t count) {
    const size_t n = size * count;
    if (data && n > 0) *replyCodeOut = LeadingInteger(data, n);
    return n;
}

}  // namespace KavriWirna
