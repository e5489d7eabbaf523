// One channel call captured as an object: its name, its caller's listener and whether the caller waits;
// each kind adds the call's arguments. Immutable after construction, so Describe may run beside Execute.
#pragma once

#include <string>
#include <utility>

#include "WirnaFTP/Brellix/URI.h"
#include "WirnaFTP/NetChannel.h"

namespace KavriWirna {

template <class Channel>
struct Request {
    // `name` points to the library's literal for the kind; it is never owned.
    Request(NetChannelListener* listener, bool background, const char* name)
        : listener(listener), name(name), background(background) {}
    Request(const Request&) = delete;
    Request& operator=(const Request&) = delete;

    // Calls the operation of the same name on `channel` with the stored arguments, `listener` and
    // background false. Whatever the operation throws passes through. Worker thread, without the lock.
    virtual void Execute(Channel& channel) = 0;
    // `operation` = name; `source` and `target` the locations the call reads and writes, as LocationText,
    // "" where the call has none. Any thread, under the engine's lock.
    virtual void Describe(std::string& operation, std::string& source, std::string& target) const = 0;
    virtual ~Request() = default;

    NetChannelListener* const listener;  // may be null
    const char* const name;
    const bool background;

protected:
    // How a request shows a location: its text without the password.
    static std::string LocationText(const Kavri::URI& location) {
        Kavri::URI shown(location);
        shown.SetPassword("");
        return shown.ToString(false);
    }
    void Report(std::string& operation, std::string& source, std::string& target, std::string sourceText,
                std::string targetText) const {
        operation = name;
        source = std::move(sourceText);
        target = std::move(targetText);
    }
};

}  // namespace KavriWirna
