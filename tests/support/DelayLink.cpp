/*
 * Relays TCP connections on the loopback interface and passes each block on after a fixed delay.
 * AcceptLoop takes control connections; StartRelay pairs each with a connection to the server and
 * starts four threads, a reader and a writer per direction, which meet at a queue of blocks
 * stamped with their due time. On a control connection the server's replies also go through
 * ReplyStream, which swaps an announced data port for that of a new listener, whose connection
 * ends up in StartRelay too. Stop sets stopping_ before it wakes and joins the threads, so that
 * none is added meanwhile.
 */
#include "support/DelayLink.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <stdexcept>
#include <utility>

#include "support/Loopback.h"

namespace KavriWirna {
namespace test {

namespace {

using Clock = std::chrono::steady_clock;

// The most that one recv takes. Push checks for room before it adds a chunk, so a queue can pass
// kMostInFlight by about this much.
constexpr std::size_t kReadBlock = 256 << 10;
constexpr std::size_t kMostInFlight = 32 << 20;  // per direction
constexpr std::size_t kLongestHeldLine = 512;    // a passive reply is far shorter

void SetNoDelay(int fd) {
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

// A socket listening on an ephemeral port of 127.0.0.1, and that port; -1 when there is none.
int ListenOnLoopback(int& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in address = LoopbackAddress(0);
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 64) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        return -1;
    }
    port = ntohs(address.sin_port);
    return fd;
}

// Goes on after short writes and interrupts until the kernel has taken all bytes. MSG_NOSIGNAL
// makes a closed peer an error return here instead of a SIGPIPE that could end the process.
bool SendAll(int fd, const std::string& bytes) {
    for (std::size_t sent = 0; sent < bytes.size();) {
        const ssize_t put = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        sent += static_cast<std::size_t>(put);
    }
    return true;
}

// Reads a decimal number no larger than `most` at `pos`, moving `pos` past it.
bool ReadNumber(const std::string& text, std::size_t& pos, int most, int& value) {
    const std::size_t start = pos;
    value = 0;
    // Stopping after six digits keeps the value at 999999 or less, so the int cannot overflow,
    // while a number above either limit in use (255 and 65535) is still seen as too large.
    while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos])) && pos - start < 6)
        value = value * 10 + (text[pos++] - '0');
    return pos > start && value <= most;
}

// `line` with the port it announces replaced by the one `listen` gives for it (an own listener that relays
// to the announced port); `line` itself when it is no passive reply, its port cannot be read, or `listen`
// fails (-1). A 227 reply names 127.0.0.1, where the link listens.
std::string RewritePassiveReply(const std::string& line, const std::function<int(int)>& listen) {
    if (line.rfind("227 ", 0) == 0) {
        for (std::size_t start = 4; start < line.size(); ++start) {
            // Only the first digit of a run may start the six numbers. Otherwise
            // "1270,0,0,1,195,80", refused at 1270, would be accepted from its "70" on.
            if (!std::isdigit(static_cast<unsigned char>(line[start])) ||
                std::isdigit(static_cast<unsigned char>(line[start - 1])))
                continue;
            std::size_t pos = start;
            int numbers[6];
            bool read = true;
            for (int i = 0; i < 6 && read; ++i)
                read = ReadNumber(line, pos, 255, numbers[i]) && (i == 5 || (pos < line.size() && line[pos++] == ','));
            if (!read) continue;
            // With "127,0,0,1,195,80" the announced port is 195 * 256 + 80 = 50000. If `listen`
            // gives 40001, the reply goes on with "127,0,0,1,156,65", since 156 * 256 + 65 =
            // 40001.
            const int own = listen(numbers[4] * 256 + numbers[5]);
            if (own < 0) return line;
            return line.substr(0, start) + "127,0,0,1," + std::to_string(own >> 8) + "," + std::to_string(own & 255) +
                   line.substr(pos);
        }
    } else if (line.rfind("229 ", 0) == 0) {
        // "229 Entering Extended Passive Mode (|||port|)", any delimiter in place of "|".
        const std::size_t open = line.find('(');
        // Three delimiters follow the parenthesis, so the port's first digit is at open + 4; a
        // line that ends before it is left as it is.
        if (open == std::string::npos || open + 4 >= line.size()) return line;
        const char delimiter = line[open + 1];
        if (line[open + 2] != delimiter || line[open + 3] != delimiter) return line;
        std::size_t pos = open + 4;
        int port = 0;
        if (!ReadNumber(line, pos, 65535, port) || pos >= line.size() || line[pos] != delimiter) return line;
        const int own = listen(port);
        if (own < 0) return line;
        return line.substr(0, open + 4) + std::to_string(own) + line.substr(pos);
    }
    return line;
}

