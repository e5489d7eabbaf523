// The real FTP servers (vsftpd, pure-ftpd, proftpd) as the tests start them, driven by libcurl directly:
// login with an awkward password, transfers, the file commands, a refusal, and a clean stop.
#include <arpa/inet.h>
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/Loopback.h"
#include "support/RealFtpServer.h"

namespace KavriWirna {
namespace test {
namespace {

using Kind = RealFtpServer::Kind;

// A password that breaks a login whose URL is not percent-encoded.
const char kAwkwardPassword[] = "s3cr@t:pa/ss%w?rd#";

// One easy handle, so that consecutive requests share one control connection. Each request starts from
// reset options (libcurl keeps the connection) and collects the received data.
class CurlClient {
public:
    CurlClient() : handle_(curl_easy_init()) {}
    ~CurlClient() {
        curl_easy_cleanup(handle_);
        curl_slist_free_all(commands_);
    }
    CurlClient(const CurlClient&) = delete;
    CurlClient& operator=(const CurlClient&) = delete;

    CURLcode Download(const std::string& url) { return Perform(url, [](CURL*) {}); }
    CURLcode ListNames(const std::string& url) {
        return Perform(url, [](CURL* handle) { curl_easy_setopt(handle, CURLOPT_DIRLISTONLY, 1L); });
    }
    CURLcode Upload(const std::string& url, const std::string& content) {
        upload_ = content;
        uploaded_ = 0;
        return Perform(url, [this](CURL* handle) {
            curl_easy_setopt(handle, CURLOPT_UPLOAD, 1L);
            curl_easy_setopt(handle, CURLOPT_READFUNCTION, &Read);
            curl_easy_setopt(handle, CURLOPT_READDATA, this);
            curl_easy_setopt(handle, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(upload_.size()));
        });
    }
    // Sends the commands after login and transfers nothing.
    CURLcode Commands(const std::string& url, const std::vector<std::string>& commands) {
        curl_slist_free_all(commands_);
        commands_ = nullptr;
        for (const std::string& command : commands) commands_ = curl_slist_append(commands_, command.c_str());
        return Perform(url, [this](CURL* handle) {
            curl_easy_setopt(handle, CURLOPT_QUOTE, commands_);
            curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);
        });
    }

    std::string body;

private:
    template <typename Configure>
    CURLcode Perform(const std::string& url, Configure configure) {
        body.clear();
        curl_easy_reset(handle_);
        curl_easy_setopt(handle_, CURLOPT_URL, url.c_str());
        curl_easy_setopt(handle_, CURLOPT_WRITEFUNCTION, &Append);
        curl_easy_setopt(handle_, CURLOPT_WRITEDATA, &body);
        curl_easy_setopt(handle_, CURLOPT_TIMEOUT, 30L);  // a safety net only
        configure(handle_);
        return curl_easy_perform(handle_);
    }
    static size_t Append(char* data, size_t size, size_t count, void* target) {
        static_cast<std::string*>(target)->append(data, size * count);
        return size * count;
    }
    static size_t Read(char* buffer, size_t size, size_t count, void* self) {
        CurlClient& client = *static_cast<CurlClient*>(self);
        const size_t length = std::min(size * count, client.upload_.size() - client.uploaded_);
        client.upload_.copy(buffer, length, client.uploaded_);
        client.uploaded_ += length;
        return length;
    }

