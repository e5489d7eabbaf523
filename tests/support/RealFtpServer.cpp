#include "support/RealFtpServer.h"
#include "support/ConnectedChannel.h"
#include "support/Loopback.h"

#include <fcntl.h>
#include <glob.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <utility>
#include <vector>

namespace KavriWirna {
namespace test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr char kAccount[] = "wirnaftp";
constexpr std::chrono::seconds kStartLimit{10};
constexpr std::chrono::seconds kStopLimit{10};

// Where each program or module may be, first match wins: the packages that scripts/setup unpacks,
// then a normal installation.
const std::vector<std::string> kVsftpd{"/usr/sbin/vsftpd"};
constexpr const char* kVsftpdTemplate = WIRNAFTP_SOURCE_DIR "/tests/support/vsftpd.conf.in";
const std::vector<std::string> kPamPwdfile{"/usr/lib/*/security/pam_pwdfile.so", "/lib/*/security/pam_pwdfile.so"};
const std::vector<std::string> kPureFtpd{"/opt/wirnaftp-ftpd/pure-ftpd/usr/sbin/pure-ftpd", "/usr/sbin/pure-ftpd"};
const std::vector<std::string> kPurePw{"/opt/wirnaftp-ftpd/pure-ftpd/usr/bin/pure-pw", "/usr/bin/pure-pw"};
const std::vector<std::string> kProftpd{"/opt/wirnaftp-ftpd/proftpd-core/usr/sbin/proftpd", "/usr/sbin/proftpd"};
const std::vector<std::string> kProftpdTls{"/opt/wirnaftp-ftpd/proftpd-mod-crypto/usr/lib/proftpd/mod_tls.so",
                                           "/usr/lib/proftpd/mod_tls.so"};
const std::vector<std::string> kOpenssl{"/usr/bin/openssl"};

struct Requirement {
    const char* what;
    const std::vector<std::string>& candidates;
};

std::vector<Requirement> Requirements(RealFtpServer::Kind kind, RealFtpServer::Tls tls) {
    switch (kind) {
        case RealFtpServer::Kind::Vsftpd:
            return {{"vsftpd", kVsftpd}, {"pam_pwdfile.so", kPamPwdfile}, {"openssl", kOpenssl}};
        case RealFtpServer::Kind::PureFtpd:
            return {{"pure-ftpd", kPureFtpd}, {"pure-pw", kPurePw}, {"openssl", kOpenssl}};
        case RealFtpServer::Kind::Proftpd:
            if (tls != RealFtpServer::Tls::Off)
                return {{"proftpd", kProftpd}, {"mod_tls.so", kProftpdTls}, {"openssl", kOpenssl}};
            return {{"proftpd", kProftpd}, {"openssl", kOpenssl}};
    }
    return {};
}

// The first existing path among the candidates (glob patterns allowed); empty when there is none.
std::string Locate(const std::vector<std::string>& candidates) {
    for (const std::string& pattern : candidates) {
        glob_t found{};
        std::string path;
        if (::glob(pattern.c_str(), 0, nullptr, &found) == 0 && found.gl_pathc > 0) path = found.gl_pathv[0];
        ::globfree(&found);
        if (!path.empty() && ::access(path.c_str(), R_OK) == 0) return path;
    }
    return {};
}

std::string LocateOrThrow(const std::vector<std::string>& candidates) {
    std::string path = Locate(candidates);
    if (path.empty()) throw std::runtime_error("not found: " + candidates.front() + " (run scripts/setup as root)");
    return path;
}

struct Account {
    uid_t uid;
    gid_t gid;
};

std::optional<Account> FindAccount() {
    const passwd* entry = ::getpwnam(kAccount);
    if (entry == nullptr) return std::nullopt;
    return Account{entry->pw_uid, entry->pw_gid};
}

void GiveTo(const Account& account, const fs::path& path) {
    if (::chown(path.c_str(), account.uid, account.gid) != 0)
        throw std::runtime_error("cannot give " + path.string() + " to " + kAccount + ": " + std::strerror(errno));
}

// Makes the missing directories of `relative` below `root` (0755, the account's); leaves existing ones
// as they are. Returns the full path.
fs::path MakeMissingDirs(const fs::path& root, const fs::path& relative, const Account& account) {
    fs::path current = root;
    for (const fs::path& part : relative) {
        current /= part;
        if (fs::create_directory(current)) {
            fs::permissions(current, fs::perms(0755));
            GiveTo(account, current);
        }
    }
    return current;
}

void WriteText(const fs::path& path, const std::string& text, fs::perms mode) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out) throw std::runtime_error("cannot write " + path.string());
    fs::permissions(path, mode);
}

