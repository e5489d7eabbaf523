// Offers the control connection's TLS session to every data connection, for servers that require the
// data connections to resume it, where libcurl's own session cache would not find it.
#pragma once

#include <curl/curl.h>

typedef struct ssl_session_st SSL_SESSION;
typedef struct ssl_st SSL;

namespace KavriWirna {

// libcurl keys the sessions of a peer it does not verify by each connection's own address, so an FTP
// data connection (its own port) never finds the control connection's session and the server refuses
// it. With OpenSSL as libcurl's TLS library, a keeper fills that gap: it keeps the session of the last
// full handshake and sets it on every handshake that starts. For TLS 1.2, whose session resumes any number
// of times. Worker thread only; lives longer than the handles it is attached to.
class TlsSessionKeeper {
public:
    TlsSessionKeeper() = default;
    ~TlsSessionKeeper();
    TlsSessionKeeper(const TlsSessionKeeper&) = delete;
    TlsSessionKeeper& operator=(const TlsSessionKeeper&) = delete;

    // Whether the run-time libcurl's TLS library is the OpenSSL the keeper is built with.
    static bool Usable();
    // Every TLS connection `handle` opens from now on is handed to this keeper. Forgets the session kept
    // from an earlier connection.
    void Attach(CURL* handle);

private:
    static CURLcode OnContext(CURL* handle, void* sslContext, void* keeper);
    static void OnHandshake(const SSL* ssl, int where, int result);
    void Forget();

    SSL_SESSION* session_ = nullptr;  // owned: one reference
};

}  // namespace KavriWirna
