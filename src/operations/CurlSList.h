// Owner of one libcurl string list, the form in which FTP commands are handed to libcurl.
// Freed with the owner; one list per curl_easy_perform.
#pragma once

#include <curl/curl.h>

#include "WirnaFTP/WirnaException.h"

namespace KavriWirna {

struct CurlSList {
    CurlSList() = default;
    CurlSList(const CurlSList&) = delete;
    CurlSList& operator=(const CurlSList&) = delete;
    virtual ~CurlSList() {
        if (list) curl_slist_free_all(list);
    }

    // libcurl copies the text. Throws OutOfMemory when libcurl cannot.
    void Append(const char* command) {
        curl_slist* grown = curl_slist_append(list, command);
        if (!grown) throw WirnaException(Error::OutOfMemory);
        list = grown;
    }
    curl_slist* Get() const { return list; }

    curl_slist* list = nullptr;
};

}  // namespace KavriWirna