std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// `text` with every placeholder of `values` replaced by its value.
std::string FillTemplate(std::string text, const std::vector<std::pair<std::string, std::string>>& values) {
    for (const auto& [placeholder, value] : values) {
        for (size_t at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, at + value.size()))
            text.replace(at, placeholder.size(), value);
    }
    return text;
}

// Starts `argv` with descriptor 0 read-write on `input` (vsftpd reports start-up errors there), 1 and 2
// appending to `output`, nothing else inherited, default signal handling, a small fixed environment
// (UTC times) and a process group of its own, so that stopping it reaches the sessions it forks too.
pid_t Spawn(const std::vector<std::string>& argv, const std::string& input, const std::string& output) {
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    char path[] = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";
    char tz[] = "TZ=UTC";
    char locale[] = "LC_ALL=C";
    char* environment[] = {path, tz, locale, nullptr};

    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 0, input.c_str(), O_RDWR | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_addopen(&files, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&files, 1, 2);
    posix_spawn_file_actions_addclosefrom_np(&files, 3);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t signals;
    sigemptyset(&signals);
    posix_spawnattr_setsigmask(&attributes, &signals);
    sigfillset(&signals);
    posix_spawnattr_setsigdefault(&attributes, &signals);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = 0;
    const int error = ::posix_spawn(&pid, args[0], &files, &attributes, args.data(), environment);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&files);
    if (error != 0) throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(error));
    return pid;
}

// Runs a helper program to its end; throws with its output when it fails.
void RunTool(const std::vector<std::string>& argv, const std::string& input, const std::string& output) {
    const pid_t pid = Spawn(argv, input, output);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error(argv[0] + " failed: " + ReadText(output));
}

// Holds a block of consecutive loopback ports for one server: the first is left unused (proftpd takes
// the port below the control port as the source of active data connections), then the control port,
// then the passive range. A block is claimed by a lock on its file, released when the process ends
// in any way, and taken only when no other program holds any of its ports. The blocks lie below
// Linux's ephemeral range, so the system never hands their ports to clients.
class PortBlock {
public:
    static constexpr int kSize = 64;

    PortBlock() {
        // One place for every process on the machine, whatever TMPDIR each was given.
        const fs::path directory = "/tmp/wirnaftp-ports";
        fs::create_directories(directory);
        const int blocks = (kEnd - kBegin) / kSize;
        const int start = static_cast<int>(std::random_device{}() % blocks);
        for (int i = 0; i < blocks; ++i) {
            first_ = kBegin + (start + i) % blocks * kSize;
            const std::string lockPath = (directory / (std::to_string(first_) + ".lock")).string();
            lockFd_ = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
            if (lockFd_ >= 0 && ::flock(lockFd_, LOCK_EX | LOCK_NB) == 0 && AllFree()) return;
            if (lockFd_ >= 0) ::close(lockFd_);
            lockFd_ = -1;
        }
        throw std::runtime_error("no free block of loopback ports");
    }
    ~PortBlock() { ::close(lockFd_); }
    PortBlock(const PortBlock&) = delete;
    PortBlock& operator=(const PortBlock&) = delete;

    int Control() const { return first_ + 1; }
    int PassiveLow() const { return first_ + 2; }
    int PassiveHigh() const { return first_ + kSize - 1; }

private:
    static constexpr int kBegin = 20000;
    static constexpr int kEnd = 32768;  // where Linux's ephemeral ports begin

    bool AllFree() const {
        for (int port = first_; port < first_ + kSize; ++port) {
            if (!Bindable(port)) return false;
        }
        return true;
    }
    // With SO_REUSEADDR, as the servers bind: only a socket that is bound or listening there refuses.
    static bool Bindable(int port) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int one = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        const sockaddr_in address = LoopbackAddress(port);
        const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
        ::close(fd);
        return bound;
    }

    int lockFd_ = -1;
    int first_ = 0;
};

