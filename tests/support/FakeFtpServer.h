// A scriptable FTP server on 127.0.0.1 for tests: an in-memory file tree, scripted replies and faults, a command record.
// Thread-safe: every method may be called from any thread while the server's own threads serve clients.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace KavriWirna {
namespace test {

class TlsContext;

// What the server does with a greeting or a command that a test has scripted.
// Build one with a factory and, where it makes sense, refine it: Response::Reply("421 Bye").ThenDrop().
struct Response {
    enum class Action {
        Normal,  // the server's own handling (with the data faults below, if any)
        Reply,   // send `text` instead, with no other effect
        Drop,    // close the control connection without replying
        Stall,   // answer nothing until FakeFtpServer::ReleaseStalls, then act as Normal; a client that closes
                 // meanwhile ends the connection. Mind that libcurl's curl_easy_cleanup waits for the reply
                 // to its "QUIT" (CURLOPT_SERVER_RESPONSE_TIMEOUT, 120 s by default).
    };
    enum class DataFault {
        None,
        Refuse,       // PASV/EPSV report a port that refuses connections; PORT/EPRT: the transfer gets 425
        NeverAccept,  // PASV/EPSV listen but never accept (the client's connect completes in the kernel's
                      // backlog), PORT/EPRT never connect; the transfer command gets 150 and then stalls
                      // as Stall does (ReleaseStalls lets the transfer go on)
    };
    // For RETR, LIST and NLST: what happens after the first `midDataAt` bytes of the data went out.
    enum class MidData {
        None,
        Stall,  // the data connection stays open and silent until ReleaseStalls, then the rest goes out
        Drop,   // the data and the control connection close, without a final reply
        CloseThenStall,  // the data connection closes, and the final reply waits until ReleaseStalls
    };
    static constexpr std::size_t kEndless = static_cast<std::size_t>(-1);

    static Response Normal();
    // `text` is the exact reply: lines separated by "\r\n", e.g. "230-Welcome\r\n hello\r\n230 OK";
    // the server appends the final "\r\n".
    static Response Reply(std::string text);
    static Response Drop();
    static Response Stall();
    // For PASV, EPSV, PORT and EPRT: the data connection they set up fails in the given way.
    static Response FailData(DataFault fault);
    // For RETR, LIST and NLST: send the first `bytes` bytes of the data, close the data connection,
    // then send `reply` (e.g. "426 Connection closed; transfer aborted.") instead of 226.
    static Response CutAfter(std::size_t bytes, std::string reply);
    // For RETR, LIST and NLST: send the data as one write per chunk of these sizes, the rest as one more
    // write. The data socket runs with TCP_NODELAY, but the receiver may still read several chunks at once:
    // tests that need exact chunk boundaries on the client side feed the client's splitter directly.
    static Response InChunks(std::vector<std::size_t> sizes);
    // For RETR, LIST and NLST: send the data over and over, until the client closes the data connection.
    static Response Endless();
    // For RETR, LIST and NLST: send all the data, close the data connection, then answer nothing until
    // ReleaseStalls (as Stall does) before the final reply.
    static Response StallFinalReply();

    Response WithoutLineEnd() const;  // the reply's last line goes out without "\r\n"
    Response ThenDrop() const;        // close the control connection right after replying

    // The reply (Reply's text, or CutAfter's reply after the cut) goes on with `bytes` bytes of `filler`
    // repeated, generated as it is sent so that the server holds none of it, then "\r\n" unless
    // WithoutLineEnd: Reply("220 ").WithFlood("x", 10 << 20) is one 10 MiB line, Reply("220-Hi\r\n")
    // .WithFlood(" more\r\n", kEndless) a multi-line reply that goes on until the client closes.
    Response WithFlood(std::string filler, std::size_t bytes) const;
    // For RETR, LIST and NLST: the data connection carries `bytes` bytes of `filler` repeated instead of
    // the file or listing, generated as it is sent; kEndless goes on until the client closes it.
    static Response FloodData(std::string filler, std::size_t bytes);
    static Response StallAfter(std::size_t bytes);  // MidData::Stall after `bytes` bytes of the data
    static Response DropAfter(std::size_t bytes);   // MidData::Drop after `bytes` bytes of the data
    static Response StallReplyAfter(std::size_t bytes);  // MidData::CloseThenStall after `bytes` bytes
    static Response MidDataFault(MidData fault, std::size_t bytes);  // `fault` after `bytes` bytes of the data
    // Send `reply` (lines separated by "\r\n") right after this response's own replies, unasked.
    Response ThenReply(std::string reply) const;

