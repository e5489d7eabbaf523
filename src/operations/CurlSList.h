// Owner of one libcurl string list, the form in which FTP commands are handed to libcurl, and the one
// way commands reach libcurl. Freed with the owner; one list per curl_easy_perform.
#pragma once

#include <initializer_list>
#include <string>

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

// Runs `handle` with `commands` sent once libcurl has entered the URL's directory (CURLOPT_POSTQUOTE);
// the handle keeps no pointer to them afterwards. A command starting with "*" may be refused without
// failing the run. Throws OutOfMemory when the list cannot be built: nothing is sent then.
inline CURLcode PerformWithCommands(CURL* handle, std::initializer_list<std::string> commands) {
    CurlSList list;
    for (const std::string& command : commands) list.Append(command.c_str());
    curl_easy_setopt(handle, CURLOPT_POSTQUOTE, list.Get());
    const CURLcode rc = curl_easy_perform(handle);
    curl_easy_setopt(handle, CURLOPT_POSTQUOTE, nullptr);
    return rc;
}

}  // namespace KavriWirna
