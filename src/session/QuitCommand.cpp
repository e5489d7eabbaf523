#include "QuitCommand.h"

#include <sys/socket.h>

namespace KavriWirna {

void SayQuitAndRelease(CURL*& handle, const std::string& rootUrl) {
    curl_socket_t socket = CURL_SOCKET_BAD;
    if (curl_easy_getinfo(handle, CURLINFO_ACTIVESOCKET, &socket) == CURLE_OK && socket != CURL_SOCKET_BAD) {
        curl_slist* quit = curl_slist_append(nullptr, "QUIT");
        curl_easy_setopt(handle, CURLOPT_URL, rootUrl.c_str());
        curl_easy_setopt(handle, CURLOPT_QUOTE, nullptr);
        curl_easy_setopt(handle, CURLOPT_POSTQUOTE, quit);
        curl_easy_perform(handle);
        curl_easy_setopt(handle, CURLOPT_POSTQUOTE, nullptr);
        curl_slist_free_all(quit);
    }
    curl_easy_cleanup(handle);
    handle = nullptr;
}

void ReleaseUnusableHandle(CURL*& handle) {
    curl_socket_t socket = CURL_SOCKET_BAD;
    if (curl_easy_getinfo(handle, CURLINFO_ACTIVESOCKET, &socket) == CURLE_OK && socket != CURL_SOCKET_BAD)
        ::shutdown(socket, SHUT_RDWR);
    curl_easy_cleanup(handle);
    handle = nullptr;
}

}  // namespace KavriWirna
