// TLS for the fake server's control connections: a self-signed certificate for 127.0.0.1 made in memory,
// and the server side of one session on a non-blocking socket. A context is safe to share between threads.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

struct ssl_ctx_st;
struct ssl_st;

namespace KavriWirna {
namespace test {

// A server context with a fresh key and certificate (no CA: clients connect with "TLSVerify" "false").
class TlsContext {
public:
    TlsContext();
    ~TlsContext();
    TlsContext(const TlsContext&) = delete;
    TlsContext& operator=(const TlsContext&) = delete;

    ssl_ctx_st* Get() const { return context_; }

private:
    ssl_ctx_st* context_ = nullptr;
};

// The server side of TLS on `fd`, which the caller keeps open and polls. Every call returns at once:
// WantRead or WantWrite says what the socket must be ready for before the same call is made again.
// Made and used on one of the fake server's threads, which write with SIGPIPE blocked.
class TlsSession {
public:
    enum class Status { Done, WantRead, WantWrite, Ended };

    TlsSession(const TlsContext& context, int fd);
    ~TlsSession();
    TlsSession(const TlsSession&) = delete;
    TlsSession& operator=(const TlsSession&) = delete;

    Status Handshake();
    // Appends what can be read without waiting to `into`; Done when bytes came, Ended when the peer
    // closed or the session failed.
    Status Read(std::string& into);
    // Writes from `data`; `written` holds how much went out (on Done, all of `size`).
    Status Write(const char* data, std::size_t size, std::size_t& written);

private:
    Status StatusOf(int result) const;

    ssl_st* session_ = nullptr;
};

}  // namespace test
}  // namespace KavriWirna
