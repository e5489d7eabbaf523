/*
 * Translates libcurl result codes into the library's own error codes and a short text for the
 * failure. One table drives both translations: an operation reads one column, a connect the other,
 * and the text comes from the same row. A connect lookup may answer that the result has no meaning
 * special to connecting, and the operation lookup then holds the code to use. A failed certificate
 * check is the one result whose text is worked out from the curl handle instead of the table.
 */
#include "CurlResults.h"

#include "WirnaFTP/WirnaException.h"

namespace KavriWirna {

namespace {

// One result's meaning in both situations. CURLE_RECV_ERROR, for example, is TransferFailed during
// an operation but ConnectionFailed while connecting.
struct ResultRow {
    CURLcode result;
    int operationCode;
    int connectCode;
    const char* detail = nullptr;  // the protocolErrorText, where more than the result code is said
};

// Short name for the marker in the connect column: it is no error code itself but sends the reader
// to the operation column.
constexpr int kAsOperation = kSortAsOperation;

// Results that are not listed are ConnectionFailed for operations and sorted as operations at connect.
constexpr ResultRow kRows[] = {
    {CURLE_OK, -1, kAsOperation},
    {CURLE_COULDNT_RESOLVE_PROXY, Error::HostNotFound, kAsOperation},
    {CURLE_COULDNT_RESOLVE_HOST, Error::HostNotFound, kAsOperation},
    {CURLE_FTP_CANT_GET_HOST, Error::HostNotFound, kAsOperation},
    {CURLE_COULDNT_CONNECT, Error::ConnectionFailed, Error::ConnectionFailed},
    {CURLE_WEIRD_SERVER_REPLY, Error::UnexpectedReply, Error::ConnectionFailed},
    {CURLE_FTP_WEIRD_PASS_REPLY, Error::UnexpectedReply, kAsOperation},
    {CURLE_FTP_WEIRD_PASV_REPLY, Error::UnexpectedReply, kAsOperation},
    {CURLE_FTP_WEIRD_227_FORMAT, Error::UnexpectedReply, kAsOperation},
    {CURLE_FTP_COULDNT_SET_TYPE, Error::UnexpectedReply, kAsOperation},
    {CURLE_QUOTE_ERROR, Error::UnexpectedReply, kAsOperation},
    {CURLE_OBSOLETE29, Error::UnexpectedReply, kAsOperation},
    {CURLE_FTP_PORT_FAILED, Error::UnexpectedReply, kAsOperation},
    {CURLE_OBSOLETE32, Error::UnexpectedReply, kAsOperation},
    {CURLE_REMOTE_ACCESS_DENIED, Error::AccessDenied, kAsOperation},
    // Active-mode data connections that the server never opened.
    {CURLE_FTP_ACCEPT_FAILED, Error::TimedOut, kAsOperation},
    {CURLE_FTP_ACCEPT_TIMEOUT, Error::TimedOut, kAsOperation},
    {CURLE_HTTP2, Error::TimedOut, kAsOperation},
    {CURLE_OPERATION_TIMEDOUT, Error::TimedOut, Error::TimedOut},
    {CURLE_PARTIAL_FILE, Error::TransferFailed, kAsOperation},
    {CURLE_FTP_COULDNT_RETR_FILE, Error::TransferFailed, kAsOperation},
    {CURLE_OBSOLETE20, Error::TransferFailed, kAsOperation},
    {CURLE_UPLOAD_FAILED, Error::TransferFailed, kAsOperation},
    {CURLE_FTP_COULDNT_USE_REST, Error::TransferFailed, kAsOperation},
    {CURLE_BAD_DOWNLOAD_RESUME, Error::TransferFailed, kAsOperation},
    {CURLE_SEND_ERROR, Error::TransferFailed, kAsOperation},
    {CURLE_RECV_ERROR, Error::TransferFailed, Error::ConnectionFailed},
    {CURLE_WRITE_ERROR, Error::Cancelled, kAsOperation},
    {CURLE_ABORTED_BY_CALLBACK, Error::Cancelled, kAsOperation},
    {CURLE_OUT_OF_MEMORY, Error::OutOfMemory, kAsOperation},
    {CURLE_OBSOLETE40, Error::Unclassified, kAsOperation},
    {CURLE_FUNCTION_NOT_FOUND, Error::Unclassified, kAsOperation},
    {CURLE_OBSOLETE44, Error::Unclassified, kAsOperation},
    {CURLE_BAD_FUNCTION_ARGUMENT, Error::InvalidArgument, kAsOperation},
    {CURLE_LOGIN_DENIED, Error::ConnectionFailed, Error::LoginRefused},
    // TLS failures: a connect that meets one drops the connection without QUIT, as the login never happened.
    {CURLE_USE_SSL_FAILED, Error::ConnectionFailed, Error::ConnectionFailed, "TLS: the server refuses AUTH TLS"},
    {CURLE_SSL_CONNECT_ERROR, Error::ConnectionFailed, Error::ConnectionFailed, "TLS: handshake failed"},
    {CURLE_SSL_CACERT_BADFILE, Error::ConnectionFailed, Error::ConnectionFailed, "TLS: the CA file cannot be read"},
    {CURLE_SSL_CIPHER, Error::ConnectionFailed, Error::ConnectionFailed, "TLS: no cipher in common with the server"},
    {CURLE_SSL_SHUTDOWN_FAILED, Error::ConnectionFailed, Error::ConnectionFailed, "TLS: shutdown failed"},
    {CURLE_SSL_ENGINE_NOTFOUND, Error::ConnectionFailed, Error::ConnectionFailed, "TLS: local TLS setup failed"},
    {CURLE_SSL_ENGINE_SETFAILED, Error::ConnectionFailed, Error::ConnectionFailed, "TLS: local TLS setup failed"},
    {CURLE_SSL_ENGINE_INITFAILED, Error::ConnectionFailed, Error::ConnectionFailed, "TLS: local TLS setup failed"},
    {CURLE_SSL_CERTPROBLEM, Error::ConnectionFailed, Error::ConnectionFailed, "TLS: local TLS setup failed"},
    {CURLE_SSL_CLIENTCERT, Error::ConnectionFailed, Error::ConnectionFailed, "TLS: local TLS setup failed"},
    {CURLE_SSL_CRL_BADFILE, Error::ConnectionFailed, Error::ConnectionFailed, "TLS: certificate rejected"},
    {CURLE_SSL_ISSUER_ERROR, Error::ConnectionFailed, Error::ConnectionFailed, "TLS: certificate rejected"},
    {CURLE_SSL_PINNEDPUBKEYNOTMATCH, Error::ConnectionFailed, Error::ConnectionFailed, "TLS: certificate rejected"},
    {CURLE_SSL_INVALIDCERTSTATUS, Error::ConnectionFailed, Error::ConnectionFailed, "TLS: certificate rejected"},
    // The detail comes from the handle's verification result (PeerVerificationDetail).
    {CURLE_PEER_FAILED_VERIFICATION, Error::ConnectionFailed, Error::ConnectionFailed},
};

// Linear search in which the first match wins, so a second row for the same result would have no
// effect. Null means the result is not listed, and each caller picks its own fallback for that.
// The pointer refers to the constant table and stays valid for the whole run.
const ResultRow* RowFor(CURLcode result) {
    for (const ResultRow& row : kRows)
        if (row.result == result) return &row;
    return nullptr;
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

// Success needs its own row, giving -1, since a result without a row comes out as
// ConnectionFailed. A result newly added to libcurl therefore counts as a failure until it gets a
// row.
int OperationErrorFor(CURLcode result) {
    const ResultRow* row = RowFor(result);
    return row ? row->operationCode : Error::ConnectionFailed;
}

// Returns kSortAsOperation both for an unlisted result and for a row marked so; the two cannot be
// told apart here. CURLE_LOGIN_DENIED gives LoginRefused, while CURLE_COULDNT_RESOLVE_HOST gives
// the marker and OperationErrorFor then yields HostNotFound.
int ConnectErrorFor(CURLcode result) {
    const ResultRow* row = RowFor(result);
    return row ? row->connectCode : kSortAsOperation;
}

}  // namespace KavriWirna

namespace KavriWirna {

// The certificate case is taken first because its row has no detail and would otherwise end in the
// general text. Only that case reads the handle, which must still hold the outcome of the failed
// transfer, so ask before it is cleaned up or used again. Rows without a detail and unlisted
// results share the last text.
std::string FailureDetailFor(CURLcode result, CURL* handle) {
    if (result == CURLE_PEER_FAILED_VERIFICATION) return PeerVerificationDetail(handle);
    const ResultRow* row = RowFor(result);
    return row && row->detail ? row->detail : "libcurl result code";
}

}  // namespace KavriWirna
