#include <new>

#include "channel/FTPNetChannelImpl.h"

// Null only when the channel object itself cannot be allocated; a failure while its session is built
// (code 0 for a thread primitive, 0 or 1 for libcurl's initialisation, which the engine does once per
// process) propagates to the host.
extern "C" KavriWirna::NetChannel* createNetChannel() { return new (std::nothrow) KavriWirna::FTPNetChannelImpl; }
