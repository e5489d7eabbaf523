/*
 * Downloads, uploads and sends commands through one reused libcurl handle, and runs the curl
 * program through a pipe. Each request on the handle starts with Reset, which installs the
 * callbacks and undoes what the previous request set, then adds its own options and performs.
 * While it runs, libcurl calls the static callbacks with the object as their context, and they
 * pass the data to or from the caller's function.
 */
#include "Peers.h"

#include <cstdio>
#include <vector>

namespace KavriWirna {
namespace bench {

namespace {
constexpr size_t kPipeBlock = 1 << 16;
}  // namespace

BareLibcurlClient::BareLibcurlClient() : handle_(curl_easy_init()) {}

BareLibcurlClient::~BareLibcurlClient() { curl_easy_cleanup(handle_); }

// libcurl fails the transfer when fewer bytes are reported than it gave, so data without a sink is
// dropped but still reported as taken.
size_t BareLibcurlClient::OnWrite(char* data, size_t size, size_t count, void* self) {
    auto* client = static_cast<BareLibcurlClient*>(self);
    if (client->sink_) (*client->sink_)(data, size * count);
    return size * count;
}

size_t BareLibcurlClient::OnRead(char* data, size_t size, size_t count, void* self) {
    auto* client = static_cast<BareLibcurlClient*>(self);
    return client->source_ ? (*client->source_)(data, size * count) : 0;
}

// Called for each reply line, so the last one overwrites those before it: "226 Done\r\n" is kept
// as "226 Done".
size_t BareLibcurlClient::OnHeader(char* data, size_t size, size_t count, void* self) {
    auto* client = static_cast<BareLibcurlClient*>(self);
    std::string& reply = client->lastReply_;
    reply.assign(data, size * count);
    while (!reply.empty() && (reply.back() == '\n' || reply.back() == '\r')) reply.pop_back();
    return size * count;
}

// Options stay on the handle between requests. Without this, the upload flag of a Put or the
// NOBODY of a Commands would carry over into the next Get.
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
    // Must follow Reset, which clears it. Only the address is kept, so the caller's function has
    // to live until the perform returns.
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
    // The handle holds just a pointer to the list, so it must let go before the list is freed.
    curl_easy_setopt(handle_, CURLOPT_POSTQUOTE, nullptr);
    curl_slist_free_all(list);
    return rc;
}

bool RunCurlTool(const std::string& arguments, const std::function<void(const char*, size_t)>& sink,
                 double timeLimitSeconds) {
    const std::string limit = timeLimitSeconds > 0 ? "timeout " + std::to_string(timeLimitSeconds) + " " : "";
    // popen hands the line to a shell, so `arguments` may carry quotes and redirections such as
    // 2>&1. A limit of 2 puts "timeout 2.000000 " in front; a run ended by it returns false, but
    // its output so far has reached `sink`.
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
    // pclose comes first in the condition so that the child is waited for even after a failed
    // write.
    return ::pclose(input) == 0 && written;
}

}  // namespace bench
}  // namespace KavriWirna
