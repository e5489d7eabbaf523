#include "QuitCommand.h"

#include <sys/socket.h>

namespace KavriWirna {

void SayQuitAndRelease(CURL*& handle, TransferDriver& driver, const std::string& rootUrl) {
    curl_socket_t socket = CURL_SOCKET_BAD;
    if (curl_easy_getinfo(handle, CURLINFO_ACTIVESOCKET, &socket) == CURLE_OK && socket != CURL_SOCKET_BAD) {
        curl_slist* quit = curl_slist_append(nullptr, "QUIT");
        curl_easy_setopt(handle, CURLOPT_URL, rootUrl.c_str());
        curl_easy_setopt(handle, CURLOPT_QUOTE, nullptr);
        curl_easy_setopt(handle, CURLOPT_POSTQUOTE, quit);
        driver.Perform(handle);
        curl_easy_setopt(handle, CURLOPT_POSTQUOTE, nullptr);
        curl_slist_free_all(quit);
    }
    driver.Release(handle);
}

void ReleaseUnusableHandle(CURL*& handle, TransferDriver& driver) {
    curl_socket_t socket = CURL_SOCKET_BAD;
    if (curl_easy_getinfo(handle, CURLINFO_ACTIVESOCKET, &socket) == CURLE_OK && socket != CURL_SOCKET_BAD)
        ::shutdown(socket, SHUT_RDWR);
    driver.Release(handle);
}

}  // namespace KavriWirna
