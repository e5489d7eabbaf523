// Owner of one libcurl string list, the form in which FTP commands are handed to libcurl, and the scoped
// setting of such a list on the handle: the one way commands reach libcurl. One list per perform.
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

// `commands` set on `handle` as the commands sent once libcurl has entered the URL's directory
// (CURLOPT_POSTQUOTE), for the life of this object; the handle keeps no pointer to them afterwards.
// A command starting with "*" may be refused without failing the perform. Throws OutOfMemory when the
// list cannot be built: nothing is set then.
class CommandsAfterEntering {
public:
    CommandsAfterEntering(CURL* handle, std::initializer_list<std::string> commands) : handle_(handle) {
        for (const std::string& command : commands) list_.Append(command.c_str());
        curl_easy_setopt(handle_, CURLOPT_POSTQUOTE, list_.Get());
    }
    ~CommandsAfterEntering() { curl_easy_setopt(handle_, CURLOPT_POSTQUOTE, nullptr); }
    CommandsAfterEntering(const CommandsAfterEntering&) = delete;
    CommandsAfterEntering& operator=(const CommandsAfterEntering&) = delete;

private:
    CURL* handle_;
    CurlSList list_;
};

}  // namespace KavriWirna
