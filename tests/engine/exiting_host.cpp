// A host program for the process exit test: it sets up one situation with the plug-in and returns from main at
// once, so the process exits while the channel's worker may still be ending. Usage: exiting_host SCENARIO URL.
#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include <curl/curl.h>

#include "WirnaFTP/WirnaFTP.h"

namespace {

using KavriWirna::NetChannel;

// Exit statuses besides 0: how the scenario went wrong.
enum Status : int {
    kUsage = 100,
    kCreatedDespiteFailedInit = 101,
    kWrongInitFailure = 102,
    kForkFailed = 103,
    kChildKilled = 104,
};

bool failNextCurlInit = false;
bool inForkedChild = false;

NetChannel* ConnectedChannel(const char* url) {
    NetChannel* channel = createNetChannel();
    channel->SetProperties({{"DirListUTC", "false"}}, nullptr, false);  // no clock probe: a shorter connect
    channel->OpenConnection(Kavri::URI(url), nullptr, false);
    return channel;
}

// Left connected and idle at exit; held here so that the leak check sees it reachable.
NetChannel* liveChannel = nullptr;

int DeleteAndExit(const char* url) {
    delete ConnectedChannel(url);
    return 0;
}

int ExitWithAnIdleChannel(const char* url) {
    liveChannel = ConnectedChannel(url);
    return 0;
}

// The child exits while the worker it knows of from its parent does not exist in it.
int DeleteForkAndExit(const char* url) {
    delete ConnectedChannel(url);
    const pid_t child = fork();
    if (child == 0) {
        inForkedChild = true;
        return 0;
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child) return kForkFailed;
    return WIFEXITED(status) ? WEXITSTATUS(status) : kChildKilled;
}

// The failed initialisation creates no channel; the next channel initialises libcurl and works.
int FailInitOnceThenDeleteAndExit(const char* url) {
    failNextCurlInit = true;
    try {
        delete createNetChannel();
        return kCreatedDespiteFailedInit;
    } catch (const KavriWirna::WirnaException& failure) {
        if (failure.code != KavriWirna::Error::OutOfMemory || failure.protocolErrorCode != CURLE_OUT_OF_MEMORY)
            return kWrongInitFailure;
    }
    return DeleteAndExit(url);
}

}  // namespace

// Replaces libcurl's initialisation for the whole process, so that a scenario can make it fail once.
extern "C" __attribute__((visibility("default"))) CURLcode curl_global_init(long flags) {
    static auto* const original = reinterpret_cast<CURLcode (*)(long)>(dlsym(RTLD_NEXT, "curl_global_init"));
    if (failNextCurlInit) {
        failNextCurlInit = false;
        return CURLE_OUT_OF_MEMORY;
    }
    return original(flags);
}

// The leak check's hook: the child of a fork holds its parent's objects, which no thread of its own can free.
extern "C" __attribute__((visibility("default"))) int __lsan_is_turned_off() { return inForkedChild; }

int main(int argc, char** argv) {
    if (argc != 3) return kUsage;
    const struct {
        const char* name;
        int (*run)(const char* url);
    } scenarios[] = {
        {"deleted", DeleteAndExit},
        {"idle", ExitWithAnIdleChannel},
        {"forked", DeleteForkAndExit},
        {"init-fails", FailInitOnceThenDeleteAndExit},
    };
    for (const auto& scenario : scenarios)
        if (std::strcmp(argv[1], scenario.name) == 0) return scenario.run(argv[2]);
    return kUsage;
}
