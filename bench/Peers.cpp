/*
 * Moves files over FTP in three ways: through one reused libcurl easy handle, over plain sockets,
 * and by piping to or from a curl child process. The libcurl client resets its options before each
 * call, then its static callbacks reach the caller's sink or source through the object pointer
 * given as user data. The socket client reads every reply through one function, so a transfer must
 * keep its order: PASV, data connection, command, 150, bytes, 226. Failures surface as a CURLcode,
 * an exception or false respectively.
 */
#include "Peers.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <vector>

#include "support/Loopback.h"

namespace KavriWirna {
namespace bench {

namespace {
constexpr size_t kPipeBlock = 1 << 16;
constexpr size_t kRawBlock = 256 << 10;

int Connect(int port) {
    const int fd = test::ConnectToLoopback(port);
    if (fd < 0) throw std::runtime_error("raw client: cannot connect to port " + std::to_string(port));
    return fd;
}

// Closes a descriptor when it goes out of scope.
struct ScopedFd {
    int fd;
    // A negative descriptor is skipped, so the result of a failed open can be held here before it
    // is checked.
    ~ScopedFd() {
        if (fd >= 0) ::close(fd);
    }
};
}  // namespace

BareLibcurlClient::BareLibcurlClient() : handle_(curl_easy_init()) {}

BareLibcurlClient::~BareLibcurlClient() { curl_easy_cleanup(handle_); }

// Returning the full size tells libcurl the block was consumed; a smaller number would abort the
// transfer. With no sink set, as in Commands, the bytes are dropped.
size_t BareLibcurlClient::OnWrite(char* data, size_t size, size_t count, void* self) {
    auto* client = static_cast<BareLibcurlClient*>(self);
    if (client->sink_) (*client->sink_)(data, size * count);
    return size * count;
}

size_t BareLibcurlClient::OnRead(char* data, size_t size, size_t count, void* self) {
    auto* client = static_cast<BareLibcurlClient*>(self);
    return client->source_ ? (*client->source_)(data, size * count) : 0;
}

// Each header line overwrites the one before, so the last line of the exchange is what remains:
// "226 Done\r\n" is kept as "226 Done". The data has no terminating null, hence the explicit
// length.
size_t BareLibcurlClient::OnHeader(char* data, size_t size, size_t count, void* self) {
    auto* client = static_cast<BareLibcurlClient*>(self);
    std::string& reply = client->lastReply_;
    reply.assign(data, size * count);
    while (!reply.empty() && (reply.back() == '\n' || reply.back() == '\r')) reply.pop_back();
    return size * count;
}

// Options stay on an easy handle between calls, so whatever Put or Commands switched on is
// switched off here. The handle itself is kept, and with it the open connection.
void BareLibcurlClient::Reset(const std::string& url) {
    url_ = url;
    curl_easy_setopt(handle_, CURLOPT_URL, url_.c_str());
    curl_easy_setopt(handle_, CURLOPT_WRITEFUNCTION, &OnWrite);
    curl_easy_setopt(handle_, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(handle_, CURLOPT_READFUNCTION, &OnRead);
    curl_easy_setopt(handle_, CURLOPT_READDATA, this);
    curl_easy_setopt(handle_, CURLOPT_HEADERFUNCTION, &OnHeader);
    curl_easy_setopt(handle_, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(handle_, CURLOPT_NOBODY, 0L);
    curl_easy_setopt(handle_, CURLOPT_UPLOAD, 0L);
    curl_easy_setopt(handle_, CURLOPT_POSTQUOTE, nullptr);
    sink_ = nullptr;
    source_ = nullptr;
}

CURLcode BareLibcurlClient::Get(const std::string& url, const std::function<void(const char*, size_t)>& sink) {
    Reset(url);
    // Set after Reset, which clears it. Storing only the address is enough because
    // curl_easy_perform returns after the transfer has ended.
    sink_ = &sink;
    return curl_easy_perform(handle_);
}

CURLcode BareLibcurlClient::Put(const std::string& url, const std::function<size_t(char*, size_t)>& source) {
    Reset(url);
    source_ = &source;
    curl_easy_setopt(handle_, CURLOPT_UPLOAD, 1L);
    return curl_easy_perform(handle_);
}

CURLcode BareLibcurlClient::Commands(const std::string& url, std::initializer_list<const char*> commands) {
    Reset(url);
    curl_slist* list = nullptr;
    for (const char* command : commands) list = curl_slist_append(list, command);
    curl_easy_setopt(handle_, CURLOPT_NOBODY, 1L);
    curl_easy_setopt(handle_, CURLOPT_POSTQUOTE, list);
    const CURLcode rc = curl_easy_perform(handle_);
    // libcurl keeps the list's pointer, not a copy, so the handle must let go of it before the
    // list is freed.
    curl_easy_setopt(handle_, CURLOPT_POSTQUOTE, nullptr);
    curl_slist_free_all(list);
    return rc;
}

RawFtpClient::RawFtpClient(int port, const std::string& user, const std::string& password)
    : control_(Connect(port)) {
    // The chain stops at the first unexpected code, leaving that reply for the message. The socket
    // is closed by hand because a destructor does not run for an object whose constructor throws.
    if (FinalReplyCode() != 220 || Command("USER " + user) != 331 || Command("PASS " + password) != 230 ||
        Command("TYPE I") != 200) {
        ::close(control_);
        throw std::runtime_error("raw client: login failed: " + lastReply_);
    }
}

RawFtpClient::~RawFtpClient() { ::close(control_); }

// Takes one line at a time from the buffer and receives more only when no complete line is left.
// For "230-Welcome\r\n230 OK\r\n" the first line is passed over, having '-' at index 3, and the
// second returns 230. Bytes after the final line stay buffered for the next call.
int RawFtpClient::FinalReplyCode() {
    for (;;) {
        const size_t end = received_.find("\r\n");
        if (end == std::string::npos) {
            char block[4096];
            const ssize_t got = ::recv(control_, block, sizeof block, 0);
            if (got <= 0) throw std::runtime_error("raw client: the control connection ended");
            received_.append(block, static_cast<size_t>(got));
            continue;
        }
        lastReply_ = received_.substr(0, end);
        received_.erase(0, end + 2);
        // A final line: three digits and a space.
        if (lastReply_.size() >= 4 && lastReply_[3] == ' ') return std::atoi(lastReply_.c_str());
    }
}

int RawFtpClient::Command(const std::string& line) {
    const std::string sent = line + "\r\n";
    // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that would end
    // the process.
    if (::send(control_, sent.data(), sent.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(sent.size()))
        throw std::runtime_error("raw client: cannot send " + line);
    return FinalReplyCode();
}

int RawFtpClient::OpenPassive() {
    if (Command("PASV") != 227) throw std::runtime_error("raw client: " + lastReply_);
    int numbers[6];
    const size_t open = lastReply_.find('(');
    if (open == std::string::npos ||
        std::sscanf(lastReply_.c_str() + open, "(%d,%d,%d,%d,%d,%d)", &numbers[0], &numbers[1], &numbers[2],
                    &numbers[3], &numbers[4], &numbers[5]) != 6)
        throw std::runtime_error("raw client: " + lastReply_);
    // The port arrives as two bytes, high one first: 195 and 80 give 195 * 256 + 80 = 50000. The
    // four host numbers are parsed but not used, since Connect goes to loopback.
    return Connect(numbers[4] * 256 + numbers[5]);
}

std::uint64_t RawFtpClient::Retrieve(const std::string& path) {
    ScopedFd data{OpenPassive()};
    if (Command("RETR " + path) != 150) throw std::runtime_error("raw client: " + lastReply_);
    std::vector<char> block(kRawBlock);
    std::uint64_t received = 0;
    // The server marks the end of the file by closing the data connection. Any result of 0 or
    // below ends the loop, and the 226 check then decides success.
    for (ssize_t got; (got = ::recv(data.fd, block.data(), block.size(), 0)) > 0;) received += static_cast<size_t>(got);
    if (FinalReplyCode() != 226) throw std::runtime_error("raw client: " + lastReply_);
    return received;
}

std::uint64_t RawFtpClient::Store(const std::string& path, const std::string& localPath) {
    ScopedFd file{::open(localPath.c_str(), O_RDONLY | O_CLOEXEC)};
    if (file.fd < 0) throw std::runtime_error("raw client: cannot open " + localPath);
    std::uint64_t sent = 0;
    {
        // The inner scope closes the data connection before the final reply is awaited. That close
        // is the server's end of file, so waiting for 226 inside the scope would leave both sides
        // waiting.
        ScopedFd data{OpenPassive()};
        if (Command("STOR " + path) != 150) throw std::runtime_error("raw client: " + lastReply_);
        std::vector<char> block(kRawBlock);
        for (ssize_t got; (got = ::read(file.fd, block.data(), block.size())) > 0;) {
            // send may accept only part of a block: if it takes 200000 of 262144 bytes, the next
            // pass sends the remaining 62144.
            for (ssize_t put = 0; put < got;) {
                const ssize_t n = ::send(data.fd, block.data() + put, static_cast<size_t>(got - put), MSG_NOSIGNAL);
                if (n <= 0) throw std::runtime_error("raw client: the data connection ended");
                put += n;
            }
            sent += static_cast<size_t>(got);
        }
    }
    if (FinalReplyCode() != 226) throw std::runtime_error("raw client: " + lastReply_);
    return sent;
}

bool RunCurlTool(const std::string& arguments, const std::function<void(const char*, size_t)>& sink,
                 double timeLimitSeconds) {
    // A run cut off by timeout exits with a nonzero status, so it is reported as false, though the
    // sink may already have received part of the output.
    const std::string limit = timeLimitSeconds > 0 ? "timeout " + std::to_string(timeLimitSeconds) + " " : "";
    FILE* output = ::popen((limit + "curl -q -sS " + arguments).c_str(), "r");
    if (!output) return false;
    std::vector<char> block(kPipeBlock);
    for (size_t got; (got = std::fread(block.data(), 1, block.size(), output)) > 0;) sink(block.data(), got);
    return ::pclose(output) == 0;
}

bool RunCurlToolFeeding(const std::string& arguments, const std::function<size_t(char*, size_t)>& source) {
    FILE* input = ::popen(("curl -q -sS " + arguments).c_str(), "w");
    if (!input) return false;
    std::vector<char> block(kPipeBlock);
    bool written = true;
    for (size_t got; written && (got = source(block.data(), block.size())) > 0;)
        written = std::fwrite(block.data(), 1, got, input) == got;
    // pclose comes first so that it runs even after a short write: it flushes and closes curl's
    // input, then waits for the process to exit.
    return ::pclose(input) == 0 && written;
}

}  // namespace bench
}  // namespace KavriWirna
