#include "operations/FTPGetOperation.h"

#include <string>

#include "operations/ReplyCodes.h"
#include "session/FTPNetChannelProcessor.h"
#include "session/ReplyLine.h"

namespace KavriWirna {

namespace {
// Whether a reply line holds a digit after its code.
bool HasDigit(const char* data, size_t n) {
    for (size_t i = 3; i < n; ++i)
        if (data[i] >= '0' && data[i] <= '9') return true;
    return false;
}
}  // namespace

FTPGetOperation::FTPGetOperation(FTPNetChannelProcessor& owner, const Kavri::URI& file, std::ostream& target,
                                 NetChannelListener* caller)
    : FTPOperation(owner, file, caller, Target::Location), sink(&target), streamFailed(false) {
    // The resolved path, whatever the spelling: ".", "sub/.." and "/" name directories too.
    if (absolutePath.back() == '/') throw WirnaException(Error::IsADirectory);
    FollowRefusalRule(RefusalOperation::Get);
}

void FTPGetOperation::Execute() {
    Prepare();
    options.body = true;
    std::streamoff position = -1;
    try {
        if (session.Settings().resume) position = sink->tellp();
    } catch (...) {
        // A stream that reports failures by exception cannot tell either.
    }
    // libcurl asks for the size first and retrieves nothing at the file's end; "REST" goes out only for an
    // offset past 0.
    options.resumeFrom = ResumeOffset(position);
    CURLcode rc;
    {
        // Only while the bytes flow: the queries below must not find this operation registered.
        HandlerRegistration<WriteCallbackHandler> registration(session.WriteHandlers(), this);
        HandlerRegistration<HeaderCallbackHandler> replies(session.HeaderHandlers(), this);
        rc = Perform();
    }
    if (sizeInvalid) throw WirnaException(Error::UnexpectedReply);
    if (offsetPastEnd) {
        WirnaException failure(Error::InvalidArgument);
        failure.message = "the sink stands at " + std::to_string(resumedAt) + ", past the end of the file (" +
                          std::to_string(static_cast<long long>(announcedSize)) + " bytes)";
        throw failure;
    }
    if (streamFailed) throw WirnaException(Error::StreamFailure);
    // Result 18 (CURLE_PARTIAL_FILE) is a truncated file, mapped to 19: fewer bytes than the SIZE reply
    // announced, or a final reply other than 226/250. libcurl compares no size in ASCII mode, so line
    // ends converted there never raise it.
    Settle(Phase::Transfer, rc);
}

size_t FTPGetOperation::OnWrite(const char* data, size_t size, size_t count) {
    const size_t n = size * count;
    if (!data || n == 0) return n;
    try {
        sink->write(data, static_cast<std::streamsize>(n));
    } catch (...) {
        // A sink that reports failures by exception has failed all the same.
        streamFailed = true;
        return 0;
    }
    // failbit too: a write on a failed stream stores nothing, so going on would lose the rest silently.
    if (sink->fail()) {
        streamFailed = true;
        return 0;
    }
    return n;
}

// libcurl takes the length it reads from a SIZE reply as the file's length and stops the transfer there,
// reading even "213 -5" as 5: a reply whose number is no valid size must end the download before any
// byte. A reply without any number ("213 File status") leaves the size unknown, as a refusal does.
size_t FTPGetOperation::OnHeader(const char* data, size_t size, size_t count) {
    const size_t n = size * count;
    if (!data || n == 0 || LeadingInteger(data, n) != Reply::FileStatus) return n;
    long long value = 0;
    if (ReplyNumber(data, n, value)) {
        announcedSize = static_cast<double>(value);
        // Stopped here, before the data connection is used: libcurl's own check of the offset comes after
        // the data connection's set-up, whose failure it may then report instead.
        offsetPastEnd = resumedAt > value;
        return offsetPastEnd ? 0 : n;
    }
    if (!HasDigit(data, n)) return n;
    sizeInvalid = true;
    return 0;
}

double FTPGetOperation::DownloadTotal(double reported) const {
    return ResumedBytes() > 0 ? announcedSize : reported;
}

}  // namespace KavriWirna
