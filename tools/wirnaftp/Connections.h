// The channels a command may use at once: the program's own and, for a batch of files, more of them, each a
// new channel logged in with the same URL and properties (without the clock measure for listings, as it
// lists nothing) when a runner first asks for it.
// Interrupt reaches every runner that is registered, also one registered after it.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include <WirnaFTP/WirnaFTP.h>

#include "ChannelLibrary.h"
#include "RequestRunner.h"
#include "StatusOutput.h"

namespace wirnaftp {

// Sets the properties on the runner's channel and, with `connect`, opens the connection to `server` as the
// runner's connect (RequestRunner::Kind::Connect); `where` names the stage for the error line of a failure.
void LogIn(RequestRunner& requests, const KavriWirna::PropertyList& properties, const Kavri::URI& server,
           std::string& where, bool connect = true);
// The server's location as it may be shown: without its password.
std::string Shown(Kavri::URI server);

class Connections;

// A runner registered with Connections while this lives.
class Registration {
public:
    Registration(Connections& connections, RequestRunner& requests);
    ~Registration();
    Registration(Registration&& other) noexcept : connections_(other.connections_), requests_(other.requests_) {
        other.connections_ = nullptr;
    }
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;
    Registration& operator=(Registration&&) = delete;

private:
    Connections* connections_;
    RequestRunner* requests_;
};

// A channel and the runner that posts its requests; unregistered first, then the runner goes, then the channel.
struct Connection {
    std::unique_ptr<KavriWirna::NetChannel> channel;
    std::unique_ptr<RequestRunner> requests;
    Registration registration;
};

class Connections {
public:
    // `parallel`: how many channels a batch may use at once, the program's own one included (at least 1);
    // `output`: the program's status output, which a batch's channels share.
    Connections(const ChannelLibrary& library, Kavri::URI server, KavriWirna::PropertyList properties,
                size_t parallel, StatusOutput& output);

    size_t Parallel() const { return parallel_; }
    StatusOutput& Output() const { return output_; }

    // A new channel, logged in, its runner reporting to `status` and registered; throws the login's failure.
    // Any thread.
    Connection Open(RequestStatus& status);

    // Any thread: interrupts every registered runner, and each one registered later at once.
    void Interrupt();
    // Between commands: takes runners again after an interrupt, for the next command of a shell.
    void Rearm();

private:
    friend class Registration;
    void Register(RequestRunner& requests);
    void Unregister(RequestRunner& requests);

    const ChannelLibrary& library_;
    const Kavri::URI server_;
    KavriWirna::PropertyList properties_;  // the program's, the clock measure left out
    const size_t parallel_;
    StatusOutput& output_;

    std::mutex mutex_;
    std::set<RequestRunner*> registered_;  // under mutex_
    bool interrupted_ = false;             // under mutex_
};

}  // namespace wirnaftp