// A directory made for one server instance and removed with everything in it.
class TempDir {
public:
    explicit TempDir(const std::string& prefix) {
        std::string pattern = (fs::temp_directory_path() / (prefix + "-XXXXXX")).string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make " + pattern);
        path_ = pattern;
        fs::permissions(path_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                   fs::perms::others_read | fs::perms::others_exec);
    }
    ~TempDir() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const fs::path& Path() const { return path_; }

private:
    fs::path path_;
};

// A file outside the instance directory (vsftpd's PAM service), removed with the instance.
class ScopedFile {
public:
    explicit ScopedFile(std::string path) : path_(std::move(path)) {}
    ~ScopedFile() {
        if (!path_.empty()) ::unlink(path_.c_str());
    }
    ScopedFile(const ScopedFile&) = delete;
    ScopedFile& operator=(const ScopedFile&) = delete;

private:
    std::string path_;
};

// Whether `pid` holds a socket listening on 127.0.0.1:`port` (or on every address). Read from the
// kernel's tables rather than by connecting: a probe session would cost proftpd its 0.2-0.4 s pause.
bool ListensOn(pid_t pid, int port) {
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);  // the column titles
    while (std::getline(table, line)) {
        unsigned address = 0, localPort = 0, state = 0;
        unsigned long inode = 0;
        if (std::sscanf(line.c_str(), " %*d: %8X:%4X %*X:%*X %X %*X:%*X %*X:%*X %*X %*u %*u %lu", &address,
                        &localPort, &state, &inode) != 4)
            continue;
        constexpr unsigned kListen = 0x0A;
        constexpr unsigned kLoopback = 0x0100007F;  // 127.0.0.1 as the table prints it
        if (state != kListen || static_cast<int>(localPort) != port || (address != kLoopback && address != 0))
            continue;
        const std::string socket = "socket:[" + std::to_string(inode) + "]";
        std::error_code error;
        for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
            if (fs::read_symlink(fd.path(), error).string() == socket) return true;
        }
    }
    return false;
}

// The server as a child process in its own process group. Stopping sends SIGTERM to the group (the
// server and the sessions it forked), waits for the server, and falls back to SIGKILL after a bound.
class ServerProcess {
public:
    ServerProcess(const std::vector<std::string>& argv, std::string log)
        : log_(std::move(log)), pid_(Spawn(argv, log_, log_)) {
        pidFd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
        if (pidFd_ < 0) {
            const std::string why = std::strerror(errno);
            Stop();
            throw std::runtime_error("pidfd_open: " + why);
        }
    }
    ~ServerProcess() { Stop(); }
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    // Returns once the server listens on `port`; throws with its output when it ends or the bound passes.
    void WaitUntilListening(int port) const {
        const auto deadline = Clock::now() + kStartLimit;
        while (!ListensOn(pid_, port)) {
            if (ExitedWithin(std::chrono::milliseconds(5)))
                throw std::runtime_error("the server ended at start:\n" + ReadText(log_));
            if (Clock::now() > deadline)
                throw std::runtime_error("the server did not listen on port " + std::to_string(port) + ":\n" +
                                         ReadText(log_));
        }
    }

private:
    bool ExitedWithin(std::chrono::milliseconds limit) const {
        pollfd exited{pidFd_, POLLIN, 0};
        return ::poll(&exited, 1, static_cast<int>(limit.count())) > 0;
    }
    void Stop() {
        ::kill(-pid_, SIGTERM);
        if (pidFd_ < 0 || !ExitedWithin(kStopLimit)) ::kill(-pid_, SIGKILL);
        while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
        }
        if (pidFd_ >= 0) ::close(pidFd_);
    }

    std::string log_;
    pid_t pid_;
    int pidFd_ = -1;
};

// What a server's configuration is made from.
struct Layout {
    const PortBlock& ports;
    fs::path base;  // the instance directory: configuration, user database, logs
    fs::path root;  // the user's FTP root
    Account account;
    std::string user;
    std::string passwordHash;  // SHA-512 crypt
    RealFtpServer::Tls tls;
    fs::path certificate;  // the server's certificate and key (PEM), when with TLS
    fs::path key;
};

struct Launch {
    std::vector<std::string> argv;
    std::string outsideFile;  // a file the configuration put outside `base`, or empty
};

constexpr fs::perms kPrivate = fs::perms::owner_read | fs::perms::owner_write;
constexpr fs::perms kReadable = kPrivate | fs::perms::group_read | fs::perms::others_read;

