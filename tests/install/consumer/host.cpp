// A host of the installed library: built with WIRNAFTP_PLUGIN it loads that file with dlopen and
// links only the host types; without it, it links libWirnaFTP.so. Exits 0 when the channel behaves.
#include <WirnaFTP/WirnaFTP.h>

#include <future>
#include <iostream>
#include <memory>
#include <string>

#ifdef WIRNAFTP_PLUGIN
#include <dlfcn.h>
#endif

using namespace KavriWirna;

namespace {

// Checks carry on after a failure, so one run names every broken one; main turns a nonzero count
// into exit status 1.
int failures = 0;

void Expect(bool condition, const std::string& what) {
    if (!condition) {
        std::cerr << "FAILED: " << what << '\n';
        ++failures;
    }
}

// The final event of a background request, delivered on the worker thread.
class FinalEvent : public NetChannelListener {
public:
    void OnChannelEvent(NetChannel*, int event) override {
        // A promise takes one value, so a listener serves a single request: a second final event
        // would throw std::future_error here.
        if (event == RequestSucceeded || event == RequestFailed) outcome_.set_value(event);
    }
    // Blocks the calling thread until the final event arrives. A promise hands out its future
    // once, so this may be called only once per listener.
    int Wait() { return outcome_.get_future().get(); }

private:
    std::promise<int> outcome_;
};

NetChannel* CreateChannel() {
#ifdef WIRNAFTP_PLUGIN
    // The handle is never passed to dlclose, so the library's code stays mapped for as long as the
    // channel runs it.
    void* library = dlopen(WIRNAFTP_PLUGIN, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        std::cerr << dlerror() << '\n';
        return nullptr;
    }
    auto create = reinterpret_cast<NetChannel* (*)()>(dlsym(library, "createNetChannel"));
    return create ? create() : nullptr;
#else
    return createNetChannel();
#endif
}

// Takes a plain function pointer, which is why the lambdas in main capture nothing and get the
// channel as an argument. A call that doesn't throw gives -1; exceptions other than WirnaException
// pass through.
int CodeOf(void (*call)(NetChannel&), NetChannel& channel) {
    try {
        call(channel);
    } catch (const WirnaException& e) {
        return e.code;
    }
    return -1;
}

}  // namespace

int main() {
    std::unique_ptr<NetChannel> channel(CreateChannel());
    if (!channel) return 1;

    std::string name;
    channel->GetProtocolName(name);
    Expect(name == "FTP", "protocol name is FTP");

    PropertyList properties;
    channel->GetProperties(properties, nullptr, false);
    Expect(properties.size() == 10 && properties.front().first == "CnTOut", "ten default properties");

    Expect(CodeOf([](NetChannel& c) { c.SetProperties({{"CnTOut", "abc"}}, nullptr, false); }, *channel) == 12,
           "a rejected property throws WirnaException 12 into the host");
    Expect(CodeOf([](NetChannel& c) { c.ChDir(Kavri::URI("pub"), nullptr, false); }, *channel) == 10,
           "ChDir before OpenConnection throws 10");

    FinalEvent event;
    channel->SetProperties({{"XfrTyp", "A"}}, &event, true);
    Expect(event.Wait() == RequestSucceeded, "a background request reports to the host's listener");

    const Kavri::URI location(std::string("ftp://user@127.0.0.1:2121/pub/a%20b"));
    Expect(location.GetPath() == "/pub/a b", "the host types come from libBrellix.so");

    // The channel goes before the verdict is printed, and while event, which it was given as a
    // listener, still exists; at the end of main, event would be destroyed first.
    channel.reset();
    std::cout << (failures ? "host checks failed\n" : "host checks passed\n");
    return failures ? 1 : 0;
}
