#include "support/FakeTls.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <climits>
#include <stdexcept>

namespace KavriWirna {
namespace test {

namespace {

struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertificateFree {
    void operator()(X509* certificate) const { X509_free(certificate); }
};

[[noreturn]] void Fail(const char* what) {
    ERR_clear_error();
    throw std::runtime_error(std::string("fake server TLS: ") + what);
}

// A certificate for "127.0.0.1", valid from an hour ago for a day, signed by its own key.
std::unique_ptr<X509, CertificateFree> SelfSigned(EVP_PKEY* key) {
    std::unique_ptr<X509, CertificateFree> certificate(X509_new());
    if (!certificate) Fail("no certificate");
    X509_set_version(certificate.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), 1);
    X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 86400);
    X509_NAME* name = X509_get_subject_name(certificate.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1,
                               -1, 0);
    X509_set_issuer_name(certificate.get(), name);
    X509_set_pubkey(certificate.get(), key);
    if (X509_sign(certificate.get(), key, EVP_sha256()) == 0) Fail("certificate not signed");
    return certificate;
}

}  // namespace

TlsContext::TlsContext() {
    std::unique_ptr<EVP_PKEY, KeyFree> key(EVP_EC_gen("P-256"));
    if (!key) Fail("no key");
    const std::unique_ptr<X509, CertificateFree> certificate = SelfSigned(key.get());
    context_ = SSL_CTX_new(TLS_server_method());
    if (!context_) Fail("no context");
    SSL_CTX_set_min_proto_version(context_, TLS1_2_VERSION);
    SSL_CTX_set_mode(context_, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    if (SSL_CTX_use_certificate(context_, certificate.get()) != 1 || SSL_CTX_use_PrivateKey(context_, key.get()) != 1)
        Fail("certificate not taken");
}

TlsContext::~TlsContext() { SSL_CTX_free(context_); }

TlsSession::TlsSession(const TlsContext& context, int fd) : session_(SSL_new(context.Get())) {
    if (!session_ || SSL_set_fd(session_, fd) != 1) Fail("no session");
    SSL_set_accept_state(session_);
}

TlsSession::~TlsSession() { SSL_free(session_); }

TlsSession::Status TlsSession::Handshake() { return StatusOf(SSL_do_handshake(session_)); }

TlsSession::Status TlsSession::Read(std::string& into) {
    char buffer[4096];
    bool got = false;
    for (;;) {
        const int n = SSL_read(session_, buffer, sizeof buffer);
        if (n <= 0) {
            const Status status = StatusOf(n);
            return got && status != Status::Ended ? Status::Done : status;
        }
        into.append(buffer, static_cast<std::size_t>(n));
        got = true;
    }
}

TlsSession::Status TlsSession::Write(const char* data, std::size_t size, std::size_t& written) {
    written = 0;
    const int n = SSL_write(session_, data, static_cast<int>(size > INT_MAX ? INT_MAX : size));
    if (n <= 0) return StatusOf(n);
    written = static_cast<std::size_t>(n);
    return Status::Done;
}

TlsSession::Status TlsSession::StatusOf(int result) const {
    if (result > 0) return Status::Done;
    const int error = SSL_get_error(session_, result);
    ERR_clear_error();
    if (error == SSL_ERROR_WANT_READ) return Status::WantRead;
    if (error == SSL_ERROR_WANT_WRITE) return Status::WantWrite;
    return Status::Ended;
}

}  // namespace test
}  // namespace KavriWirna