// The server's side of a control connection on its way to the client: passes the bytes on as they come,
// except a line that may be a passive reply, which it holds until the line is complete and rewrites.
class ReplyStream {
public:
    explicit ReplyStream(std::function<int(int)> listen) : listen_(std::move(listen)) {}

    // Splits the block at line ends, as one block may hold several replies or part of one. For
    // "22" and then "7 Entering...", the first call returns nothing and the second goes on
    // collecting until the newline, when the whole line is rewritten.
    std::string Pass(const char* data, std::size_t size) {
        std::string out;
        for (std::size_t pos = 0; pos < size;) {
            const void* lineEnd = std::memchr(data + pos, '\n', size - pos);
            const std::size_t end = lineEnd ? static_cast<std::size_t>(static_cast<const char*>(lineEnd) - data) + 1 : size;
            if (atLineStart_ || !held_.empty()) {
                held_.append(data + pos, end - pos);
                if (lineEnd) {
                    out += RewritePassiveReply(held_, listen_);
                    held_.clear();
                } else if (!MayBecomePassiveReply(held_)) {
                    out += held_;
                    held_.clear();
                }
            } else {
                out.append(data + pos, end - pos);
            }
            // False after a partial line, so that the rest of a line already passed on is not
            // mistaken for a new reply. A line still being held is carried on through held_
            // instead.
            atLineStart_ = lineEnd != nullptr;
            pos = end;
        }
        return out;
    }
    // What is held at the end of the stream.
    std::string Rest() { return std::move(held_); }

private:
    static bool MayBecomePassiveReply(const std::string& start) {
        if (start.size() > kLongestHeldLine) return false;
        // Compares as much of the four-character prefix as has arrived: "22" may still become a
        // passive reply and stays held, while "220 " is let go at once, so that no other reply
        // waits for its line end.
        const std::size_t compared = std::min<std::size_t>(start.size(), 4);
        return start.compare(0, compared, "227 ", compared) == 0 || start.compare(0, compared, "229 ", compared) == 0;
    }

    std::function<int(int)> listen_;
    std::string held_;  // the start of a line that may become a passive reply
    bool atLineStart_ = true;
};

}  // namespace

// One relayed connection: the client's socket, the server's, and a reader and a writer for each direction.
// The writer passes each block on once it has been held for the delay; the end of a stream (a FIN) is passed
// on the same way. A reset or a failed write ends both directions at once (Abort).
class DelayLink::Relay {
public:
    // Takes over both descriptors. An empty `listen` marks a data connection, whose bytes are
    // passed on without being looked at.
    Relay(int clientFd, int serverFd, std::chrono::microseconds oneWay, std::function<int(int)> listen)
        : oneWay_(oneWay),
          toServer_{clientFd, serverFd},
          toClient_{serverFd, clientFd},
          replies_(listen ? std::make_unique<ReplyStream>(std::move(listen)) : nullptr) {}
    // The threads share ownership of the relay, so the sockets are closed when the last of them
    // has let go, and no thread is left using a descriptor number that the kernel may hand out
    // again.
    ~Relay() {
        ::close(toServer_.from);
        ::close(toClient_.from);
    }
    Relay(const Relay&) = delete;
    Relay& operator=(const Relay&) = delete;

    // The four jobs, each for a thread of its own.
    void ReadFromClient() { Read(toServer_, nullptr); }
    void WriteToServer() { Write(toServer_); }
    void ReadFromServer() { Read(toClient_, replies_.get()); }
    void WriteToClient() { Write(toClient_); }

    // Shutting the sockets down makes a recv or send that blocks in another thread return, yet
    // keeps the descriptors reserved until the destructor closes them. It may be called repeatedly
    // and from several threads.
    void Abort() {
        aborted_ = true;
        ::shutdown(toServer_.from, SHUT_RDWR);
        ::shutdown(toClient_.from, SHUT_RDWR);
        for (Direction* direction : {&toServer_, &toClient_}) {
            // Taking the mutex before notifying closes a gap: a thread that has just found
            // aborted_ false under this mutex is already waiting when the notification comes, and
            // so cannot miss it.
            std::lock_guard<std::mutex> lock(direction->mutex);
            direction->changed.notify_all();
        }
    }

private:
    struct Chunk {
        Clock::time_point due;
        std::string bytes;
        bool end = false;
    };
    struct Direction {
        Direction(int fromFd, int toFd) : from(fromFd), to(toFd) {}
        const int from;
        const int to;
        std::mutex mutex;  // guards what follows
        std::condition_variable changed;
        std::deque<Chunk> chunks;
        std::size_t inFlight = 0;
    };

