#include "QuitCommand.h"

#include <sys/socket.h>

#include "operations/CurlSList.h"
#include "session/HandleOptions.h"

namespace KavriWirna {

void SayQuitAndRelease(CURL*& handle, TransferDriver& driver, const std::string& rootUrl) {
    curl_socket_t socket = CURL_SOCKET_BAD;
    if (curl_easy_getinfo(handle, CURLINFO_ACTIVESOCKET, &socket) == CURLE_OK && socket != CURL_SOCKET_BAD) {
        OperationOptions farewell;
        farewell.url = rootUrl;
        ApplyPerformOptions(handle, farewell, false);
        try {
            // Not the session's Perform: a farewell opens no new connection.
            const CommandsAfterEntering quit(handle, {"QUIT"});
            driver.Perform(handle);
        } catch (const WirnaException&) {
            // No memory for the command: the connection is dropped without it.
        }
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