    Action action = Action::Normal;
    std::string text;  // Reply: the reply; CutAfter: the reply after the cut
    bool lineEnd = true;
    bool dropAfter = false;
    DataFault dataFault = DataFault::None;
    std::optional<std::size_t> cutAfter;
    std::vector<std::size_t> chunkSizes;
    std::string floodFiller;  // WithFlood
    std::size_t floodBytes = 0;
    std::string dataFiller;  // FloodData
    std::size_t dataBytes = 0;
    MidData midData = MidData::None;
    std::size_t midDataAt = 0;
    std::string extraReply;  // ThenReply
    bool endless = false;
};

// What some servers do that this one does only when asked to play it (FakeFtpServer::Play).
enum class Quirk {
    RenameFromAnyName,      // RNFR answers 350 to any name; RNTO of a missing one "550 ...: No such file or directory"
    NameListNeedsArgument,  // NLST and LIST without an argument: "500 Syntax error: ... requires an argument."
    ListTakesSingleFlags,   // LIST takes "-a" and "-l" but reads "-al" as a path: "451 ENOENT: ..."
    SizeWithoutNumber,      // SIZE of an empty file: "213 File status"
    // MLST and MLSD answer from the tree; FEAT lists "unix.mode", "unix.uid" and "unix.gid" without "*":
    // they are sent once "OPTS MLST" asks for them, and its "200 MLST OPTS ..." names what is sent.
    FactsOnRequest,
    // MLST and MLSD answer from the tree, every fact sent; a link is shown as what it leads to, with that
    // one's facts and "unique" (LIST still shows "l...").
    MachineListingFollowsLinks,
    DotFilesHidden,  // LIST and NLST of the tree leave out names starting with "." unless the flags hold "a"
    PhysicalDirectory,  // after CWD through a link, PWD reports the directory the link leads to
    // FEAT lists "MFMT"; "MFMT YYYYMMDDHHMMSS path" sets a file's time (213), else 550 (501 for a bad time).
    // Without it MFMT is an unknown command.
    ModTimesSettable,
    // FEAT lists "MLST" without its facts, and "MLSD"; MLST answers from the tree without the "unix."
    // facts, MLSD gets "500 Unknown command."
    MachineDirectoryListingUnknown,
};

// The server listens from construction to destruction; the destructor ends every connection, stalled ones
// included, and joins all threads. Paths in the tree API are absolute ("/pub/a.txt"); "." and ".." and
// repeated or trailing slashes are folded. Commands resolve their paths against the connection's directory
// and are answered as a common Unix server answers them (550 for a missing path, 553 for a STOR or APPE that
// cannot create its file, 530 before the login); data is sent and stored as it is, in ASCII mode too; APPE
// adds to the end of a file.
class FakeFtpServer {
public:
    static constexpr int kAlways = -1;
    static constexpr std::time_t kDefaultModTime = 1700000000;  // 2023-11-14 22:13:20 UTC
    static constexpr std::chrono::milliseconds kWaitLimit{10000};

    // Listens on an ephemeral port; accepts user "user" with password "secret"; login directory "/".
    FakeFtpServer();
    ~FakeFtpServer();
    FakeFtpServer(const FakeFtpServer&) = delete;
    FakeFtpServer& operator=(const FakeFtpServer&) = delete;

    int Port() const;
    // "ftp://<user>:<password>@127.0.0.1:<port>" + path, with user and password percent-encoded.
    std::string Url(const std::string& path = "/") const;

    // The one account that PASS accepts (230); any other pair gets 530.
    void SetCredentials(std::string user, std::string password);
    // Where a login starts and what the first "PWD" reports; the directory is created.
    void SetLoginDirectory(const std::string& path);
    // Files stored by STOR get the server's clock, which runs `skew` ahead of the real one; the generated
    // listings show times relative to that clock.
    void SetClockSkew(std::chrono::seconds skew);

