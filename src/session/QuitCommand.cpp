#include "QuitCommand.h"

#include <sys/socket.h>

#include "operations/CurlSList.h"

namespace KavriWirna {

void SayQuitAndRelease(CURL*& handle, const std::string& rootUrl) {
    curl_socket_t socket = CURL_SOCKET_BAD;
    if (curl_easy_getinfo(handle, CURLINFO_ACTIVESOCKET, &socket) == CURLE_OK && socket != CURL_SOCKET_BAD) {
        curl_easy_setopt(handle, CURLOPT_URL, rootUrl.c_str());
        curl_easy_setopt(handle, CURLOPT_QUOTE, nullptr);
        try {
            // Not the session's Perform: a farewell opens no new connection.
            const CommandsAfterEntering quit(handle, {"QUIT"});
            curl_easy_perform(handle);
        } catch (const WirnaException&) {
            // No memory for the command: the connection is dropped without it.
        }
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
