#include "operations/FTPLiteral.h"

#include <strings.h>

#include "session/FTPNetChannelProcessor.h"
#include "session/ReplyLine.h"

namespace KavriWirna {

FTPLiteral::FTPLiteral(FTPNetChannelProcessor& owner, const std::string& text, int* replyCode,
                       std::string* replyText)
    : FTPOperation(owner, owner.ServerUri(), nullptr, Target::ServerRoot),
      command(text),
      replyCodeOut(replyCode),
      replyTextOut(replyText) {
    *replyCodeOut = 0;
    if (replyTextOut) replyTextOut->clear();
    RefuseLineBreaks(command);
    // Sent where the server is: libcurl then sends no CWD before it, nor the next operation after it.
    // A command that moves the server's directory goes from the server's root instead, after which
    // libcurl enters the next operation's directory afresh.
    if (!MovesDirectory(command)) StayInDirectory();
}

bool FTPLiteral::MovesDirectory(const std::string& command) {
    const std::string verb = command.substr(0, command.find(' '));
    for (const char* moving : {"CWD", "XCWD", "CDUP", "XCUP"})
        if (strcasecmp(verb.c_str(), moving) == 0) return true;
    return false;
}

void FTPLiteral::Execute() {
    Prepare();
    HandlerRegistration<HeaderCallbackHandler> registration(session.HeaderHandlers(), this);
    // Sent after the (empty) transfer, with "*" so that libcurl accepts any reply and keeps the
    // connection: the reply is ours to read, not an error of the transfer.
    const CURLcode rc = Perform({"*" + command});
    // No reply within the time left is no answer at all: the operation around it has run out of time.
    if (rc == CURLE_OPERATION_TIMEDOUT) CheckResult(rc);
    if (replyTextOut && replyTooLong) replyTextOut->clear();
}

size_t FTPLiteral::OnHeader(const char* data, size_t size, size_t count) {
    const size_t n = size * count;
    if (!data || n == 0) return n;
    *replyCodeOut = LeadingInteger(data, n);
    if (!replyTextOut) return n;
    // The command is the last one sent: replies before it (a new login's) are dropped as the next begins.
    if (replyEnded) {
        replyTextOut->clear();
        replyTooLong = false;
    }
    replyEnded = IsFinalReplyLine(data, n);
    if (replyTextOut->size() + n > kMaxReplyText) replyTooLong = true;
    if (!replyTooLong) replyTextOut->append(data, n);
    return n;
}

}  // namespace KavriWirna
