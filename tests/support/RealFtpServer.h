// A real FTP server from Debian (vsftpd, pure-ftpd or proftpd) run on loopback as a child of the test.
// Not thread-safe: build, use and destroy one on a single thread; clients may talk to it from any thread.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "WirnaFTP/NetChannel.h"

namespace KavriWirna {
namespace test {

// Each server gets its own temporary root directory, one user with its own password database (never
// the system's accounts; no anonymous and no root login), a control port and a passive port range on
// 127.0.0.1 claimed for this instance alone, so parallel test programs never meet. The server runs as
// root in the foreground and serves every session as the system account `wirnaftp` (made by
// scripts/setup), which owns the root directory: the user may upload, make and remove directories,
// rename, delete and chmod there. Listings show UTC times; no host names are looked up.
//
// Known server manners: proftpd holds a new connection for 0.2-0.4 s right after another session ended
// and takes as long to stop; pure-ftpd answers a failed login only after 4-6 s (see DelaysFailedLogins).
// Start one server per test suite where the tests allow it.
//
// For refusals, make a directory the user cannot write: MakeDir("locked", 0555).
//
// With TLS, the server requires it for the login and for every data connection (vsftpd and proftpd
// also require the data connections to resume the control connection's TLS session). Its certificate
// is made for this instance by a CA of its own (CaFile); a second CA (OtherCaFile) signed nothing the
// server shows. Implicit TLS (TLS from the first byte) is vsftpd's and proftpd's only.
class RealFtpServer {
public:
    enum class Kind { Vsftpd, PureFtpd, Proftpd };
    enum class Tls { Off, Explicit, Implicit };
    // What the server's certificate says: right, expired since yesterday, or made for "localhost" only.
    enum class Certificate { Valid, Expired, OtherHost };

    struct Options {
        std::string password;  // any bytes but line breaks; empty: a generated one (letters and digits)
        Tls tls = Tls::Off;
        Certificate certificate = Certificate::Valid;
    };

    // "vsftpd", "pureftpd", "proftpd": usable in test names.
    static const char* Name(Kind kind);
    // Empty when the server can run here (with that TLS mode); otherwise why not (program or module
    // missing, not root, no account, no implicit TLS on this kind).
    static std::string Unavailable(Kind kind, Tls tls = Tls::Off);
    static bool Available(Kind kind) { return Unavailable(kind).empty(); }
    static bool DelaysFailedLogins(Kind kind) { return kind == Kind::PureFtpd; }

    // Returns once the server listens on its control port; throws std::runtime_error (with the
    // server's output) when it cannot be started.
    RealFtpServer(Kind kind, Options options);
    explicit RealFtpServer(Kind kind);
    // Stops the server and its sessions (SIGTERM, then waits) and removes its directory.
    ~RealFtpServer();
    RealFtpServer(const RealFtpServer&) = delete;
    RealFtpServer& operator=(const RealFtpServer&) = delete;

    Kind GetKind() const { return kind_; }
    Tls GetTls() const { return tls_; }
    int Port() const;
    const std::string& User() const { return user_; }
    const std::string& Password() const { return password_; }
    // The local path of the user's FTP root ("/" on the server).
    const std::string& RootDir() const;

    // "ftp://<user>:<password>@127.0.0.1:<port>" + path, with user and password percent-encoded;
    // "ftps://" with implicit TLS.
    std::string Url(const std::string& path = "/") const;
    // The same with another password, e.g. a wrong one.
    std::string UrlWithPassword(const std::string& password, const std::string& path = "/") const;

    // PEM files of the CA that signed the server's certificate, and of one that signed nothing here;
    // empty without TLS.
    const std::string& CaFile() const;
    const std::string& OtherCaFile() const;
    // The channel properties a client needs for this server: with explicit TLS "FTPS" "explicit",
    // with any TLS "TLSCAFile" CaFile(); none without TLS. Set again after every CloseConnection.
    PropertyList ChannelProperties() const;
    // Makes a directory named for the running test (its parameter left out) and connects `channel` into it
    // without the clock probe; returns the directory's name.
    std::string ConnectIntoTestDirectory(NetChannel& channel) const;

    // Disk access below RootDir(), for preparing and checking: `path` is relative to the root; missing
    // parent directories are made. What these make belongs to the server's account.
    void MakeDir(const std::string& path, mode_t mode = 0755) const;
    void PutFile(const std::string& path, const std::string& content, mode_t mode = 0644) const;
    // The file's content; nullopt when there is no regular file there.
    std::optional<std::string> ReadFile(const std::string& path) const;

private:
    class Instance;

    Kind kind_;
    Tls tls_;
    std::string user_ = "tester";
    std::string password_;
    std::unique_ptr<Instance> instance_;
};

// A server kind with a TLS mode: the parameter of the real-server suites.
struct ServerSetup {
    RealFtpServer::Kind kind;
    RealFtpServer::Tls tls;
    bool operator<(const ServerSetup& other) const {
        return kind != other.kind ? kind < other.kind : tls < other.tls;
    }
};
// Every kind in clear and with explicit TLS, and vsftpd with implicit TLS.
std::vector<ServerSetup> AllServerSetups();
// "vsftpd", "vsftpd_tls", "vsftpd_implicit": usable in test names.
std::string SetupName(const ServerSetup& setup);

// One server of each setup for a whole test suite: started the first time a test asks for it (and then
// prepared once), stopped by Clear from the suite's TearDownTestSuite.
class SuiteServers {
public:
    RealFtpServer& Get(ServerSetup setup, const std::function<void(RealFtpServer&)>& prepare = nullptr) {
        std::unique_ptr<RealFtpServer>& running = servers_[setup];
        if (!running) {
            running = std::make_unique<RealFtpServer>(setup.kind, RealFtpServer::Options{{}, setup.tls});
            if (prepare) prepare(*running);
        }
        return *running;
    }
    void Clear() { servers_.clear(); }

private:
    std::map<ServerSetup, std::unique_ptr<RealFtpServer>> servers_;
};

// Test parameters print as the server's name (and TLS mode).
inline void PrintTo(RealFtpServer::Kind kind, std::ostream* out) { *out << RealFtpServer::Name(kind); }
inline void PrintTo(const ServerSetup& setup, std::ostream* out) { *out << SetupName(setup); }

}  // namespace test
}  // namespace KavriWirna

// Ends the calling test when the server (kind, and optionally TLS mode) cannot run here: skipped on a developer's machine, failed under
// CI (the CI environment variable set), where scripts/setup installs all three.
#define WIRNAFTP_REQUIRE_REAL_FTP_SERVER(...)                                               \
    do {                                                                                    \
        const std::string wirnaftpUnavailable = ::KavriWirna::test::RealFtpServer::Unavailable(__VA_ARGS__); \
        if (!wirnaftpUnavailable.empty()) {                                                 \
            if (std::getenv("CI") != nullptr) FAIL() << wirnaftpUnavailable;                \
            GTEST_SKIP() << wirnaftpUnavailable;                                            \
        }                                                                                   \
    } while (false)
