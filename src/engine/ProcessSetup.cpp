/*
 * Runs the process-wide preparation under one lock and sets the flag only after every step has
 * succeeded, so a failed attempt leaves it clear and the next caller starts over.
 */
#include "engine/ProcessSetup.h"

#include <cstdlib>

#include <curl/curl.h>

#include "WirnaFTP/WirnaException.h"
#include "engine/Mutex.h"
#include "engine/WorkerRegistry.h"

namespace KavriWirna {

namespace {

Mutex setupMutex;
bool prepared GUARDED_BY(setupMutex) = false;

void JoinWorkersAtExit() { WorkerRegistry::Instance().JoinAtExit(); }

[[noreturn]] void ThrowInitFailure(CURLcode result) {
    WirnaException failure(result == CURLE_OUT_OF_MEMORY ? Error::OutOfMemory : Error::Unclassified);
    failure.protocolErrorCode = result;
    failure.protocolErrorText = "Failed on curl_global_init. protocolErrorCode is the libcurl result.";
    throw failure;
}

}  // namespace

void PrepareProcess() {
    MutexLock lock(setupMutex);
    if (prepared) return;
    WorkerRegistry::Instance();  // exists before the exit handler can need it
    const CURLcode result = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (result != CURLE_OK) ThrowInitFailure(result);
    // A later attempt calls curl_global_init again, so the successful call above is undone here to
    // keep libcurl's initialisations and cleanups in balance.
    if (std::atexit(JoinWorkersAtExit) != 0) {
        curl_global_cleanup();
        throw WirnaException(Error::OutOfMemory);
    }
    prepared = true;
}

}  // namespace KavriWirna
