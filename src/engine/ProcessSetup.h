// What the process needs once before any channel's worker runs: libcurl's global initialisation, which is
// not thread-safe, and right after it the exit handler that lets the workers of deleted channels end first.
// Thread-safe.
#pragma once

namespace KavriWirna {

// On the first call that succeeds: initialises libcurl and registers the exit handler, which waits for the
// workers of deleted channels (WorkerRegistry::JoinAtExit). Being registered after libcurl's initialisation,
// it runs before the cleanup that initialisation registered, OpenSSL's among it. Later calls return at once.
// Throws code 1 when libcurl runs out of memory (protocolErrorCode 27) or the handler cannot be registered,
// code 0 with libcurl's result as protocolErrorCode when libcurl fails otherwise, std::bad_alloc when the
// worker registry cannot be built; nothing is kept then, and the next call tries again.
void PrepareProcess();

}  // namespace KavriWirna
