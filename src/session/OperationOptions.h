// What one FTP operation asks of the libcurl handle for its performs: every option that differs between
// operations is a field here, and ApplyPerformOptions sets all of them before every perform, so nothing
// one operation asks for reaches the next.
#pragma once

#include <string>

#include <curl/curl.h>

namespace KavriWirna {

struct OperationOptions {
    std::string url;            // CURLOPT_URL
    bool body = false;          // a data transfer (CURLOPT_NOBODY 0); otherwise commands alone
    bool upload = false;        // CURLOPT_UPLOAD: the body is sent ("STOR"), not received
    std::string customRequest;  // CURLOPT_CUSTOMREQUEST, the listing command; empty: libcurl's own
    bool namesOnly = false;     // CURLOPT_DIRLISTONLY: a listing of names alone ("NLST")
    bool textMode = false;      // CURLOPT_TRANSFERTEXT: ASCII transfer type ("TYPE A")
    bool crlf = false;          // CURLOPT_CRLF: an upload's line ends sent as CRLF
    curl_off_t resumeFrom = 0;  // CURLOPT_RESUME_FROM_LARGE: the byte a download starts at ("REST")
    bool append = false;        // CURLOPT_APPEND: the upload is added to the end of the file ("APPE")
    // CURLOPT_FTP_FILEMETHOD nocwd on a URL whose path is "/": libcurl sends no CWD and keeps the
    // directory it remembers being in, so the next operation in that directory sends none either.
    // For commands that name absolute paths and leave the server's directory where it is.
    bool stayInDirectory = false;
};

}  // namespace KavriWirna
