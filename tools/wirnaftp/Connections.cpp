/*
 * Logs channels in and keeps the set of request runners in use, so that one Interrupt reaches them
 * all. Open creates a channel and its runner, registers the runner, logs in and returns all three
 * parts together; the Registration takes the runner out of the set when it is destroyed. The set
 * and the interrupted flag share one mutex, and the flag stays set until Rearm.
 */
#include "Connections.h"

namespace wirnaftp {

using KavriWirna::NetChannel;
using KavriWirna::NetChannelListener;

// Works on its own copy, so the caller's password is untouched while the text for messages goes
// without it.
std::string Shown(Kavri::URI server) {
    server.SetPassword("");
    return server.ToString(false);
}

// Properties go in before the connection is opened, and `where` follows each step, so a failure
// names the one that was under way.
void LogIn(RequestRunner& requests, const KavriWirna::PropertyList& properties, const Kavri::URI& server,
           std::string& where, bool connect) {
    where = "setting the channel properties";
    requests.Run([&](NetChannel& c, NetChannelListener* listener) { c.SetProperties(properties, listener, true); });
    if (!connect) return;
    where = "connecting to " + Shown(server);
    requests.Run([&](NetChannel& c, NetChannelListener* listener) { c.OpenConnection(server, listener, true); },
                 RequestRunner::Kind::Connect);
}

Connections::Connections(const ChannelLibrary& library, Kavri::URI server, KavriWirna::PropertyList properties,
                         size_t parallel, StatusOutput& output)
    : library_(library), server_(std::move(server)), properties_(std::move(properties)), parallel_(parallel),
      output_(output) {
    // A further channel moves files and makes directories, and lists nothing: the measure of the server's
    // clock at its connect, which only shifts listing times, would cost it several round trips for nothing.
    properties_.emplace_back("DirListUTC", "false");
}

Registration::Registration(Connections& connections, RequestRunner& requests)
    : connections_(&connections), requests_(&requests) {
    connections.Register(requests);
}

Registration::~Registration() {
    // A null pointer means that this object holds no registration.
    if (connections_) connections_->Unregister(*requests_);
}

Connection Connections::Open(RequestStatus& status) {
    std::unique_ptr<NetChannel> channel = library_.CreateChannel();
    auto requests = std::make_unique<RequestRunner>(*channel, status);
    // Registered before the login, so an interrupt can reach a login under way. If LogIn throws,
    // the locals go in reverse order: the runner leaves the set before it is destroyed, and the
    // channel it uses goes last.
    Registration registration(*this, *requests);
    std::string where;
    LogIn(*requests, properties_, server_, where);
    // Moving the unique_ptr leaves the runner at its address, so the pointer in the set stays
    // valid.
    return {std::move(channel), std::move(requests), std::move(registration)};
}

void Connections::Register(RequestRunner& requests) {
    std::lock_guard<std::mutex> lock(mutex_);
    registered_.insert(&requests);
    // Catches a runner that arrives after Interrupt has gone through the set.
    if (interrupted_) requests.Interrupt();
}

void Connections::Unregister(RequestRunner& requests) {
    std::lock_guard<std::mutex> lock(mutex_);
    registered_.erase(&requests);
}

void Connections::Interrupt() {
    std::lock_guard<std::mutex> lock(mutex_);
    interrupted_ = true;
    // The lock is held throughout, so no runner can unregister and be destroyed during the loop.
    for (RequestRunner* requests : registered_) requests->Interrupt();
}

// Affects only runners registered from now on; those in the set are not touched.
void Connections::Rearm() {
    std::lock_guard<std::mutex> lock(mutex_);
    interrupted_ = false;
}

}  // namespace wirnaftp
