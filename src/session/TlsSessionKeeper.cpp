#include "session/TlsSessionKeeper.h"

#include <cstring>
#include <string>

#include <openssl/ssl.h>

namespace KavriWirna {

namespace {

// The SSL_CTX slot that points at the keeper of the connection it makes.
int KeeperSlot() {
    static const int slot = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return slot;
}

}  // namespace

TlsSessionKeeper::~TlsSessionKeeper() { Forget(); }

bool TlsSessionKeeper::Usable() {
    // libcurl's OpenSSL and the library's must be one: the same major version, the same shared object.
    const std::string expected = "OpenSSL/" + std::to_string(OPENSSL_VERSION_MAJOR) + ".";
    const char* library = curl_version_info(CURLVERSION_NOW)->ssl_version;
    return library && std::strncmp(library, expected.c_str(), expected.size()) == 0 && KeeperSlot() >= 0;
}

void TlsSessionKeeper::Attach(CURL* handle) {
    Forget();
    curl_easy_setopt(handle, CURLOPT_SSL_CTX_FUNCTION, &TlsSessionKeeper::OnContext);
    curl_easy_setopt(handle, CURLOPT_SSL_CTX_DATA, this);
}

void TlsSessionKeeper::Forget() {
    if (session_) SSL_SESSION_free(session_);
    session_ = nullptr;
}

CURLcode TlsSessionKeeper::OnContext(CURL*, void* sslContext, void* keeper) {
    SSL_CTX* context = static_cast<SSL_CTX*>(sslContext);
    if (!SSL_CTX_set_ex_data(context, KeeperSlot(), keeper)) return CURLE_SSL_CONNECT_ERROR;
    SSL_CTX_set_info_callback(context, &TlsSessionKeeper::OnHandshake);
    return CURLE_OK;
}

void TlsSessionKeeper::OnHandshake(const SSL* ssl, int where, int) {
    auto* keeper = static_cast<TlsSessionKeeper*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), KeeperSlot()));
    if (!keeper) return;
    // OpenSSL passes the connection as const; it is libcurl's own, in its handshake.
    SSL* connection = const_cast<SSL*>(ssl);
    // Before the first message: what the client hello offers to resume.
    if ((where & SSL_CB_HANDSHAKE_START) && keeper->session_) SSL_set_session(connection, keeper->session_);
    // A full handshake (the control connection's) made the session the data connections resume.
    if ((where & SSL_CB_HANDSHAKE_DONE) && !SSL_session_reused(connection)) {
        SSL_SESSION* made = SSL_get1_session(connection);
        if (!made) return;
        keeper->Forget();
        keeper->session_ = made;
    }
}

}  // namespace KavriWirna
