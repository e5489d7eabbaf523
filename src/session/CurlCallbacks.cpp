// libcurl's forwarding functions and the session's own handlers: reply codes, progress, the trace.
#include <cstring>
#include <string_view>

#include "operations/FTPOperation.h"
#include "session/FTPNetChannelProcessor.h"
#include "session/ReplyLine.h"

namespace KavriWirna {

namespace {

FTPNetChannelProcessor* SessionOf(void* userData) { return static_cast<FTPNetChannelProcessor*>(userData); }

// TLS handshake message types (RFC 8446, 4).
constexpr unsigned char kClientHello = 1;
constexpr unsigned char kFinished = 20;

// True when `data` (TLS protocol data as libcurl traces it) is one whole handshake message of `type`:
// the type, a 24-bit length, then that many bytes. A change-cipher-spec or alert message is shorter.
bool IsHandshakeMessage(const char* data, size_t size, unsigned char type) {
    if (size < 4 || static_cast<unsigned char>(data[0]) != type) return false;
    const auto byte = [data](size_t i) { return static_cast<size_t>(static_cast<unsigned char>(data[i])); };
    return (byte(1) << 16 | byte(2) << 8 | byte(3)) == size - 4;
}

// The one rule for operations' handlers: a callback reaches an operation only while it is the current
// one, so an outer operation never sees the replies, data or reads of a nested one it runs (an existence
// query, a probe). The session's own handlers see everything.
template <class Handler>
bool Reaches(const FTPNetChannelProcessor& session, const CallbackHandlerList<Handler>& handlers, size_t index) {
    const FTPOperation* operation = handlers.OperationAt(index);
    return !operation || operation == session.CurrentOperation();
}

// Header and write forwarding: a count other than size * count stops the transfer with CURLE_WRITE_ERROR.
template <class Handler>
size_t ForwardBytes(FTPNetChannelProcessor* session, CallbackHandlerList<Handler> FTPNetChannelProcessor::*list,
                    size_t (Handler::*method)(const char*, size_t, size_t), const char* data, size_t size,
                    size_t count) {
    const size_t n = size * count;
    if (!session || session->StopsForCancel()) return n == 0 ? 1 : 0;
    const CallbackHandlerList<Handler>& handlers = session->*list;
    for (size_t i = 0; i < handlers.Size(); ++i) {
        if (!Reaches(*session, handlers, i)) continue;
        try {
            if ((handlers.At(i)->*method)(data, size, count) != n) return 0;
        } catch (...) {
            return 0;
        }
    }
    return n;
}

// Progress and debug forwarding: the first non-zero result wins; a throwing handler gives 1.
template <class Handler, class... Args>
int ForwardStatus(const FTPNetChannelProcessor& session, const CallbackHandlerList<Handler>& handlers,
                  int (Handler::*method)(Args...), Args... args) {
    for (size_t i = 0; i < handlers.Size(); ++i) {
        if (!Reaches(session, handlers, i)) continue;
        try {
            const int result = (handlers.At(i)->*method)(args...);
            if (result != 0) return result;
        } catch (...) {
            return 1;
        }
    }
    return 0;
}

}  // namespace

// After a reply that answered no command, or one too long, the transfer stops (see CurlDebugCallback).
size_t FTPNetChannelProcessor::CurlHeaderCallback(char* data, size_t size, size_t count, void* userData) {
    FTPNetChannelProcessor* session = SessionOf(userData);
    if (session && (session->perform_.replies.Unmatched() || session->perform_.replies.Overlong())) return 0;
    return ForwardBytes(session, &FTPNetChannelProcessor::headerHandlers_, &HeaderCallbackHandler::OnHeader, data,
                        size, count);
}

size_t FTPNetChannelProcessor::CurlWriteCallback(char* data, size_t size, size_t count, void* session) {
    return ForwardBytes(SessionOf(session), &FTPNetChannelProcessor::writeHandlers_, &WriteCallbackHandler::OnWrite,
                        data, size, count);
}

// A cancel, a throwing handler or a read for an operation that is not current aborts the upload: ending
// the data early would store a truncated file and report it as stored.
size_t FTPNetChannelProcessor::CurlReadCallback(char* buffer, size_t size, size_t count, void* userData) {
    FTPNetChannelProcessor* session = SessionOf(userData);
    if (!session) return 0;
    if (session->StopsForCancel()) return CURL_READFUNC_ABORT;
    size_t result = 0;
    for (size_t i = 0; i < session->readHandlers_.Size(); ++i) {
        if (!Reaches(*session, session->readHandlers_, i)) return CURL_READFUNC_ABORT;
        try {
            result = session->readHandlers_.At(i)->OnRead(buffer, size, count);
        } catch (...) {
            return CURL_READFUNC_ABORT;
        }
        if (result == 0 || result == CURL_READFUNC_ABORT) return result;
    }
    return result;
}

// The totals are the running operation's own figures: libcurl is never told the size of an upload, and
// counts a resumed transfer from its offset on, where the figures show the whole file.
int FTPNetChannelProcessor::CurlProgressCallback(void* userData, curl_off_t downloadTotal, curl_off_t downloadNow,
                                                 curl_off_t /*uploadTotal*/, curl_off_t uploadNow) {
    FTPNetChannelProcessor* session = SessionOf(userData);
    if (!session || session->StopsForCancel()) return 1;
    const FTPOperation* operation = session->CurrentOperation();
    const double resumed = operation ? operation->ResumedBytes() : 0.0;
    const double total = static_cast<double>(downloadTotal);
    return ForwardStatus<ProgressCallbackHandler, double, double, double, double>(
        *session, session->progressHandlers_, &ProgressCallbackHandler::OnProgress,
        operation ? operation->DownloadTotal(total) : total, static_cast<double>(downloadNow) + resumed,
        operation ? operation->UploadTotal() : 0.0, static_cast<double>(uploadNow) + resumed);
}

int FTPNetChannelProcessor::CurlDebugCallback(CURL* handle, curl_infotype type, char* data, size_t size,
                                              void* userData) {
    FTPNetChannelProcessor* session = SessionOf(userData);
    if (!session) return 0;
    // Every reply line passes here before the header callback gets it (which also gets lines libcurl makes
    // up itself, such as a size as "Content-Length"). A line that answers no command reaches no handler:
    // the dialogue has shifted, and the connection ends with the perform.
    if (type == CURLINFO_HEADER_IN && !session->perform_.replies.Accept(data, size)) {
        session->DropConnection();
        return 0;
    }
    if (type == CURLINFO_HEADER_OUT) session->perform_.replies.CommandSent(data, size);
    return ForwardStatus<DebugCallbackHandler, CURL*, curl_infotype, char*, size_t>(
        *session, session->debugHandlers_, &DebugCallbackHandler::OnDebug, handle, type, data, size);
}

int FTPNetChannelProcessor::CurlSocketCallback(void* userData, curl_socket_t, curlsocktype) {
    if (FTPNetChannelProcessor* session = SessionOf(userData)) session->perform_.replies.ConnectionOpened();
    return CURL_SOCKOPT_OK;
}

bool FTPNetChannelProcessor::StopsForCancel() {
    if (!IsCancelRequested()) return false;
    DropConnection();
    return true;
}

void FTPNetChannelProcessor::TraceReceivedLine(std::string_view line) {
    SetStatusText(ProtocolTrace::kReceivedPrefix, line.substr(0, ProtocolTrace::kMaxLineLength));
}

size_t FTPNetChannelProcessor::OnHeader(const char* data, size_t size, size_t count) {
    const size_t n = size * count;
    if (data && n > 0 && connection_) connection_->lastReplyCode = LeadingInteger(data, n);
    return n;
}

int FTPNetChannelProcessor::OnProgress(double downloadTotal, double downloadNow, double uploadTotal,
                                       double uploadNow) {
    const FTPOperation* operation = CurrentOperation();
    if (!operation || !operation->Listener()) return 0;
    try {
        if (static_cast<long long>(uploadTotal) != 0)
            SetProgress(uploadNow, uploadTotal);
        else
            SetProgress(downloadNow, downloadTotal);
    } catch (...) {
        // A pending cancel: the figures are stored, the transfer is stopped by the cancellation test.
    }
    return 0;
}

void FTPNetChannelProcessor::ReadLogin(LoginState& login, curl_infotype type, const char* data, size_t size) {
    if (type == CURLINFO_HEADER_OUT && size > 5 && std::strncmp(data, "TYPE ", 5) == 0) {
        login.transferType = data[5];
    } else if (type == CURLINFO_HEADER_OUT && size > 5 &&
               (std::strncmp(data, "USER ", 5) == 0 || std::strncmp(data, "AUTH ", 5) == 0)) {
        // A new login: a new control connection, on which nothing is known yet.
        login = LoginState();
    } else if (type == CURLINFO_HEADER_OUT && size >= 6 && std::strncmp(data, "PROT P", 6) == 0) {
        login.dataProtectionAsked = true;
    } else if (type == CURLINFO_SSL_DATA_OUT && login.dataProtectionAsked &&
               IsHandshakeMessage(data, size, kClientHello)) {
        login.dataHandshakeUnfinished = true;
    } else if (type == CURLINFO_SSL_DATA_IN && IsHandshakeMessage(data, size, kFinished)) {
        login.dataHandshakeUnfinished = false;
    } else if (type == CURLINFO_HEADER_OUT && size >= 4 && std::strncmp(data, "FEAT", 4) == 0) {
        login.features = ServerFeatures();
        login.featuresAsked = true;
        perform_.readingFeatures = true;
    } else if (type == CURLINFO_HEADER_IN && perform_.readingFeatures) {
        login.features.ReadReplyLine(std::string_view(data, size));
        if (IsFinalReplyLine(data, size) && data[0] != '1') perform_.readingFeatures = false;
    }
}

int FTPNetChannelProcessor::OnDebug(CURL* /*handle*/, curl_infotype type, char* data, size_t size) {
    // libcurl hands every command it sends over whole, and every reply line on its own.
    if (connection_) ReadLogin(connection_->login, type, data, size);
    const FTPOperation* operation = CurrentOperation();
    if (!operation) return 0;
    ProtocolTrace::Direction direction;
    if (type == CURLINFO_HEADER_IN)
        direction = ProtocolTrace::Received;
    else if (type == CURLINFO_HEADER_OUT)
        direction = ProtocolTrace::Sent;
    else
        return 0;
    trace_.Feed(direction, data, size, [this](const std::string& line) { SetStatusText(line); });
    return 0;
}

}  // namespace KavriWirna
