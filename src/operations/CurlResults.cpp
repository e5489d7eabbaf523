#include "CurlResults.h"

#include "WirnaFTP/WirnaException.h"

namespace KavriWirna {

namespace {

struct ResultRow {
    CURLcode result;
    int operationCode;
    int connectCode;
};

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
};

const ResultRow* RowFor(CURLcode result) {
    for (const ResultRow& row : kRows)
        if (row.result == result) return &row;
    return nullptr;
}

}  // namespace

int OperationErrorFor(CURLcode result) {
    const ResultRow* row = RowFor(result);
    return row ? row->operationCode : Error::ConnectionFailed;
}

int ConnectErrorFor(CURLcode result) {
    const ResultRow* row = RowFor(result);
    return row ? row->connectCode : kSortAsOperation;
}

}  // namespace KavriWirna
