#include "operations/CurlResults.h"

#include "WirnaFTP/WirnaException.h"
#include "operations/ReplyCodes.h"

namespace KavriWirna {

namespace {

// A phase's cell of a row: its course, with the row's code unless it names its own.
struct Cell {
    Course course;
    int code = -1;
};

constexpr Cell kFails{Course::Fail};
constexpr Cell kAbortsData{Course::AbortData, Error::TimedOut};
constexpr Cell kNotEntered{Course::NotEntered};
constexpr Cell kRefusal{Course::Refusal};
constexpr Cell kRule{Course::Rule};
constexpr Cell DropsWith(int code) { return Cell{Course::Drop, code}; }

struct ResultRow {
    CURLcode result;
    int code;  // the error code where the cell names none
    Cell connect, command, transfer, listing;
    int afterReply = 0;            // the row holds only after a last reply with this code; 0: after any
    const char* detail = nullptr;  // the protocolErrorText, where more than the result code is said
};

constexpr Cell kDrops = DropsWith(Error::ConnectionFailed);

// A TLS failure: a connect that meets one drops the connection without QUIT, as the login never happened;
// `detail` says what failed.
constexpr ResultRow TlsFailure(CURLcode result, const char* detail) {
    return ResultRow{result, Error::ConnectionFailed, kDrops, kFails, kRefusal, kFails, 0, detail};
}

// The course of a result that is not listed.
constexpr ResultRow kUnlisted{CURLE_OK, Error::ConnectionFailed, kFails, kFails, kRefusal, kFails};

// Each row: the result, its code, the cells of the connect, a command, a transfer and a listing. A
// transfer's refusal is the operation's to sort after every result but a short transfer. Rows with an
// `afterReply` come before the row of the same result for any reply.
constexpr ResultRow kRows[] = {
    {CURLE_COULDNT_RESOLVE_PROXY, Error::HostNotFound, kFails, kFails, kRefusal, kFails},
    {CURLE_COULDNT_RESOLVE_HOST, Error::HostNotFound, kFails, kFails, kRefusal, kFails},
    {CURLE_FTP_CANT_GET_HOST, Error::HostNotFound, kFails, kFails, kRefusal, kFails},
    // Refused after the server named its passive data port: the data connection failed.
    {CURLE_COULDNT_CONNECT, Error::ConnectionFailed, kDrops, kFails, kAbortsData, kAbortsData,
     Reply::EnteringPassiveMode},
    {CURLE_COULDNT_CONNECT, Error::ConnectionFailed, kDrops, kFails, kAbortsData, kAbortsData,
     Reply::EnteringExtendedPassiveMode},
    {CURLE_COULDNT_CONNECT, Error::ConnectionFailed, kDrops, kFails, kRefusal, kFails},
    {CURLE_WEIRD_SERVER_REPLY, Error::UnexpectedReply, kDrops, kFails, kRefusal, kFails},
    {CURLE_FTP_WEIRD_PASS_REPLY, Error::UnexpectedReply, kFails, kFails, kRefusal, kFails},
    {CURLE_FTP_WEIRD_PASV_REPLY, Error::UnexpectedReply, kFails, kFails, kRefusal, kFails},
    {CURLE_FTP_WEIRD_227_FORMAT, Error::UnexpectedReply, kFails, kFails, kRefusal, kFails},
    {CURLE_FTP_COULDNT_SET_TYPE, Error::UnexpectedReply, kFails, kFails, kRefusal, kFails},
    // A command after entering the directory refused; at the connect, the start directory.
    {CURLE_QUOTE_ERROR, Error::UnexpectedReply, kRule, kRefusal, kRefusal, kFails},
    {CURLE_OBSOLETE29, Error::UnexpectedReply, kFails, kFails, kRefusal, kFails},
    // The server refused the active-mode data port ("PORT", "EPRT").
    {CURLE_FTP_PORT_FAILED, Error::UnexpectedReply, kFails, kFails, kAbortsData, kAbortsData},
    {CURLE_OBSOLETE32, Error::UnexpectedReply, kFails, kFails, kRefusal, kFails},
    {CURLE_REMOTE_ACCESS_DENIED, Error::AccessDenied, kFails, kNotEntered, kRefusal, kRefusal},
    // Active-mode data connections that the server never opened.
    {CURLE_FTP_ACCEPT_FAILED, Error::TimedOut, kFails, kFails, kAbortsData, kAbortsData},
    {CURLE_FTP_ACCEPT_TIMEOUT, Error::TimedOut, kFails, kFails, kAbortsData, kAbortsData},
    // An HTTP/2 failure, which no FTP exchange raises.
    {CURLE_HTTP2, Error::TimedOut, kFails, kFails, kRefusal, kFails},
    // libcurl reports a 421 (the server closing, e.g. a TLS-only one to a clear-text client) as a time-out.
    {CURLE_OPERATION_TIMEDOUT, Error::TimedOut, kDrops, kFails, kRefusal, kFails, Reply::ServiceNotAvailable},
    {CURLE_OPERATION_TIMEDOUT, Error::TimedOut, DropsWith(Error::TimedOut), kFails, kRefusal, kFails},
    // Fewer bytes than announced, or a failing final reply after the data moved: a broken transfer,
    // never a refusal.
    {CURLE_PARTIAL_FILE, Error::TransferFailed, kFails, kFails, kFails, kFails},
    {CURLE_FTP_COULDNT_RETR_FILE, Error::TransferFailed, kFails, kFails, kRefusal, kRefusal},
    {CURLE_OBSOLETE20, Error::TransferFailed, kFails, kFails, kRefusal, kFails},
    {CURLE_UPLOAD_FAILED, Error::TransferFailed, kFails, kFails, kRefusal, kFails},
    // A resumed download: the server refused "REST", which says nothing about the file; the offset lies
    // past the end of the file (by the SIZE reply; nothing was retrieved).
    {CURLE_FTP_COULDNT_USE_REST, Error::NotSupported, kFails, kFails, kFails, kFails},
    {CURLE_BAD_DOWNLOAD_RESUME, Error::InvalidArgument, kFails, kFails, kFails, kFails},
    {CURLE_SEND_ERROR, Error::TransferFailed, kFails, kFails, kRefusal, kFails},
    {CURLE_RECV_ERROR, Error::TransferFailed, kDrops, kFails, kRefusal, kFails},
    // A reply line longer than libcurl takes: CURLE_RECV_ERROR before libcurl 8.6.
    {kCurlTooLarge, Error::TransferFailed, kDrops, kFails, kRefusal, kFails},
    {CURLE_WRITE_ERROR, Error::Cancelled, kFails, kFails, kRefusal, kFails},
    {CURLE_ABORTED_BY_CALLBACK, Error::Cancelled, kFails, kFails, kRefusal, kFails},
    {CURLE_OUT_OF_MEMORY, Error::OutOfMemory, kFails, kFails, kRefusal, kFails},
    {CURLE_OBSOLETE40, Error::Unclassified, kFails, kFails, kRefusal, kFails},
    {CURLE_FUNCTION_NOT_FOUND, Error::Unclassified, kFails, kFails, kRefusal, kFails},
    {CURLE_OBSOLETE44, Error::Unclassified, kFails, kFails, kRefusal, kFails},
    {CURLE_BAD_FUNCTION_ARGUMENT, Error::InvalidArgument, kFails, kFails, kRefusal, kFails},
    {CURLE_LOGIN_DENIED, Error::ConnectionFailed, DropsWith(Error::LoginRefused), kFails, kRefusal, kFails},
    TlsFailure(CURLE_USE_SSL_FAILED, "TLS: the server refuses AUTH TLS"),
    TlsFailure(CURLE_SSL_CONNECT_ERROR, "TLS: handshake failed"),
    TlsFailure(CURLE_SSL_CACERT_BADFILE, "TLS: the CA file cannot be read"),
    TlsFailure(CURLE_SSL_CIPHER, "TLS: no cipher in common with the server"),
    TlsFailure(CURLE_SSL_SHUTDOWN_FAILED, "TLS: shutdown failed"),
    TlsFailure(CURLE_SSL_ENGINE_NOTFOUND, "TLS: local TLS setup failed"),
    TlsFailure(CURLE_SSL_ENGINE_SETFAILED, "TLS: local TLS setup failed"),
    TlsFailure(CURLE_SSL_ENGINE_INITFAILED, "TLS: local TLS setup failed"),
    TlsFailure(CURLE_SSL_CERTPROBLEM, "TLS: local TLS setup failed"),
    TlsFailure(CURLE_SSL_CLIENTCERT, "TLS: local TLS setup failed"),
    TlsFailure(CURLE_SSL_CRL_BADFILE, "TLS: certificate rejected"),
    TlsFailure(CURLE_SSL_ISSUER_ERROR, "TLS: certificate rejected"),
    TlsFailure(CURLE_SSL_PINNEDPUBKEYNOTMATCH, "TLS: certificate rejected"),
    TlsFailure(CURLE_SSL_INVALIDCERTSTATUS, "TLS: certificate rejected"),
    // The detail comes from the handle's verification result (PeerVerificationDetail).
    TlsFailure(CURLE_PEER_FAILED_VERIFICATION, nullptr),
};

const ResultRow& RowFor(CURLcode result, int lastReply) {
    for (const ResultRow& row : kRows)
        if (row.result == result && (row.afterReply == 0 || row.afterReply == lastReply)) return row;
    return kUnlisted;
}

// What the certificate check found, from the chain's verdict (an X.509 verification code). libcurl checks
// the host name itself after a chain that passed, and then leaves 0 or 1 ("unspecified") there.
std::string PeerVerificationDetail(CURL* handle) {
    // Starts at 0 because a null handle skips the query; the text is then the one for the host
    // name.
    long verdict = 0;
    if (handle) curl_easy_getinfo(handle, CURLINFO_SSL_VERIFYRESULT, &verdict);
    constexpr long kUnspecified = 1, kNotYetValid = 9, kExpired = 10;
    if (verdict == 0 || verdict == kUnspecified) return "TLS: certificate is not for this host name";
    if (verdict == kExpired) return "TLS: certificate has expired";
    if (verdict == kNotYetValid) return "TLS: certificate is not yet valid";
    // The remaining codes keep their number in the text, so a verdict of 18 ends in "(X.509
    // verification code 18)".
    return "TLS: certificate is not trusted (X.509 verification code " + std::to_string(verdict) + ")";
}

}  // namespace

ResultOutcome OutcomeFor(CURLcode result, int lastReply, Phase phase) {
    const ResultRow& row = RowFor(result, lastReply);
    const Cell cell = phase == Phase::Connect    ? row.connect
                      : phase == Phase::Command  ? row.command
                      : phase == Phase::Transfer ? row.transfer
                                                 : row.listing;
    return ResultOutcome{cell.course, cell.code >= 0 ? cell.code : row.code};
}

bool IsTlsFailure(CURLcode result) {
    const char* detail = RowFor(result, 0).detail;
    return result == CURLE_PEER_FAILED_VERIFICATION || (detail && std::string(detail).rfind("TLS:", 0) == 0);
}

std::string FailureDetailFor(CURLcode result, CURL* handle, bool dataProtectionAsked) {
    if (result == CURLE_PEER_FAILED_VERIFICATION) return PeerVerificationDetail(handle);
    if (dataProtectionAsked && result == CURLE_USE_SSL_FAILED)
        return "TLS: the server refuses protection of the data connection (PROT P)";
    if (dataProtectionAsked && result == CURLE_SSL_CONNECT_ERROR) return "TLS: handshake on the data connection failed";
    const char* detail = RowFor(result, 0).detail;
    return detail ? detail : "libcurl result code";
}

}  // namespace KavriWirna
