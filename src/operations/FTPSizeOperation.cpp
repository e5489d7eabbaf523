#include "FTPSizeOperation.h"

#include "ReplyCodes.h"
#include "session/FTPNetChannelProcessor.h"
#include "session/ReplyLine.h"

namespace KavriWirna {

FTPSizeOperation::FTPSizeOperation(FTPNetChannelProcessor& owner, const Kavri::URI& file, long long* size,
                                   NetChannelListener* caller)
    : FTPOperation(owner, file, caller, Target::Location), sizeOut(size) {
    if (operationUri.IsDirectory()) throw WirnaException(Error::IsADirectory);
    *sizeOut = 0;
    if (IsRoot()) throw WirnaException(Error::IsADirectory);
}

// libcurl asks for the size itself on a no-body request for the file: it sends "TYPE I" first where
// needed, which servers that refuse "SIZE" in ASCII mode require, and it remembers that type, so a later
// ASCII transfer still sends "TYPE A".
void FTPSizeOperation::Execute() {
    Prepare();
    // The size of the file's bytes, whatever the transfer type of the channel.
    curl_easy_setopt(curlHandle, CURLOPT_TRANSFERTEXT, 0L);
    HandlerRegistration<HeaderCallbackHandler> registration(session.headerHandlers, this);
    const CURLcode rc = Perform();
    // The file's directory could not be entered.
    if (rc == CURLE_REMOTE_ACCESS_DENIED) RaiseNotFoundOrDenied(ParentDirectory());
    // libcurl ends with CURLE_REMOTE_FILE_NOT_FOUND when "SIZE" is answered with 550, and goes on without
    // a size after any other refusal.
    if (rc == CURLE_REMOTE_FILE_NOT_FOUND || (rc == CURLE_OK && !sizeReported)) {
        bool isDirectory = false;
        session.IsDirectory(operationUri, isDirectory, listener, false);
        throw WirnaException(isDirectory ? Error::IsADirectory : Error::AccessDenied);
    }
    CheckResult(rc);
}

size_t FTPSizeOperation::OnHeader(const char* data, size_t size, size_t count) {
    const size_t n = size * count;
    if (!data || n == 0 || !IsCurrent()) return n;
    if (LeadingInteger(data, n) == Reply::FileStatus && n > 4) {
        *sizeOut = LeadingInteger64(data + 4, n - 4);
        sizeReported = true;
    }
    return n;
}

}  // namespace KavriWirna