    void Read(Direction& direction, ReplyStream* replies) {
        std::vector<char> block(kReadBlock);
        for (;;) {
            const ssize_t got = ::recv(direction.from, block.data(), block.size(), 0);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) return Abort();
            // The delay counts from the arrival of the block. One reader per direction stamps the
            // chunks with a steady clock, so due times do not decrease along the queue and the
            // writer need look at the front chunk alone.
            Chunk chunk{Clock::now() + oneWay_, {}, got == 0};
            const auto size = static_cast<std::size_t>(got);
            if (!replies) chunk.bytes.assign(block.data(), size);
            else chunk.bytes = chunk.end ? replies->Rest() : replies->Pass(block.data(), size);
            if (!Push(direction, std::move(chunk)) || got == 0) return;
        }
    }

    // Queues `chunk` once there is room; false when the relay was aborted.
    bool Push(Direction& direction, Chunk chunk) {
        // Happens while ReplyStream holds back part of a line. The held bytes then travel in a
        // later chunk and take that chunk's due time.
        if (chunk.bytes.empty() && !chunk.end) return true;
        {
            std::unique_lock<std::mutex> lock(direction.mutex);
            direction.changed.wait(lock, [&] { return aborted_ || direction.inFlight < kMostInFlight; });
            if (aborted_) return false;
            direction.inFlight += chunk.bytes.size();
            direction.chunks.push_back(std::move(chunk));
        }
        direction.changed.notify_all();
        return true;
    }

    void Write(Direction& direction) {
        for (;;) {
            Chunk chunk;
            {
                std::unique_lock<std::mutex> lock(direction.mutex);
                direction.changed.wait(lock, [&] { return aborted_ || !direction.chunks.empty(); });
                // After an abort the queue may be empty, so aborted_ has to be tested before
                // front(). The reader appends while this waits, which leaves a reference to a
                // deque's front element valid.
                while (!aborted_ && Clock::now() < direction.chunks.front().due)
                    direction.changed.wait_until(lock, direction.chunks.front().due);
                if (aborted_) return;
                chunk = std::move(direction.chunks.front());
                direction.chunks.pop_front();
                direction.inFlight -= chunk.bytes.size();
            }
            // Reader and writer wait on the same condition variable, here for a reader that found
            // the queue full. The lock is released first, and the send below runs without it, so a
            // slow receiver does not stop the reader from queueing.
            direction.changed.notify_all();
            if (!chunk.bytes.empty() && !SendAll(direction.to, chunk.bytes)) return Abort();
            // A half close: the other direction goes on until its own stream ends.
            if (chunk.end) {
                ::shutdown(direction.to, SHUT_WR);
                return;
            }
        }
    }

    const std::chrono::microseconds oneWay_;
    std::atomic<bool> aborted_{false};
    Direction toServer_;
    Direction toClient_;
    const std::unique_ptr<ReplyStream> replies_;  // control connections only; used by ReadFromServer alone
};

template <typename Work>
bool DelayLink::Launch(Work work) {
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::list<Worker> finished;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_) return false;
        // Finished threads are collected whenever a new one starts, so their number does not grow
        // with the connections made. The caller, itself often a thread of the link, is not among
        // them, because its flag is set after its work returns.
        for (auto worker = workers_.begin(); worker != workers_.end();) {
            const auto next = std::next(worker);
            if (*worker->done) finished.splice(finished.end(), workers_, worker);
            worker = next;
        }
        workers_.push_back({std::thread([work = std::move(work), done]() mutable {
                               work();
                               *done = true;
                           }),
                            done});
    }
    // Joined outside the lock; these threads have finished their work, so the wait is short.
    for (Worker& worker : finished) worker.thread.join();
    return true;
}

DelayLink::DelayLink(int serverPort, std::chrono::microseconds oneWay) : serverPort_(serverPort), oneWay_(oneWay) {
    listenFd_ = ListenOnLoopback(port_);
    stopFd_ = ::eventfd(0, EFD_CLOEXEC);
    if (listenFd_ < 0 || stopFd_ < 0) {
        if (listenFd_ >= 0) ::close(listenFd_);
        if (stopFd_ >= 0) ::close(stopFd_);
        throw std::runtime_error(std::string("delay link: cannot listen: ") + std::strerror(errno));
    }
    Launch([this] { AcceptLoop(); });
}

