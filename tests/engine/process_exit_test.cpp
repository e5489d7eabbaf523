// Processes that exit right after using a channel: the exiting_host program sets one situation up in a process
// of its own and returns from main; every such process must end by itself, with status 0, and promptly.
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/WorkerRegistry.h"
#include "support/FakeFtpServer.h"

extern char** environ;

namespace KavriWirna {
namespace test {
namespace {

pid_t StartHost(const std::string& scenario, const std::string& url) {
    std::string program = EXITING_HOST;
    std::vector<char*> arguments{program.data(), const_cast<char*>(scenario.c_str()), const_cast<char*>(url.c_str()),
                                 nullptr};
    pid_t host = -1;
    const int result = posix_spawn(&host, program.c_str(), nullptr, nullptr, arguments.data(), environ);
    EXPECT_EQ(0, result) << "posix_spawn " << program;
    return result == 0 ? host : -1;
}

// How the host ended, e.g. "exit status 0" or "signal 11".
std::string AwaitEnd(pid_t host) {
    if (host < 0) return "not started";
    int status = 0;
    pid_t reaped;
    while ((reaped = waitpid(host, &status, 0)) < 0 && errno == EINTR) {
    }
    if (reaped != host) return "not reaped";
    if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
    return "exit status " + std::to_string(WEXITSTATUS(status));
}

// The fault this guards against showed in about one process in a few hundred.
TEST(ProcessExitTest, ProcessesThatExitRightAfterDeletingAConnectedChannelEndCleanly) {
    constexpr int kRuns = 200;
    constexpr int kAtOnce = 8;
    FakeFtpServer server;
    for (int started = 0; started < kRuns; started += kAtOnce) {
        std::vector<pid_t> hosts;
        for (int i = 0; i < kAtOnce; ++i) hosts.push_back(StartHost("deleted", server.Url("/")));
        for (pid_t host : hosts) EXPECT_EQ("exit status 0", AwaitEnd(host));
    }
}

// Waiting for the worker of a live channel, or for a thread that only the parent of a forked process has,
// would hold the exit for the whole limit (an idle worker never ends).
TEST(ProcessExitTest, ProcessesExitPromptlyWithALiveChannelAfterAForkAndAfterAFailedInitialisation) {
    FakeFtpServer server;
    using std::chrono::milliseconds;
    for (const char* scenario : {"idle", "forked", "init-fails"}) {
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ("exit status 0", AwaitEnd(StartHost(scenario, server.Url("/")))) << scenario;
        const auto elapsed = std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - start);
        EXPECT_LT(elapsed.count(), milliseconds(WorkerRegistry::kExitWaitLimit).count() / 2) << scenario;
    }
}

}  // namespace
}  // namespace test
}  // namespace KavriWirna
