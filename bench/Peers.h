// The peers our channel is measured against: a minimal client on a bare libcurl easy handle, and the curl
// command-line program run as a child process. Not thread-safe: one thread per object.
#pragma once

#include <curl/curl.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>

namespace KavriWirna {
namespace bench {

// One easy handle with libcurl's defaults (passive data connections by EPSV, multi-CWD), reused for every
// call so that its connection stays up, as a small client written straight on libcurl would do it.
// Every call returns libcurl's result; CURLE_OK is success.
class BareLibcurlClient {
public:
    BareLibcurlClient();
    ~BareLibcurlClient();
    BareLibcurlClient(const BareLibcurlClient&) = delete;
    BareLibcurlClient& operator=(const BareLibcurlClient&) = delete;

    // Downloads `url`, handing each block to `sink`.
    CURLcode Get(const std::string& url, const std::function<void(const char*, size_t)>& sink);
    // Uploads `url` from `source`, which fills up to `size` bytes and returns how many (0 at the end).
    CURLcode Put(const std::string& url, const std::function<size_t(char*, size_t)>& source);
    // Enters the directory of `url` (where libcurl is not there already) and sends `commands` there.
    CURLcode Commands(const std::string& url, std::initializer_list<const char*> commands);
    // The last reply line received, without its line end.
    const std::string& LastReply() const { return lastReply_; }

private:
    static size_t OnWrite(char* data, size_t size, size_t count, void* self);
    static size_t OnRead(char* data, size_t size, size_t count, void* self);
    static size_t OnHeader(char* data, size_t size, size_t count, void* self);
    void Reset(const std::string& url);

    CURL* handle_;
    std::string url_;
    std::string lastReply_;
    const std::function<void(const char*, size_t)>* sink_ = nullptr;
    const std::function<size_t(char*, size_t)>* source_ = nullptr;
};

// The floor of a transfer: a client on bare sockets to 127.0.0.1 that logs in once (binary type) and then
// moves each file over PASV with RETR or STOR, through one 256 KiB buffer, doing nothing else with the bytes.
// Blocking; every failure throws std::runtime_error.
class RawFtpClient {
public:
    RawFtpClient(int port, const std::string& user, const std::string& password);
    ~RawFtpClient();
    RawFtpClient(const RawFtpClient&) = delete;
    RawFtpClient& operator=(const RawFtpClient&) = delete;

    // Downloads `path` (absolute on the server) and returns the bytes received, which it drops.
    std::uint64_t Retrieve(const std::string& path);
    // Uploads the local file `localPath` as `path`; returns the bytes sent.
    std::uint64_t Store(const std::string& path, const std::string& localPath);

private:
    // Sends `line` and returns the code of its final reply.
    int Command(const std::string& line);
    int FinalReplyCode();
    // A data connection to the port the server announces for PASV.
    int OpenPassive();

    int control_;
    std::string received_;  // reply bytes read ahead
    std::string lastReply_;
};

// Runs the curl program with `arguments` (after "-q -sS", so no ~/.curlrc is read) and hands its standard
// output to `sink`; with a `timeLimitSeconds` above 0, curl is ended after that long. True when curl ended
// with status 0.
bool RunCurlTool(const std::string& arguments, const std::function<void(const char*, size_t)>& sink,
                 double timeLimitSeconds = 0);
// The same, feeding curl's standard input from `source` (as for Put) instead.
bool RunCurlToolFeeding(const std::string& arguments, const std::function<size_t(char*, size_t)>& source);

}  // namespace bench
}  // namespace KavriWirna