// vsftpd checks the password through a PAM service of this instance's own (pam_pwdfile on a file
// of its own) and serves the user as a guest mapped to the account, with the account's rights, in a
// chroot at the root. The account's home must exist, since vsftpd enters it before the chroot.
Launch ConfigureVsftpd(const Layout& layout) {
    const fs::path users = layout.base / "users";
    WriteText(users, layout.user + ":" + layout.passwordHash + "\n", kPrivate);
    const fs::path empty = layout.base / "empty";
    fs::create_directory(empty);
    fs::permissions(empty, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                               fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);

    const std::string program = LocateOrThrow(kVsftpd);
    const std::string module = LocateOrThrow(kPamPwdfile);
    // Named after the control port, which this instance holds alone (PAM lowercases service names,
    // so the directory's random name would not do); a file left by a crashed run is overwritten.
    const std::string service = "wirnaftp-vsftpd-" + std::to_string(layout.ports.Control());
    const std::string serviceFile = "/etc/pam.d/" + service;
    const fs::path config = layout.base / "vsftpd.conf";
    // The configuration that scripts/demo fills in as well.
    const std::string shared = ReadText(kVsftpdTemplate);
    if (shared.empty()) throw std::runtime_error(std::string("cannot read ") + kVsftpdTemplate);
    std::ostringstream text;
    text << FillTemplate(shared,
                         {{"@PORT@", std::to_string(layout.ports.Control())},
                          {"@ACCOUNT@", kAccount},
                          {"@ROOT@", layout.root.string()},
                          {"@PAM_SERVICE@", service},
                          {"@PASV_MIN@", std::to_string(layout.ports.PassiveLow())},
                          {"@PASV_MAX@", std::to_string(layout.ports.PassiveHigh())},
                          {"@EMPTY_DIR@", empty.string()}})
         << "xferlog_enable=YES\nlog_ftp_protocol=YES\nvsftpd_log_file=" << (layout.base / "vsftpd.log").string()
         << "\n";
    if (layout.tls != RealFtpServer::Tls::Off) {
        text << "ssl_enable=YES\nrsa_cert_file=" << layout.certificate.string()
             << "\nrsa_private_key_file=" << layout.key.string() << "\n"
             << "force_local_logins_ssl=YES\nforce_local_data_ssl=YES\nrequire_ssl_reuse=YES\n"
             << "ssl_sslv2=NO\nssl_sslv3=NO\nssl_tlsv1=YES\nssl_ciphers=HIGH\n"
             << "implicit_ssl=" << (layout.tls == RealFtpServer::Tls::Implicit ? "YES" : "NO") << "\n";
    }
    WriteText(config, text.str(), kReadable);
    WriteText(serviceFile,
              "auth required " + module + " nodelay pwdfile=" + users.string() +
                  "\naccount required pam_permit.so\nsession required pam_permit.so\n",
              kReadable);
    return {{program, config.string()}, serviceFile};
}

// pure-ftpd checks the password in a PureDB of this instance's own, whose one virtual user is the
// account, chrooted at the root.
Launch ConfigurePureFtpd(const Layout& layout) {
    const fs::path passwd = layout.base / "users.passwd";
    const fs::path database = layout.base / "users.pdb";
    WriteText(passwd,
              layout.user + ":" + layout.passwordHash + ":" + std::to_string(layout.account.uid) + ":" +
                  std::to_string(layout.account.gid) + "::" + layout.root.string() + "/./::::::::::::\n",
              kPrivate);
    RunTool({LocateOrThrow(kPurePw), "mkdb", database.string(), "-f", passwd.string()}, "/dev/null",
            (layout.base / "pure-pw.log").string());
    const std::string passive = std::to_string(layout.ports.PassiveLow()) + ":" +
                                std::to_string(layout.ports.PassiveHigh());
    Launch launch{{LocateOrThrow(kPureFtpd), "-S", "127.0.0.1," + std::to_string(layout.ports.Control()), "-4",
                   "-p", passive, "-P", "127.0.0.1", "-l", "puredb:" + database.string(),
                   "-E",                  // no anonymous logins
                   "-A",                  // chroot everyone
                   "-H",                  // no host name lookups
                   "-L", "1000000:16",    // listings of up to a million entries (the default cuts at 10,000)
                   "-U", "133:022"},      // files 0644, directories 0755
                  {}};
    if (layout.tls != RealFtpServer::Tls::Off) {
        // 3: TLS required on the control connection and on every data connection.
        for (const std::string& arg : {std::string("-Y"), std::string("3"), std::string("-2"),
                                       layout.certificate.string() + "," + layout.key.string()})
            launch.argv.push_back(arg);
    }
    return launch;
}

