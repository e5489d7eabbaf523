#include "operations/FTPPutOperation.h"

#include <optional>
#include <string>

#include "operations/ReplyCodes.h"
#include "session/FTPNetChannelProcessor.h"

namespace KavriWirna {

namespace {

constexpr std::streamoff kUnknownSize = -1;

// The bytes from the stream's position to its end, with the position kept; kUnknownSize when the stream
// cannot tell (a pipe). `position` receives the position, -1 when unknown. Throws 18 when the position
// cannot be restored: the upload would start elsewhere or send nothing.
std::streamoff RemainingBytes(std::istream& source, std::streamoff& position) {
    const std::istream::pos_type unknown(std::streamoff(-1));
    std::istream::pos_type start = unknown;
    std::istream::pos_type end = unknown;
    try {
        start = source.tellg();
        if (start != unknown) {
            source.seekg(0, std::ios::end);
            end = source.tellg();
        }
    } catch (...) {
        // A stream that reports failures by exception: the size stays unknown, the position is restored below.
    }
    if (start != unknown) {
        source.clear();
        try {
            source.seekg(start);
        } catch (...) {
            // Judged by the stream's state below.
        }
    }
    if (!source.good()) throw WirnaException(Error::StreamFailure);
    position = std::streamoff(start);
    if (end == unknown) return kUnknownSize;
    const std::streamoff remaining = std::streamoff(end) - std::streamoff(start);
    return remaining > 0 ? remaining : 0;
}

}  // namespace

FTPPutOperation::FTPPutOperation(FTPNetChannelProcessor& owner, const Kavri::URI& file, std::istream& input,
                                 NetChannelListener* caller)
    : FTPOperation(owner, file, caller, Target::Location), source(&input), streamFailed(false) {
    if (!source->good()) throw WirnaException(Error::StreamFailure);
    // The resolved path, whatever the spelling: ".", "sub/.." and "/" name directories too.
    if (absolutePath.back() == '/') throw WirnaException(Error::IsADirectory);
    decisiveReply = {Reply::StorageExceeded, Error::NoSpace};
    FollowRefusalRule(RefusalOperation::Put, [this] { ProbeFileThenDirectory(); });
}

void FTPPutOperation::Execute() {
    Prepare();
    options.crlf = options.textMode;
    options.upload = true;
    options.body = true;
    std::streamoff position = -1;
    const std::streamoff size = RemainingBytes(*source, position);
    if (ResumeOffset(position) > 0) {
        AppendsAt(position);
        if (size == 0) return;  // the server's file is complete
    }
    CURLcode rc;
    {
        // Only while the bytes flow: the queries below must not find this operation registered.
        HandlerRegistration<ReadCallbackHandler> registration(session.ReadHandlers(), this);
        uploadTotal = size == kUnknownSize ? -1.0 : static_cast<double>(size) + ResumedBytes();
        rc = Perform();
    }
    if (streamFailed) throw WirnaException(Error::StreamFailure);
    Settle(Phase::Transfer, rc);
    if (options.append && size != kUnknownSize) CheckAppended(position + size);
}

void FTPPutOperation::CheckAppended(std::streamoff expected) {
    // Another writer (a server's session of an upload that broke off, still writing) may have grown the file
    // between the size check and the APPE, and the appended bytes then stand at the wrong offset.
    long long stored = 0;
    session.GetFileSize(operationUri, stored, nullptr, false);
    if (stored != expected) {
        WirnaException failure(Error::TransferFailed);
        failure.message = "after the append the server's file holds " + std::to_string(stored) +
                          " bytes, not " + std::to_string(expected);
        throw failure;
    }
}

void FTPPutOperation::AppendsAt(std::streamoff position) {
    long long stored = 0;
    // Without the listener: the query's progress figures are not the upload's.
    session.GetFileSize(operationUri, stored, nullptr, false);
    if (stored != position) {
        WirnaException failure(Error::InvalidArgument);
        failure.message = "the server's file holds " + std::to_string(stored) + " bytes, the stream stands at " +
                          std::to_string(position);
        throw failure;
    }
    options.append = true;
}

void FTPPutOperation::ProbeFileThenDirectory() {
    // Empty when the query cannot answer, which leaves the sorting to the next step, unless its own
    // failure says it all.
    const auto exists = [this](const Kavri::URI& location, int conclusive) -> std::optional<bool> {
        try {
            return Exists(location);
        } catch (const WirnaException& failure) {
            if (failure.code == conclusive || failure.code == Error::Cancelled) throw;
            return std::nullopt;
        }
    };
    if (exists(operationUri, Error::AccessDenied) == true) throw WirnaException(Error::AccessDenied);
    Kavri::URI directory;
    directory.SetPath(absolutePath);
    directory.RemoveLastPathComponent();
    if (exists(directory, Error::NotFound) == false) throw WirnaException(Error::NotFound);
}

size_t FTPPutOperation::OnRead(char* buffer, size_t size, size_t count) {
    const size_t n = size * count;
    if (!buffer || n == 0 || !source->good()) return 0;
    bool failed = false;
    try {
        source->read(buffer, static_cast<std::streamsize>(n));
    } catch (...) {
        // With failbit in exceptions() the end of the data comes as a throw; gcount() still holds what came.
        failed = !source->eof();
    }
    if (failed || source->bad()) {
        streamFailed = true;
        return CURL_READFUNC_ABORT;
    }
    return static_cast<size_t>(source->gcount());
}

}  // namespace KavriWirna