DelayLink::~DelayLink() { Stop(); }

void DelayLink::Stop() {
    std::vector<std::shared_ptr<Relay>> live;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_) return;
        // Set under the mutex that Launch and StartRelay take before they add a thread or a relay.
        // What they added earlier is found here, and later attempts are turned away.
        stopping_ = true;
        for (const std::weak_ptr<Relay>& relay : relays_)
            if (auto held = relay.lock()) live.push_back(std::move(held));
        relays_.clear();
    }
    const std::uint64_t one = 1;
    // The eventfd is not read anywhere, so it stays readable and stops each accepting thread,
    // including one that reaches its poll only later.
    [[maybe_unused]] const ssize_t signalled = ::write(stopFd_, &one, sizeof one);
    for (const auto& relay : live) relay->Abort();
    live.clear();
    std::list<Worker> workers;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        workers.swap(workers_);  // none start after stopping_
    }
    // The accepting threads poll listenFd_ and stopFd_, which is why both are closed after the
    // joins.
    for (Worker& worker : workers) worker.thread.join();
    ::close(listenFd_);
    ::close(stopFd_);
}

std::string DelayLink::Url(const std::string& serverUrl) const {
    const std::string server = "127.0.0.1:" + std::to_string(serverPort_);
    const std::size_t at = serverUrl.find(server);
    const std::size_t after = at + server.size();
    if (at == std::string::npos || (after < serverUrl.size() && serverUrl[after] != '/'))
        throw std::invalid_argument("delay link: " + serverUrl + " does not name " + server);
    return serverUrl.substr(0, at) + "127.0.0.1:" + std::to_string(port_) + serverUrl.substr(after);
}

namespace {

// The next connection on `listenFd`; -1 once `stopFd` turns readable.
int AcceptUnlessStopped(int listenFd, int stopFd) {
    for (;;) {
        pollfd fds[2] = {{listenFd, POLLIN, 0}, {stopFd, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0 && errno != EINTR) return -1;
        // Looked at before the listener, so that a stop wins over a connection that is waiting at
        // the same time.
        if (fds[1].revents) return -1;
        if (!fds[0].revents) continue;
        const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) {
            SetNoDelay(fd);
            return fd;
        }
    }
}

}  // namespace

void DelayLink::AcceptLoop() {
    for (int fd; (fd = AcceptUnlessStopped(listenFd_, stopFd_)) >= 0;) {
        ++controlConnections_;
        StartRelay(fd, serverPort_, true);
    }
}

int DelayLink::ListenForData(int serverPort) {
    int port = 0;
    const int fd = ListenOnLoopback(port);
    if (fd < 0) return -1;
    // The listener is already open when the rewritten reply leaves, so the client can connect as
    // soon as it reads the port.
    if (!Launch([this, fd, serverPort] { AcceptData(fd, serverPort); })) {
        ::close(fd);
        return -1;
    }
    return port;
}

void DelayLink::AcceptData(int listenFd, int serverPort) {
    const int fd = AcceptUnlessStopped(listenFd, stopFd_);
    ::close(listenFd);
    if (fd < 0) return;
    ++dataConnections_;
    StartRelay(fd, serverPort, false);
}

void DelayLink::StartRelay(int clientFd, int serverPort, bool control) {
    const int serverFd = ConnectToLoopback(serverPort);
    if (serverFd < 0) {
        ::close(clientFd);
        return;
    }
    SetNoDelay(serverFd);
    std::function<int(int)> listen;
    if (control) listen = [this](int port) { return ListenForData(port); };
    auto relay = std::make_shared<Relay>(clientFd, serverFd, oneWay_, std::move(listen));
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Stop has already collected the relays it aborts, so this one must not start. Dropping
        // the pointer closes both sockets.
        if (stopping_) return;
        relays_.erase(std::remove_if(relays_.begin(), relays_.end(), [](const auto& held) { return held.expired(); }),
                      relays_.end());
        relays_.push_back(relay);
    }
    const bool launched = Launch([relay] { relay->ReadFromClient(); }) && Launch([relay] { relay->WriteToServer(); }) &&
                          Launch([relay] { relay->ReadFromServer(); }) && Launch([relay] { relay->WriteToClient(); });
    // Stop may come between two launches. The threads that did start would then wait for partners
    // that do not exist, and the abort ends them.
    if (!launched) relay->Abort();
}

}  // namespace test
}  // namespace KavriWirna