// proftpd checks the password in an AuthUserFile of this instance's own (and nothing else), with the
// login pads, per-directory files and DNS lookups off.
Launch ConfigureProftpd(const Layout& layout) {
    const std::string uid = std::to_string(layout.account.uid);
    const std::string gid = std::to_string(layout.account.gid);
    const fs::path users = layout.base / "users.passwd";
    const fs::path groups = layout.base / "users.group";
    WriteText(users,
              layout.user + ":" + layout.passwordHash + ":" + uid + ":" + gid + "::" + layout.root.string() +
                  ":/usr/sbin/nologin\n",
              kPrivate);
    WriteText(groups, std::string(kAccount) + ":x:" + gid + ":" + layout.user + "\n", kPrivate);
    const fs::path config = layout.base / "proftpd.conf";
    std::ostringstream text;
    text << "ServerType standalone\nServerName \"WirnaFTP test server\"\n"
         << "DefaultAddress 127.0.0.1\nSocketBindTight on\nUseIPv6 off\n"
         << "Port " << layout.ports.Control() << "\n"
         << "PassivePorts " << layout.ports.PassiveLow() << " " << layout.ports.PassiveHigh() << "\n"
         << "User " << kAccount << "\nGroup " << kAccount << "\n"
         << "UseReverseDNS off\nDelayEngine off\nAllowOverride off\n"
         << "AuthOrder mod_auth_file.c\nAuthUserFile " << users.string() << "\nAuthGroupFile " << groups.string()
         << "\nRequireValidShell off\nDefaultRoot ~\nUmask 022\nAllowStoreRestart on\n"
         << "PidFile " << (layout.base / "proftpd.pid").string() << "\n"
         << "ScoreboardFile " << (layout.base / "proftpd.scoreboard").string() << "\n"
         << "WtmpLog off\nTransferLog none\n"
         << "<Directory />\n  AllowOverwrite on\n</Directory>\n";
    if (layout.tls != RealFtpServer::Tls::Off) {
        // mod_tls requires session reuse on data connections by default.
        text << "ModulePath " << fs::path(LocateOrThrow(kProftpdTls)).parent_path().string() << "\n"
             << "LoadModule mod_tls.c\n"
             << "TLSEngine on\nTLSRequired on\nTLSProtocol TLSv1.2 TLSv1.3\nTLSVerifyClient off\n"
             << "TLSECCertificateFile " << layout.certificate.string() << "\n"
             << "TLSECCertificateKeyFile " << layout.key.string() << "\n"
             << "TLSLog " << (layout.base / "tls.log").string() << "\n";
        if (layout.tls == RealFtpServer::Tls::Implicit) text << "TLSOptions UseImplicitSSL\n";
    }
    WriteText(config, text.str(), kReadable);
    return {{LocateOrThrow(kProftpd), "-n", "-c", config.string()}, {}};
}

// The PEM files of a TLS server instance, made by openssl in its own directory: a CA, the server's
// key and certificate signed by it, and a second CA that signed nothing.
struct TlsFiles {
    fs::path ca, otherCa, certificate, key;
};

