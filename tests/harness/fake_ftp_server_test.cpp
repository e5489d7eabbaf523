// The fake FTP server driven by libcurl's easy interface, as the library drives it: login, transfers,
// scripted replies, faults and the command record.
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "support/FakeFtpServer.h"
#include "support/Loopback.h"

namespace KavriWirna {
namespace test {
namespace {

using Lines = std::vector<std::string>;

// One easy handle that collects the received data and the server's reply lines. Its destructor lets
// libcurl send "QUIT".
class CurlClient {
public:
    // libcurl keeps the addresses of body and replies and writes through them during a transfer,
    // so the object must stay where it is for as long as the handle lives.
    CurlClient() : handle_(curl_easy_init()) {
        Set(CURLOPT_WRITEFUNCTION, &Append);
        Set(CURLOPT_WRITEDATA, &body);
        Set(CURLOPT_HEADERFUNCTION, &AppendLine);
        Set(CURLOPT_HEADERDATA, &replies);
        Set(CURLOPT_TIMEOUT, 60L);  // a safety net only
    }
    ~CurlClient() {
        // The handle goes first because libcurl refers to the quote list without copying it.
        // Members are destroyed only after this body has run, so a reply that arrives during
        // cleanup still finds its target.
        curl_easy_cleanup(handle_);
        curl_slist_free_all(quote_);
    }
    // A copy would free the same handle and list a second time, and its callbacks would still fill
    // the first object's members.
    CurlClient(const CurlClient&) = delete;
    CurlClient& operator=(const CurlClient&) = delete;

    // curl_easy_setopt is variadic and reads the argument as the type that the option expects.
    // Numbers must therefore be passed as long, such as 1L; a plain int may be read wrongly.
    // Taking the value by copy also turns a string literal into a pointer.
    template <typename Value>
    void Set(CURLoption option, Value value) {
        curl_easy_setopt(handle_, option, value);
    }
    void UploadFrom(const std::string& content) {
        // Only a pointer to the content is kept, so the caller's string must outlive the transfer.
        // No size is announced to libcurl; the upload ends when Read returns 0.
        upload_ = {&content, 0};
        Set(CURLOPT_UPLOAD, 1L);
        Set(CURLOPT_READFUNCTION, &Read);
        Set(CURLOPT_READDATA, &upload_);
    }
    // A command for libcurl to send before the transfer.
    void Quote(const char* command) {
        // Appending to a null list creates it, and the returned head is what the option needs.
        // Commands are sent in the order in which they were added.
        quote_ = curl_slist_append(quote_, command);
        Set(CURLOPT_QUOTE, quote_);
    }
    CURLcode Perform(const std::string& url) {
        // libcurl copies string options, so url need not outlive this call. body and replies are
        // not cleared here: a second transfer on the same client adds to them.
        Set(CURLOPT_URL, url.c_str());
        return curl_easy_perform(handle_);
    }
    CURL* Handle() const { return handle_; }

    std::string body;
    Lines replies;

private:
    struct Source {
        const std::string* content;
        std::size_t offset;
    };
    static size_t Append(char* data, size_t size, size_t count, void* body) {
        static_cast<std::string*>(body)->append(data, size * count);
        // The callback must report all bytes as taken; any other count makes libcurl abort the
        // transfer with a write error.
        return size * count;
    }
    static size_t AppendLine(char* data, size_t size, size_t count, void* lines) {
        // libcurl calls this once per complete reply line, so each element is one line with its
        // line end, such as "230 OK\r\n".
        static_cast<Lines*>(lines)->emplace_back(data, size * count);
        return size * count;
    }
    static size_t Read(char* buffer, size_t size, size_t count, void* source) {
        Source& from = *static_cast<Source*>(source);
        // Hands out what fits the buffer or what is left, whichever is less. Ten bytes through a
        // buffer of four go out as 4, 4 and 2; the next call returns 0, which libcurl takes as the
        // end of the upload.
        const std::size_t n = std::min(size * count, from.content->size() - from.offset);
        from.content->copy(buffer, n, from.offset);
        from.offset += n;
        return n;
    }