    // Creates the directory and any missing parents.
    void AddDirectory(const std::string& path);
    // Creates or replaces a file (missing parent directories are created).
    void AddFile(const std::string& path, std::string content, std::time_t modTime = kDefaultModTime);
    // A symbolic link at `path` to `target` (absolute, or relative to the link's directory, such as "..").
    // Paths lead through links, CWD, RETR, SIZE, MDTM and listings follow one at their end; LIST shows
    // it as "l... name -> target", DELE, RNFR and RNTO act on the link itself.
    void AddLink(const std::string& path, const std::string& target);
    // From now on the server behaves as `quirk` says, on every connection.
    void Play(Quirk quirk);
    // From now on "AUTH TLS" is answered 234 and the control connection goes on in TLS, with a self-signed
    // certificate for 127.0.0.1 (clients connect with "TLSVerify" "false"); "PBSZ" and "PROT" get 200.
    // Data connections stay in clear text whatever "PROT" asked. Without it "AUTH" gets 500.
    void EnableTls();
    // The content of the file at `path`; nullopt when there is no file there.
    std::optional<std::string> ReadFile(const std::string& path) const;
    // The modification time of the file at `path`; nullopt when there is no file there.
    std::optional<std::time_t> ModTime(const std::string& path) const;
    // Whether a file or directory exists at `path`.
    bool Exists(const std::string& path) const;
    // LIST and NLST of `directory` send `text` as it is, instead of the listing generated from the tree
    // (Unix "ls -l" lines, or bare names for NLST, each ended by "\r\n").
    void SetListing(const std::string& directory, std::string text);
    // MLSD of `directory` sends `text` as it is over a data connection. MLSD of any other directory, and
    // every MLSD before this is called, gets 500 as from a server without MLSD.
    void SetMachineListing(const std::string& directory, std::string text);

    // Scripts the greeting (normally "220 FakeFtpServer ready.") of the next `times` connections.
    void OnGreeting(Response response, int times = kAlways);
    // Scripts the next `times` commands with this verb (any case), or with this verb and exactly this
    // argument (the text after the verb's first space). Scripts apply in the order they were given: the
    // first one that matches and has uses left wins; unscripted commands get the normal handling.
    void OnCommand(const std::string& verb, Response response, int times = kAlways);
    void OnCommand(const std::string& verb, const std::string& argument, Response response, int times = kAlways);
    // Every greeting or command stalled so far goes on with its normal handling.
    void ReleaseStalls();

    // Every command line received, in order of arrival, as sent (passwords included), without "\r\n".
    std::vector<std::string> Commands() const;
    // The command lines of one control connection, numbered from 0 in order of acceptance.
    std::vector<std::string> ConnectionCommands(std::size_t connection) const;
    // Control connections accepted so far.
    std::size_t ConnectionCount() const;

    // Waits until a received line equals `command` or starts with `command` + " " ("CWD" matches
    // "CWD pub/"); false when `timeout` passes first.
    bool WaitForCommand(const std::string& command, std::chrono::milliseconds timeout = kWaitLimit) const;
    // Waits until `count` control connections have been accepted.
    bool WaitForConnections(std::size_t count, std::chrono::milliseconds timeout = kWaitLimit) const;
    // Waits until `count` control connections have ended (closed by either side).
    bool WaitForClosedConnections(std::size_t count, std::chrono::milliseconds timeout = kWaitLimit) const;

private:
    class FileTree;
    class Connection;
    struct Script {
        std::string verb;  // upper case; empty for the greeting
        std::optional<std::string> argument;
        Response response;
        int usesLeft;
    };

    void AcceptLoop();
    void AddScript(std::string verb, std::optional<std::string> argument, Response response, int times);

    // Set by the constructor, fixed afterwards.
    int listenFd_ = -1;
    int port_ = 0;
    int stopFd_ = -1;  // an eventfd that turns readable when the server stops
    std::thread acceptThread_;

    // One lock guards everything below it; socket I/O runs outside it.
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::string user_ = "user";
    std::string password_ = "secret";
    std::string loginDirectory_ = "/";
    std::chrono::seconds clockSkew_{0};
    std::unique_ptr<FileTree> tree_;
    std::map<std::string, std::string> listings_;
    std::map<std::string, std::string> machineListings_;
    std::set<Quirk> quirks_;
    std::shared_ptr<const TlsContext> tls_;
    std::vector<Script> scripts_;
    std::vector<std::string> commands_;
    std::vector<std::vector<std::string>> connectionCommands_;
    std::size_t closedConnections_ = 0;
    unsigned releaseGeneration_ = 0;
    bool stopping_ = false;
    std::vector<std::unique_ptr<Connection>> connections_;
    std::vector<std::thread> connectionThreads_;
};

}  // namespace test
}  // namespace KavriWirna
