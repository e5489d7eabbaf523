#include "operations/FTPSizeOperation.h"

#include "operations/ReplyCodes.h"
#include "session/FTPNetChannelProcessor.h"
#include "session/ReplyLine.h"

namespace KavriWirna {

FTPSizeOperation::FTPSizeOperation(FTPNetChannelProcessor& owner, const Kavri::URI& file, long long* size,
                                   NetChannelListener* caller)
    : FTPOperation(owner, file, caller, Target::Item), sizeOut(size) {
    if (operationUri.IsDirectory()) throw WirnaException(Error::IsADirectory);
    *sizeOut = 0;
    ApplyRootRule(RootOperation::Size);
    // Servers that refuse "SIZE" in ASCII mode need binary mode first. Where libcurl knows the connection
    // to be in binary mode, the command goes alone in the file's directory (Execute). Otherwise libcurl
    // asks for the size itself on a no-body request for the file: it sends "TYPE I" first (and "REST 0"
    // after) and remembers that type, so a later ASCII transfer still sends "TYPE A".
    // A name that no URL may carry is asked by command alone (SizeByCommand).
    Kavri::URI fileLocation = urlUri;
    fileLocation.SetPath("/" + ResolvePath(operationUri));
    if (FitsInUrl(ToServerCharset(fileLocation.GetPath()))) fileUrl = EncodedUrl(fileLocation);
}

void FTPSizeOperation::Execute() {
    const bool alone = session.LoginTransferType() == 'I' || fileUrl.empty();
    if (!alone) options.url = fileUrl;
    Prepare();
    // The size of the file's bytes, whatever the transfer type of the channel.
    options.textMode = false;
    HandlerRegistration<HeaderCallbackHandler> registration(session.HeaderHandlers(), this);
    CURLcode rc = alone ? SizeByCommand() : Perform();
    if (alone && !fileUrl.empty() && session.LoginTransferType() != 'I' && (rc == CURLE_OK || rc == CURLE_QUOTE_ERROR)) {
        // libcurl logged in afresh on the way, so the command went out in the new connection's default
        // mode: the question again, libcurl's way.
        *sizeOut = 0;
        sizeReported = false;
        options.url = fileUrl;
        rc = Perform();
    }
    if (rc == CURLE_REMOTE_ACCESS_DENIED) RaiseNotFoundOrDenied();
    if (sizeInvalid) throw WirnaException(Error::UnexpectedReply);
    // libcurl ends with CURLE_REMOTE_FILE_NOT_FOUND when its own "SIZE" is answered with 550, and goes on
    // without a size after any other refusal; the command alone fails with CURLE_QUOTE_ERROR on any.
    if (rc == CURLE_REMOTE_FILE_NOT_FOUND || rc == CURLE_QUOTE_ERROR || (rc == CURLE_OK && !sizeReported)) {
        bool isDirectory = false;
        session.IsDirectory(operationUri, isDirectory, listener, false);
        throw WirnaException(isDirectory ? Error::IsADirectory : Error::AccessDenied);
    }
    CheckResult(rc);
}

CURLcode FTPSizeOperation::SizeByCommand() {
    const std::string size = "SIZE " + itemName;
    // Binary mode by command where libcurl has not set it. Where libcurl believes the connection to be in
    // ASCII mode, that mode is set again after the question, answered or not ("*"): libcurl sends no
    // "TYPE A" before an ASCII transfer in a mode it believes set.
    switch (session.LoginTransferType()) {
        case 'I': return Perform({size});
        case 'A': return Perform({"TYPE I", "*" + size, "TYPE A"});
        default: return Perform({"TYPE I", size});
    }
}

size_t FTPSizeOperation::OnHeader(const char* data, size_t size, size_t count) {
    const size_t n = size * count;
    if (!data || n == 0) return n;
    if (LeadingInteger(data, n) != Reply::FileStatus) return n;
    long long value = 0;
    if (ReplyNumber(data, n, value)) {
        *sizeOut = value;
        sizeReported = true;
    } else {
        sizeInvalid = true;
    }
    return n;
}

}  // namespace KavriWirna