    CURL* handle_;
    curl_slist* quote_ = nullptr;
    Source upload_{};
};

std::string RandomBytes(std::size_t size) {
    // Seeding with the size makes a failure repeatable and gives contents of different sizes
    // different bytes.
    std::mt19937 generator(size);
    std::string bytes(size, '\0');
    for (char& byte : bytes) byte = static_cast<char>(generator());
    return bytes;
}

TEST(FakeFtpServer, LogsInAndReportsTheLoginDirectoryAsLibcurlAsks) {
    FakeFtpServer server;
    server.SetLoginDirectory("/home/user");
    {
        // The block ends the client before the command record is checked, so that "QUIT" belongs
        // to it.
        CurlClient client;
        client.Set(CURLOPT_NOBODY, 1L);
        ASSERT_EQ(client.Perform(server.Url()), CURLE_OK);
        // The path belongs to libcurl and is gone once the handle is cleaned up, so it is compared
        // inside the block.
        char* entryPath = nullptr;
        curl_easy_getinfo(client.Handle(), CURLINFO_FTP_ENTRY_PATH, &entryPath);
        EXPECT_STREQ(entryPath, "/home/user");
    }
    // The client does not wait for the server to finish with the connection; reading the record
    // earlier could miss "QUIT".
    ASSERT_TRUE(server.WaitForClosedConnections(1));
    EXPECT_EQ(server.Commands(), (Lines{"USER user", "PASS secret", "PWD", "QUIT"}));
    EXPECT_EQ(server.ConnectionCommands(0), server.Commands());
}

TEST(FakeFtpServer, FileCommandsChangeTheTreeAndItsListing) {
    FakeFtpServer server;
    server.AddFile("/pub/a.txt", "hello\n");
    server.AddFile("/pub/old/x", "");
    CurlClient client;
    // The order matters: RNTO completes the RNFR just before it, and the file in pub/old is
    // deleted before its directory. libcurl stops at the first refused command, so CURLE_OK below
    // means that all six were accepted.
    for (const char* command :
         {"MKD pub/new", "RNFR pub/a.txt", "RNTO pub/new/b.txt", "SITE CHMOD 600 pub/new/b.txt", "DELE pub/old/x",
          "RMD pub/old"})
        client.Quote(command);  // sent in the login directory, before libcurl enters the URL's path
    ASSERT_EQ(client.Perform(server.Url("/pub/new/")), CURLE_OK);
    // The mode comes from the CHMOD 600, and the size 6 is the length of "hello\n" including its
    // line end.
    EXPECT_EQ(client.body, "-rw-------    1 ftp      ftp                 6 Nov 14  2023 b.txt\n");
    EXPECT_EQ(server.ReadFile("/pub/new/b.txt"), "hello\n");
    EXPECT_FALSE(server.Exists("/pub/a.txt"));
    EXPECT_FALSE(server.Exists("/pub/old"));
}

TEST(FakeFtpServer, ReportsSizeAndModificationTime) {
    FakeFtpServer server;
    server.AddFile("/a.txt", "hello\n");
    CurlClient client;
    // Without a body libcurl only asks for the size and time, so nothing is downloaded.
    client.Set(CURLOPT_NOBODY, 1L);
    client.Set(CURLOPT_FILETIME, 1L);
    ASSERT_EQ(client.Perform(server.Url("/a.txt")), CURLE_OK);
    curl_off_t size = 0, modTime = 0;
    curl_easy_getinfo(client.Handle(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &size);
    curl_easy_getinfo(client.Handle(), CURLINFO_FILETIME_T, &modTime);
    EXPECT_EQ(size, 6);
    EXPECT_EQ(modTime, FakeFtpServer::kDefaultModTime);
}

struct DataMode {
    const char* name;
    std::function<void(CurlClient&)> configure;
};

class FakeFtpServerTransfer : public ::testing::TestWithParam<DataMode> {};

TEST_P(FakeFtpServerTransfer, DownloadsAndUploadsByteExact) {
    FakeFtpServer server;
    // 3 << 20 is 3145728 bytes, far more than one callback delivers, so the content has to be put
    // together from many pieces.
    const std::string original = RandomBytes(3 << 20);
    server.AddFile("/pub/big.bin", original);
    {
        CurlClient download;
        GetParam().configure(download);
        ASSERT_EQ(download.Perform(server.Url("/pub/big.bin")), CURLE_OK);
        EXPECT_EQ(download.body.size(), original.size());
        // Comparing inside EXPECT_TRUE keeps a failure from printing megabytes of random bytes.
        EXPECT_TRUE(download.body == original);
    }
    // The extra 17 bytes give this content another seed than the download's and a length that is
    // no round block size.
    const std::string uploaded = RandomBytes((3 << 20) + 17);
    CurlClient upload;
    GetParam().configure(upload);
    upload.UploadFrom(uploaded);
    ASSERT_EQ(upload.Perform(server.Url("/pub/copy.bin")), CURLE_OK);
    EXPECT_TRUE(server.ReadFile("/pub/copy.bin") == uploaded);
}

// libcurl tries EPSV by default, so the first mode changes nothing and the second switches it off
// to get PASV. The "-" in the third selects active mode with the control connection's own address.
// The names become part of the test names and must be unique.
INSTANTIATE_TEST_SUITE_P(DataConnections, FakeFtpServerTransfer,
                         ::testing::Values(DataMode{"Epsv", [](CurlClient&) {}},
                                           DataMode{"Pasv", [](CurlClient& c) { c.Set(CURLOPT_FTP_USE_EPSV, 0L); }},
                                           DataMode{"Active", [](CurlClient& c) { c.Set(CURLOPT_FTPPORT, "-"); }}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FakeFtpServer, ScriptedMultiLineReplyServesOnlyItsUses) {
    FakeFtpServer server;
    server.OnCommand("PASS", Response::Reply("230-Welcome\r\n hello\r\n230 OK"), 1);
    // Two clients are needed because a second transfer on one handle would reuse its connection
    // and send no new PASS.
    CurlClient scripted, plain;
    scripted.Set(CURLOPT_NOBODY, 1L);
    plain.Set(CURLOPT_NOBODY, 1L);

    ASSERT_EQ(scripted.Perform(server.Url()), CURLE_OK);
    ASSERT_GE(scripted.replies.size(), 5u);
    // Entry 0 is the greeting and entry 1 the reply to USER, so the three lines for PASS are
    // entries 2 to 4. The size check above keeps these iterators within the vector.
    EXPECT_EQ(Lines(scripted.replies.begin() + 2, scripted.replies.begin() + 5),
              (Lines{"230-Welcome\r\n", " hello\r\n", "230 OK\r\n"}));

    ASSERT_EQ(plain.Perform(server.Url()), CURLE_OK);
    ASSERT_GE(plain.replies.size(), 3u);
    EXPECT_EQ(plain.replies[2], "230 Login successful.\r\n");
}

TEST(FakeFtpServer, StalledGreetingEndsWithTheClientsTimeout) {
    FakeFtpServer server;
    server.OnGreeting(Response::Stall());
    {
        CurlClient client;
        // Replaces the 60 second limit from the constructor.
        client.Set(CURLOPT_TIMEOUT_MS, 200L);
        EXPECT_EQ(client.Perform(server.Url()), CURLE_OPERATION_TIMEDOUT);
    }
    EXPECT_TRUE(server.WaitForClosedConnections(1));  // noticed while still stalled
    // libcurl sends USER only after a greeting, so nothing was received.
    EXPECT_TRUE(server.Commands().empty());
}

TEST(FakeFtpServer, ServesOtherConnectionsWhileOneStallsUntilReleased) {
    FakeFtpServer server;
    // The single use is meant for the first client; the second one's PWD gets the normal reply.
    server.OnCommand("PWD", Response::Stall(), 1);
    auto stalled = std::async(std::launch::async, [&server] {
        CurlClient client;
        client.Set(CURLOPT_NOBODY, 1L);
        return client.Perform(server.Url());
    });
    // The other client may start only once the stall has been used up, or its own PWD might be the
    // one that stalls.
    ASSERT_TRUE(server.WaitForCommand("PWD"));
    {
        CurlClient other;
        other.Set(CURLOPT_NOBODY, 1L);
        EXPECT_EQ(other.Perform(server.Url()), CURLE_OK);
    }
    // Must come before get(), which would otherwise wait for the first client's timeout.
    server.ReleaseStalls();
    EXPECT_EQ(stalled.get(), CURLE_OK);
    EXPECT_EQ(server.ConnectionCount(), 2u);
}

TEST(FakeFtpServer, DestructorEndsAStalledConnection) {
    // Held by pointer so that the test can destroy the server while the client's socket is still
    // open.
    auto server = std::make_unique<FakeFtpServer>();
    server->OnGreeting(Response::Stall());
    const int client = ::socket(AF_INET, SOCK_STREAM, 0);
    const sockaddr_in address = LoopbackAddress(server->Port());
    ASSERT_EQ(::connect(client, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    // Ensures that the destructor meets an established connection.
    ASSERT_TRUE(server->WaitForConnections(1));
    server.reset();
    char byte;
    // A result of 0 is an orderly end of stream; 1 would be a byte of a greeting, and -1 an error
    // such as a reset.
    EXPECT_EQ(::recv(client, &byte, 1, 0), 0);  // closed without a greeting
    ::close(client);
}

// One fault each: what libcurl makes of it, the last command the server received, the data received.
struct FaultCase {
    const char* name;
    // Runs after the file has been added and before the transfer, and may set up the server, the
    // client or both.
    std::function<void(FakeFtpServer&, CurlClient&)> arrange;
    const char* path;
    CURLcode expected;
    const char* lastCommand;
    // Without a value the received data is not compared, which differs from expecting an empty
    // body.
    std::optional<std::string> body;
};

class FakeFtpServerFault : public ::testing::TestWithParam<FaultCase> {};

TEST_P(FakeFtpServerFault, ReachesTheClientAsScripted) {
    const FaultCase& fault = GetParam();
    FakeFtpServer server;
    server.AddFile("/pub/a.txt", "hello\n");
    const std::string url = server.Url(fault.path);  // before arranging: a case may change the password
    CurlClient client;
    fault.arrange(server, client);

    // A mismatch here must not end the test, since the stalls still have to be released.
    EXPECT_EQ(client.Perform(url), fault.expected);
    server.ReleaseStalls();  // a stalled server would hold libcurl's "QUIT" at cleanup
    ASSERT_FALSE(server.Commands().empty());
    // The client is still alive at this point, so the "QUIT" from its destructor cannot be the
    // last command yet.
    EXPECT_EQ(server.Commands().back(), fault.lastCommand);
    if (fault.body) {
        EXPECT_EQ(client.body, *fault.body);
    }
}

using DataFault = Response::DataFault;

void Passive(CurlClient& client) { client.Set(CURLOPT_FTP_USE_EPSV, 0L); }
void Active(CurlClient& client) { client.Set(CURLOPT_FTPPORT, "-"); }
void NoBody(CurlClient& client) { client.Set(CURLOPT_NOBODY, 1L); }

// The last command shows how far libcurl got before it gave up, so a fault that strikes at the
// wrong step fails even if the result code is right.
const FaultCase kFaults[] = {
    {"WrongPassword", [](FakeFtpServer& s, CurlClient&) { s.SetCredentials("user", "other"); }, "/",
     CURLE_LOGIN_DENIED, "PASS secret", std::nullopt},
    {"ScriptedByArgument", [](FakeFtpServer& s, CurlClient&) { s.OnCommand("CWD", "pub", Response::Reply("550 Gone.")); },
     "/pub/a.txt", CURLE_REMOTE_ACCESS_DENIED, "CWD pub", std::nullopt},
    {"DropBeforeReply",
     [](FakeFtpServer& s, CurlClient& c) {
         NoBody(c);
         s.OnCommand("PASS", Response::Drop());
     },
     "/", CURLE_RECV_ERROR, "PASS secret", std::nullopt},
    {"DropAfterReply",
     [](FakeFtpServer& s, CurlClient&) { s.OnCommand("TYPE", Response::Normal().ThenDrop()); }, "/pub/a.txt",
     CURLE_RECV_ERROR, "TYPE I", std::nullopt},
    {"ReplyWithoutLineEnd",
     [](FakeFtpServer& s, CurlClient& c) {
         // The reply text is complete, but libcurl waits for the end of the line, so the dropped
         // connection counts as a receive error and not as an answer.
         NoBody(c);
         s.OnCommand("PWD", Response::Reply("257 \"/\"").WithoutLineEnd().ThenDrop());
     },
     "/", CURLE_RECV_ERROR, "PWD", std::nullopt},
    {"UnknownCommand",
     [](FakeFtpServer&, CurlClient& c) {
         NoBody(c);
         c.Quote("XYZZY");
     },
     "/", CURLE_QUOTE_ERROR, "XYZZY", std::nullopt},
    {"PassivePortRefused",
     [](FakeFtpServer& s, CurlClient& c) {
         // EPSV has to be off, or libcurl would try it first and miss the fault scripted for PASV.
         // The client connects to the data port before it asks for the file, so RETR is never
         // sent.
         Passive(c);
         s.OnCommand("PASV", Response::FailData(DataFault::Refuse));
     },
     "/pub/a.txt", CURLE_COULDNT_CONNECT, "PASV", std::nullopt},
    {"PassiveNeverAccepted",
     [](FakeFtpServer& s, CurlClient& c) {
         // The connection is completed by the system without an accept, so libcurl goes on to RETR
         // and then waits for data until its 300 ms are over.
         Passive(c);
         c.Set(CURLOPT_TIMEOUT_MS, 300L);
         s.OnCommand("PASV", Response::FailData(DataFault::NeverAccept));
     },
     "/pub/a.txt", CURLE_OPERATION_TIMEDOUT, "RETR a.txt", std::nullopt},
    {"ActiveRefused",
     [](FakeFtpServer& s, CurlClient& c) {
         // In active mode EPRT only names a port and the server connects later, so the failure
         // shows up as the answer to RETR.
         Active(c);
         s.OnCommand("EPRT", Response::FailData(DataFault::Refuse));
     },
     "/pub/a.txt", CURLE_FTP_COULDNT_RETR_FILE, "RETR a.txt", std::nullopt},
    {"ActiveNeverConnected",
     [](FakeFtpServer& s, CurlClient& c) {
         Active(c);
         // This limit covers only the wait for the server's connection and has its own result
         // code; the general timeout would give CURLE_OPERATION_TIMEDOUT.
         c.Set(CURLOPT_ACCEPTTIMEOUT_MS, 300L);
         s.OnCommand("EPRT", Response::FailData(DataFault::NeverAccept));
     },
     "/pub/a.txt", CURLE_FTP_ACCEPT_TIMEOUT, "RETR a.txt", std::nullopt},
    {"TransferCut",
     [](FakeFtpServer& s, CurlClient&) { s.OnCommand("RETR", Response::CutAfter(3, "426 Transfer aborted.")); },
     "/pub/a.txt", CURLE_PARTIAL_FILE, "RETR a.txt", std::string("hel")},
    {"ListingInChunks",
     [](FakeFtpServer& s, CurlClient&) {
         s.SetListing("/pub", "a.txt\r\nb.txt\r\n");
         // The first chunk is "a.txt\r" and the second "\n", so the first line end is split
         // between two writes.
         s.OnCommand("LIST", Response::InChunks({6, 1}));
     },
     // libcurl turns CR LF into LF in ASCII-mode downloads before its write callback.
     "/pub/", CURLE_OK, "LIST", std::string("a.txt\nb.txt\n")},
};

INSTANTIATE_TEST_SUITE_P(Faults, FakeFtpServerFault, ::testing::ValuesIn(kFaults),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace test
}  // namespace KavriWirna
