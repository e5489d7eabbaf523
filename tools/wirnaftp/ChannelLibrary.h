// The channel plug-in loaded the way a host loads it: dlopen by path, createNetChannel by name.
// The path is derived from this program's own file, so an install into any prefix works unchanged.
#pragma once

#include <memory>
#include <string>

#include <WirnaFTP/WirnaFTP.h>

namespace wirnaftp {

class ChannelLibrary {
public:
    // Loads the plug-in that lies at `relativePath` from the directory of the running program.
    // Throws std::runtime_error naming the path when it cannot be loaded or lacks createNetChannel.
    // The plug-in stays loaded for the rest of the program: an exception it threw may still be in flight
    // when this object goes away, and that exception's destructor is the plug-in's code.
    explicit ChannelLibrary(const std::string& relativePath);

    // A new unconnected channel; throws std::bad_alloc when the plug-in returns null.
    std::unique_ptr<KavriWirna::NetChannel> CreateChannel() const;

private:
    using CreateFunction = KavriWirna::NetChannel* (*)();

    CreateFunction create_;
};

}  // namespace wirnaftp
