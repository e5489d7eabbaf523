// One control connection of a session, from the connect's new libcurl handle until the connection ends:
// the handle, the driver that keeps the connection between performs, and what is known of it and its
// current login. The session holds one exactly while connected. Worker thread only.
#pragma once

#include <string>

#include <curl/curl.h>

#include "session/ServerFeatures.h"
#include "session/TlsSessionKeeper.h"
#include "session/TransferDriver.h"

namespace KavriWirna {

// What is known of the current login: every AUTH or USER libcurl sends starts it afresh.
struct LoginState {
    // libcurl's idea of the transfer type: the letter of the last "TYPE" it sent, 0 until one is sent.
    char transferType = 0;
    ServerFeatures features;     // what the server's FEAT reply listed
    bool featuresAsked = false;  // FEAT went out
    bool utf8Asked = false;      // "OPTS UTF8 ON" went out
    bool mlstFactsAsked = false;  // "OPTS MLST" was considered, and sent where needed
    // Per listing mode (names, plain, all): the listing command this server took, as FTPListOperation
    // numbers its forms; 0, the usual one, until the server refused that.
    unsigned char listingForms[3] = {};
    bool machineListingRefused = false;  // MLSD got a "not understood" or "not implemented" reply
    bool dataProtectionAsked = false;  // "PROT P" went out, after AUTH TLS was accepted
    // After "PROT P": a data connection's TLS handshake began (a ClientHello went out) and the server's
    // Finished has not come back.
    bool dataHandshakeUnfinished = false;
};

class Connection {
public:
    // A new libcurl handle, no connection opened yet. Throws 1 when libcurl cannot make one.
    Connection();
    // Releases the handle and the driver's hold on the connection, which closes it; libcurl may send a
    // QUIT of its own then (SayQuit and ShutDownControlSocket decide how that goes).
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // QUIT as the only command, on `inPlaceUrl` (FTPOperation::InPlaceUrl: no CWD before it),
    // unless libcurl has already dropped the connection (after an aborted transfer, say), when a QUIT
    // would only open a new one. Its result is not looked at.
    void SayQuit(const std::string& inPlaceUrl);
    // For a connection that never became usable: shuts its control socket, so that the QUIT libcurl sends
    // of its own at the release (with its default two-minute wait for a reply) fails at once.
    void ShutDownControlSocket();

    TlsSessionKeeper tlsSessions;  // hands unverified TLS sessions on to data connections; see ApplyTlsOptions
    CURL* const handle;
    TransferDriver driver;         // runs the handle's transfers and keeps its connection
    bool tlsRequested = false;     // opened with "ftps" or an "FTPS" other than "off"
    LoginState login;
    int lastReplyCode = 0;       // the code at the start of the last reply line received
    bool freshConnectNext = false;  // the last perform timed out: the next one opens a new connection
};

}  // namespace KavriWirna