    CURL* handle_;
    curl_slist* commands_ = nullptr;
    std::string upload_;
    size_t uploaded_ = 0;
};

// Every byte value, over several data-connection buffers.
std::string BinaryContent() {
    std::string content;
    for (int i = 0; i < 300000; ++i) content += static_cast<char>((i * 7 + i / 256) % 256);
    return content;
}

mode_t ModeOf(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

bool Accepts(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in address = LoopbackAddress(port);
    const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

class RealFtpServerTest : public ::testing::TestWithParam<Kind> {};

TEST_P(RealFtpServerTest, ServesTheUserInItsOwnRootAndStopsCleanly) {
    WIRNAFTP_REQUIRE_REAL_FTP_SERVER(GetParam());
    auto server = std::make_unique<RealFtpServer>(GetParam(), RealFtpServer::Options{kAwkwardPassword});
    ASSERT_EQ(server->Url("/"), "ftp://tester:s3cr%40t%3Apa%2Fss%25w%3Frd%23@127.0.0.1:" +
                                    std::to_string(server->Port()) + "/");
    const std::string root = server->RootDir();
    const std::string content = BinaryContent();
    CurlClient client;

    // A file prepared on disk belongs to the user: the upload may replace it.
    server->PutFile("up.bin", "old");
    ASSERT_EQ(client.Upload(server->Url("/up.bin"), content), CURLE_OK);
    EXPECT_EQ(server->ReadFile("up.bin"), content);

    ASSERT_EQ(client.ListNames(server->Url("/")), CURLE_OK);
    EXPECT_NE(client.body.find("up.bin"), std::string::npos) << client.body;

    ASSERT_EQ(client.Download(server->Url("/up.bin")), CURLE_OK);
    EXPECT_TRUE(client.body == content) << "downloaded " << client.body.size() << " of " << content.size();

    ASSERT_EQ(client.Commands(server->Url("/"),
                              {"RNFR up.bin", "RNTO moved.bin", "MKD sub", "SITE CHMOD 600 moved.bin"}),
              CURLE_OK);
    EXPECT_FALSE(server->ReadFile("up.bin"));
    EXPECT_EQ(server->ReadFile("moved.bin"), content);
    EXPECT_TRUE(std::filesystem::is_directory(root + "/sub"));
    EXPECT_EQ(ModeOf(root + "/moved.bin"), 0600u);

    ASSERT_EQ(client.Commands(server->Url("/"), {"DELE moved.bin", "RMD sub"}), CURLE_OK);
    EXPECT_FALSE(std::filesystem::exists(root + "/moved.bin"));
    EXPECT_FALSE(std::filesystem::exists(root + "/sub"));

    // The sessions run as an unprivileged account: a directory it may not write refuses uploads.
    server->MakeDir("locked", 0555);
    EXPECT_NE(client.Upload(server->Url("/locked/x.txt"), "x"), CURLE_OK);
    EXPECT_FALSE(server->ReadFile("locked/x.txt"));

    // Only the test user gets in: not with a wrong password, not anonymously, not as root.
    if (!RealFtpServer::DelaysFailedLogins(GetParam())) {
        const std::string host = "@127.0.0.1:" + std::to_string(server->Port()) + "/";
        for (const std::string& url :
             {server->UrlWithPassword("wrong"), "ftp://anonymous:guest" + host, "ftp://root:root" + host}) {
            CurlClient stranger;
            EXPECT_EQ(stranger.ListNames(url), CURLE_LOGIN_DENIED) << url;
        }
    }

    // Stopping ends the server and its sessions (this client's is still open) and removes the root.
    const int port = server->Port();
    server.reset();
    EXPECT_FALSE(Accepts(port));
    EXPECT_FALSE(std::filesystem::exists(root));
}

INSTANTIATE_TEST_SUITE_P(AllKinds, RealFtpServerTest, ::testing::Values(Kind::Vsftpd, Kind::PureFtpd, Kind::Proftpd),
                         [](const ::testing::TestParamInfo<Kind>& info) { return RealFtpServer::Name(info.param); });

// Servers started at the same time get ports of their own (and so do parallel test programs).
TEST(RealFtpServerPorts, InstancesRunningTogetherDoNotShare) {
    WIRNAFTP_REQUIRE_REAL_FTP_SERVER(Kind::Vsftpd);
    RealFtpServer first(Kind::Vsftpd);
    RealFtpServer second(Kind::Vsftpd);
    EXPECT_GE(std::abs(first.Port() - second.Port()), 64);
    EXPECT_NE(first.RootDir(), second.RootDir());
    EXPECT_NE(first.Password(), second.Password());
    CurlClient client;
    EXPECT_EQ(client.ListNames(first.Url()), CURLE_OK);
    EXPECT_EQ(client.ListNames(second.Url()), CURLE_OK);
}

}  // namespace
}  // namespace test
}  // namespace KavriWirna