TlsFiles MakeCertificates(const fs::path& base, RealFtpServer::Certificate kind) {
    const fs::path dir = base / "tls";
    fs::create_directory(dir);
    const std::string openssl = LocateOrThrow(kOpenssl);
    const std::string log = (dir / "openssl.log").string();
    const TlsFiles files{dir / "ca.pem", dir / "other-ca.pem", dir / "server.pem", dir / "server.key"};
    const std::vector<std::string> newKey{"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
    const auto run = [&](std::vector<std::string> argv, const std::vector<std::string>& more) {
        argv.insert(argv.begin(), openssl);
        argv.insert(argv.end(), more.begin(), more.end());
        RunTool(argv, "/dev/null", log);
    };
    run({"req", "-x509", "-days", "2", "-subj", "/CN=WirnaFTP test CA", "-keyout", (dir / "ca.key").string(),
         "-out", files.ca.string()},
        newKey);
    run({"req", "-x509", "-days", "2", "-subj", "/CN=WirnaFTP other CA", "-keyout",
         (dir / "other-ca.key").string(), "-out", files.otherCa.string()},
        newKey);
    const bool otherHost = kind == RealFtpServer::Certificate::OtherHost;
    const std::string name = otherHost ? "localhost" : "127.0.0.1";
    run({"req", "-subj", "/CN=" + name, "-keyout", files.key.string(), "-out", (dir / "server.csr").string()},
        newKey);
    const fs::path extensions = dir / "server.ext";
    WriteText(extensions, std::string("subjectAltName=") + (otherHost ? "DNS:localhost" : "IP:127.0.0.1") + "\n",
              kReadable);
    // -1 days: valid until a day before it was made, so expired from the start.
    run({"x509", "-req", "-in", (dir / "server.csr").string(), "-CA", files.ca.string(), "-CAkey",
         (dir / "ca.key").string(), "-CAcreateserial", "-days",
         kind == RealFtpServer::Certificate::Expired ? "-1" : "2", "-extfile", extensions.string(), "-out",
         files.certificate.string()},
        {});
    return files;
}

// A SHA-512 crypt hash ("$6$salt$...") of the password, made by openssl (the password goes through a
// private file, not the command line).
std::string HashPassword(const fs::path& base, const std::string& password) {
    const fs::path input = base / "password";
    const fs::path output = base / "password.hash";
    WriteText(input, password, kPrivate);
    RunTool({LocateOrThrow(kOpenssl), "passwd", "-6", "-stdin"}, input.string(), output.string());
    fs::remove(input);
    std::string hash = ReadText(output);
    fs::remove(output);
    while (!hash.empty() && (hash.back() == '\n' || hash.back() == '\r')) hash.pop_back();
    if (hash.rfind("$6$", 0) != 0) throw std::runtime_error("openssl made no SHA-512 crypt hash: " + hash);
    return hash;
}

std::string GeneratePassword() {
    static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device random;
    std::string password;
    for (int i = 0; i < 20; ++i) password += kLetters[random() % (sizeof kLetters - 1)];
    return password;
}

}  // namespace

// Everything one running server owns, released in reverse order: the process first, the port block last.
class RealFtpServer::Instance {
public:
    Instance(Kind kind, const std::string& user, const std::string& password, const Options& options)
        : account_(RequireAccount(kind, options.tls)),
          base_(std::string("wirnaftp-") + Name(kind)),
          root_(base_.Path() / "root") {
        fs::create_directory(root_);
        GiveTo(account_, root_);
        if (options.tls != Tls::Off) {
            tls_ = MakeCertificates(base_.Path(), options.certificate);
            caFile_ = tls_.ca.string();
            otherCaFile_ = tls_.otherCa.string();
        }
        const Layout layout{ports_,   base_.Path(), root_,           account_,    user,
                            HashPassword(base_.Path(), password), options.tls, tls_.certificate, tls_.key};
        Launch launch;
        switch (kind) {
            case Kind::Vsftpd: launch = ConfigureVsftpd(layout); break;
            case Kind::PureFtpd: launch = ConfigurePureFtpd(layout); break;
            case Kind::Proftpd: launch = ConfigureProftpd(layout); break;
        }
        outsideFile_ = std::make_unique<ScopedFile>(launch.outsideFile);
        process_ = std::make_unique<ServerProcess>(launch.argv, (base_.Path() / "output.log").string());
        process_->WaitUntilListening(ports_.Control());
    }

    int Port() const { return ports_.Control(); }
    const Account& Owner() const { return account_; }
    const fs::path& Root() const { return root_; }
    const std::string& RootString() const { return rootString_; }
    const std::string& CaFile() const { return caFile_; }
    const std::string& OtherCaFile() const { return otherCaFile_; }

private:
    static Account RequireAccount(Kind kind, Tls tls) {
        const std::string why = Unavailable(kind, tls);
        if (!why.empty()) throw std::runtime_error(why);
        return *FindAccount();
    }

    Account account_;
    PortBlock ports_;
    TempDir base_;
    fs::path root_;
    std::string rootString_ = root_.string();
    TlsFiles tls_;
    std::string caFile_;
    std::string otherCaFile_;
    std::unique_ptr<ScopedFile> outsideFile_;
    std::unique_ptr<ServerProcess> process_;
};

