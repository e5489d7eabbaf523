#include "session/Connection.h"

#include <sys/socket.h>

#include "WirnaFTP/WirnaException.h"
#include "operations/CurlSList.h"
#include "session/HandleOptions.h"

namespace KavriWirna {

namespace {

CURL* NewHandle() {
    CURL* handle = curl_easy_init();
    if (!handle) throw WirnaException(Error::OutOfMemory);
    return handle;
}

// The connection's control socket, CURL_SOCKET_BAD when libcurl holds none.
curl_socket_t ControlSocket(CURL* handle) {
    curl_socket_t socket = CURL_SOCKET_BAD;
    if (curl_easy_getinfo(handle, CURLINFO_ACTIVESOCKET, &socket) != CURLE_OK) return CURL_SOCKET_BAD;
    return socket;
}

}  // namespace

Connection::Connection() : handle(NewHandle()) {}

Connection::~Connection() {
    CURL* released = handle;
    driver.Release(released);
}

void Connection::SayQuit(const std::string& inPlaceUrl) {
    if (ControlSocket(handle) == CURL_SOCKET_BAD) return;
    OperationOptions farewell;
    farewell.url = inPlaceUrl;
    farewell.stayInDirectory = true;
    ApplyPerformOptions(handle, farewell, false);
    try {
        // Not the session's Perform: a farewell opens no new connection.
        const CommandsAfterEntering quit(handle, {"QUIT"});
        driver.Perform(handle);
    } catch (const WirnaException&) {
        // No memory for the command: the connection is dropped without it.
    }
}

void Connection::ShutDownControlSocket() {
    const curl_socket_t socket = ControlSocket(handle);
    if (socket != CURL_SOCKET_BAD) ::shutdown(socket, SHUT_RDWR);
}

}  // namespace KavriWirna
