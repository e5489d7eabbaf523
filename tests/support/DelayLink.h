// A delay link for tests and benchmarks: a relay on 127.0.0.1 in front of a server that holds every byte for a
// fixed time in each direction, as a network with that round trip does. Thread-safe.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace KavriWirna {
namespace test {

// Relays each connection made to Port() to the server, and the passive data connections that the server's
// 227 and 229 replies announce: the link rewrites those replies to ports of its own, where it relays to
// the server's. Through the link every command costs at least one round trip (twice the delay) and every
// transfer's first byte arrives one delay after the server sent it. What it does not delay: the TCP
// handshakes (the kernel completes them), active data connections (PORT, EPRT go through unchanged, and the
// server connects to the client directly), and the data connections of a TLS-protected control connection,
// whose replies it cannot read (the client then connects to the server's port directly, which works since
// both listen on 127.0.0.1). Each direction holds at most 32 MiB in flight, so a transfer runs at most
// 32 MiB per delay.
class DelayLink {
public:
    // Listens on an ephemeral port of 127.0.0.1 and relays to 127.0.0.1:`serverPort`, holding each byte for
    // `oneWay` in each direction. Throws std::runtime_error when it cannot listen.
    DelayLink(int serverPort, std::chrono::microseconds oneWay);
    // Stop().
    ~DelayLink();
    DelayLink(const DelayLink&) = delete;
    DelayLink& operator=(const DelayLink&) = delete;

    // Stops listening, ends every relayed connection at once (what was in flight is dropped) and waits
    // for the link's threads. A second call does nothing.
    void Stop();

    int Port() const { return port_; }
    std::chrono::microseconds OneWay() const { return oneWay_; }
    std::chrono::microseconds RoundTrip() const { return 2 * oneWay_; }
    // `serverUrl` ("ftp://user:pw@127.0.0.1:<serverPort>/path") with the link's port instead of the server's.
    // Throws std::invalid_argument when the URL does not name the server's address.
    std::string Url(const std::string& serverUrl) const;

    // Connections relayed so far: to Port(), and to the listeners for passive data connections.
    std::size_t ControlConnections() const { return controlConnections_; }
    std::size_t DataConnections() const { return dataConnections_; }

private:
    class Relay;
    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };

    void AcceptLoop();
    // A listener that relays the one connection it accepts to the server's `serverPort`; its port.
    int ListenForData(int serverPort);
    void AcceptData(int listenFd, int serverPort);
    // Connects to the server's `serverPort` and relays `clientFd` to it (taking the descriptor).
    void StartRelay(int clientFd, int serverPort, bool control);
    // Runs `work` on a thread of the link; false (and `work` not run) once the link stops.
    template <typename Work>
    bool Launch(Work work);

    const int serverPort_;
    const std::chrono::microseconds oneWay_;
    int listenFd_ = -1;
    int port_ = 0;
    int stopFd_ = -1;  // an eventfd that turns readable when the link stops
    std::atomic<std::size_t> controlConnections_{0};
    std::atomic<std::size_t> dataConnections_{0};

    std::mutex mutex_;  // guards what follows
    bool stopping_ = false;
    std::list<Worker> workers_;
    std::vector<std::weak_ptr<Relay>> relays_;
};

}  // namespace test
}  // namespace KavriWirna
