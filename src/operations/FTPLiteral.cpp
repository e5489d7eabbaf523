#include "operations/FTPLiteral.h"

#include <strings.h>

#include "operations/ReplyCodes.h"
#include "session/FTPNetChannelProcessor.h"
#include "session/ReplyLine.h"

namespace KavriWirna {

FTPLiteral::FTPLiteral(FTPNetChannelProcessor& owner, const std::string& text, int* replyCode,
                       std::string* replyText)
    : FTPOperation(owner, owner.ServerUri(), nullptr, Target::ServerRoot),
      command(text),
      replyCodeOut(replyCode),
      replyTextOut(replyText),
      movesDirectory(MovesDirectory(text)) {
    *replyCodeOut = 0;
    if (replyTextOut) replyTextOut->clear();
    RefuseLineBreaks(command);
    // Sent where the server is: libcurl sends no CWD before it, and keeps the directory it remembers.
    StayInDirectory();
}

bool FTPLiteral::MovesDirectory(const std::string& command) {
    const std::string verb = command.substr(0, command.find(' '));
    for (const char* moving : {"CWD", "XCWD", "CDUP", "XCUP"})
        if (strcasecmp(verb.c_str(), moving) == 0) return true;
    return false;
}

bool FTPLiteral::StayedWhereItWas(int replyCode) {
    return replyCode >= Reply::FileActionNotTaken && replyCode < 600;
}

void FTPLiteral::Execute() {
    Prepare();
    {
        HandlerRegistration<HeaderCallbackHandler> registration(session.HeaderHandlers(), this);
        // Sent after the (empty) transfer, with "*" so that libcurl accepts any reply and keeps the
        // connection: the reply is ours to read, not an error of the transfer.
        const CURLcode rc = Perform({"*" + command});
        // No reply within the time left is no answer at all: the operation around it has run out of time.
        if (rc == CURLE_OPERATION_TIMEDOUT) CheckResult(rc);
    }
    if (replyTextOut && replyTooLong) replyTextOut->clear();
    if (movesDirectory && !StayedWhereItWas(*replyCodeOut)) ReturnToEntryPath();
}

void FTPLiteral::ReturnToEntryPath() {
    // The server may have left the directory libcurl remembers, before a later call there libcurl would then
    // send no CWD. A perform at the root URL sends libcurl to its entry path (the login directory) and leaves
    // it remembering that; where it remembers being there already it sends nothing, and the server may be
    // elsewhere: a memory never trusted, since every call whose commands depend on the server's directory
    // has an absolute path for its URL, which libcurl enters unless it remembers being in it.
    options.url = ServerRootUrl(session.ServerUri(), session.Settings().pathnameCharset);
    options.stayInDirectory = false;
    const CURLcode rc = Perform();
    // After a refused CWD libcurl 8 may keep the directory it remembered, which the server has left; after
    // any other failure the connection may be gone, or not: the next call logs in afresh.
    if (rc != CURLE_OK) session.SeverConnection();
    if (rc == CURLE_OPERATION_TIMEDOUT) CheckResult(rc);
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