const char* RealFtpServer::Name(Kind kind) {
    switch (kind) {
        case Kind::Vsftpd: return "vsftpd";
        case Kind::PureFtpd: return "pureftpd";
        case Kind::Proftpd: return "proftpd";
    }
    return "?";
}

std::string RealFtpServer::Unavailable(Kind kind, Tls tls) {
    const std::string prefix = std::string(Name(kind)) + " cannot run here: ";
    if (tls == Tls::Implicit && kind == Kind::PureFtpd) return prefix + "it has no implicit TLS";
    if (::geteuid() != 0) return prefix + "the servers start as root (and serve as " + kAccount + "); run as root";
    if (!FindAccount()) return prefix + "no system account " + kAccount + "; run scripts/setup as root";
    for (const Requirement& requirement : Requirements(kind, tls)) {
        if (Locate(requirement.candidates).empty())
            return prefix + requirement.what + " not found at " + requirement.candidates.front() +
                   "; run scripts/setup as root";
    }
    return {};
}

RealFtpServer::RealFtpServer(Kind kind, Options options)
    : kind_(kind),
      tls_(options.tls),
      password_(options.password.empty() ? GeneratePassword() : options.password),
      instance_(std::make_unique<Instance>(kind, user_, password_, options)) {}

RealFtpServer::RealFtpServer(Kind kind) : RealFtpServer(kind, Options{}) {}

RealFtpServer::~RealFtpServer() = default;

int RealFtpServer::Port() const { return instance_->Port(); }

const std::string& RealFtpServer::RootDir() const { return instance_->RootString(); }

const std::string& RealFtpServer::CaFile() const { return instance_->CaFile(); }

const std::string& RealFtpServer::OtherCaFile() const { return instance_->OtherCaFile(); }

PropertyList RealFtpServer::ChannelProperties() const {
    PropertyList properties;
    if (tls_ == Tls::Explicit) properties.emplace_back("FTPS", "explicit");
    if (tls_ != Tls::Off) properties.emplace_back("TLSCAFile", CaFile());
    return properties;
}

std::string RealFtpServer::ConnectIntoTestDirectory(NetChannel& channel) const {
    std::string directory = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    directory = directory.substr(0, directory.find('/'));
    MakeDir(directory);
    ConnectWithoutClockProbe(channel, Url("/" + directory), ChannelProperties());
    return directory;
}

std::string RealFtpServer::Url(const std::string& path) const { return UrlWithPassword(password_, path); }

std::string RealFtpServer::UrlWithPassword(const std::string& password, const std::string& path) const {
    return LoopbackUrl(tls_ == Tls::Implicit ? "ftps" : "ftp", user_, password, Port()) + path;
}

void RealFtpServer::MakeDir(const std::string& path, mode_t mode) const {
    const fs::path directory =
        MakeMissingDirs(instance_->Root(), fs::path(path).relative_path(), instance_->Owner());
    fs::permissions(directory, static_cast<fs::perms>(mode));
}

void RealFtpServer::PutFile(const std::string& path, const std::string& content, mode_t mode) const {
    const fs::path relative = fs::path(path).relative_path();
    const fs::path file = MakeMissingDirs(instance_->Root(), relative.parent_path(), instance_->Owner()) /
                          relative.filename();
    WriteText(file, content, static_cast<fs::perms>(mode));
    GiveTo(instance_->Owner(), file);
}

std::optional<std::string> RealFtpServer::ReadFile(const std::string& path) const {
    const fs::path file = instance_->Root() / fs::path(path).relative_path();
    std::error_code error;
    if (!fs::is_regular_file(file, error)) return std::nullopt;
    return ReadText(file);
}

std::vector<ServerSetup> AllServerSetups() {
    using Kind = RealFtpServer::Kind;
    using Tls = RealFtpServer::Tls;
    return {{Kind::Vsftpd, Tls::Off},      {Kind::PureFtpd, Tls::Off},      {Kind::Proftpd, Tls::Off},
            {Kind::Vsftpd, Tls::Explicit}, {Kind::PureFtpd, Tls::Explicit}, {Kind::Proftpd, Tls::Explicit},
            {Kind::Vsftpd, Tls::Implicit}};
}

std::string SetupName(const ServerSetup& setup) {
    static const char* const kSuffix[] = {"", "_tls", "_implicit"};
    return RealFtpServer::Name(setup.kind) + std::string(kSuffix[static_cast<int>(setup.tls)]);
}

}  // namespace test
}  // namespace KavriWirna
