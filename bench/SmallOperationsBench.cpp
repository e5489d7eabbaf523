// Small operations, 600 calls each on one connection to vsftpd: our channel against a bare libcurl handle
// sending the commands that answer the same question. Both are connected first, then make their calls in
// rounds that alternate which subject goes first, each subject timed over its own calls only.
// Before the timing, each subject's calls run on the fake server, which counts the commands they send.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "Comparison.h"
#include "Peers.h"
#include "Rounds.h"
#include "ServerFixtures.h"
#include "support/FakeFtpServer.h"
#include "support/RealFtpServer.h"

namespace KavriWirna {
namespace bench {
namespace {

// The figure is the mean over kRounds timed rounds of kCallsPerRound calls. They follow untimed rounds for
// at least kWarmUp: on a server started a moment ago, the first hundred or so calls take up to several times
// the steady state's time (the second channel on the same server does not), whichever subject makes them.
constexpr int kRounds = 12;
constexpr int kCallsPerRound = 50;
constexpr auto kWarmUp = std::chrono::milliseconds(500);
// Calls on the fake server; the ones after the first two show the steady state.
constexpr int kCountedCalls = 6;
constexpr int kSettlingCalls = 2;

// The server's URL for a path: "ftp://user:password@127.0.0.1:port" + path.
using UrlOf = std::function<std::string(const std::string& path)>;

std::string SmallFile(int directory) { return std::string(kSmallFileDirectories[directory]) + kSmallFileName; }

void Expect(bool condition, const char* what) {
    if (!condition) throw std::runtime_error(what);
}

long long ReplyNumber(const BareLibcurlClient& client, int expectedCode) {
    const std::string& reply = client.LastReply();
    Expect(std::atoi(reply.c_str()) == expectedCode, "unexpected reply");
    return reply.size() > 4 ? std::atoll(reply.c_str() + 4) : 0;
}

void ExpectDone(CURLcode rc) { Expect(rc == CURLE_OK, curl_easy_strerror(rc)); }

struct Operation {
    const char* group;
    void (*ours)(NetChannel& channel, int call);
    void (*peer)(BareLibcurlClient& client, const UrlOf& url, int call);  // null: nothing to compare with
    // Our call sends the commands the peer sends: then it aims at 1.2 times the peer's time at most.
    bool sameCommands;
};

const Operation kOperations[] = {
    // Sends nothing: the cost of a request itself (the hand-over to the worker thread and back).
    {"ops.GetCWD",
     [](NetChannel& channel, int) {
         Kavri::URI directory;
         channel.GetCWD(directory, nullptr, false);
     },
     nullptr, false},
    {"ops.GetFileSize",
     [](NetChannel& channel, int) {
         long long size = 0;
         channel.GetFileSize(Kavri::URI(SmallFile(0)), size, nullptr, false);
         Expect(size == 10, "wrong size");
     },
     [](BareLibcurlClient& client, const UrlOf& url, int) {
         ExpectDone(client.Commands(url(kSmallFileDirectories[0]), {"SIZE file.bin"}));
         Expect(ReplyNumber(client, 213) == 10, "wrong size");
     }, true},
    // A minimal client asks SIZE for a file; our operation also answers for directories ("CWD" first).
    {"ops.FileNameExists",
     [](NetChannel& channel, int) {
         bool exists = false;
         channel.FileNameExists(Kavri::URI(SmallFile(0)), exists, nullptr, false);
         Expect(exists, "not found");
     },
     [](BareLibcurlClient& client, const UrlOf& url, int) {
         ExpectDone(client.Commands(url(kSmallFileDirectories[0]), {"SIZE file.bin"}));
         ReplyNumber(client, 213);
     }, false},
    {"ops.IsDirectory",
     [](NetChannel& channel, int) {
         bool isDirectory = false;
         channel.IsDirectory(Kavri::URI("/bench/sub"), isDirectory, nullptr, false);
         Expect(isDirectory, "not a directory");
     },
     [](BareLibcurlClient& client, const UrlOf& url, int) {
         ExpectDone(client.Commands(url(kSmallFileDirectories[0]), {"CWD /bench/sub"}));
         ReplyNumber(client, 250);
     }, true},
    {"ops.GetTimeStamp",
     [](NetChannel& channel, int) {
         Kavri::TimeStamp first, modified, third;
         channel.GetTimeStamp(Kavri::URI(SmallFile(0)), first, modified, third, nullptr, false);
         Expect(modified.ToInt64() != 0, "no time");
     },
     [](BareLibcurlClient& client, const UrlOf& url, int) {
         ExpectDone(client.Commands(url(kSmallFileDirectories[0]), {"MDTM file.bin"}));
         ReplyNumber(client, 213);
     }, true},
    // Between two directories, so that every call moves.
    {"ops.ChDir",
     [](NetChannel& channel, int call) {
         channel.ChDir(Kavri::URI(call % 2 ? "/bench/" : "/bench/sub/"), nullptr, false);
     },
     [](BareLibcurlClient& client, const UrlOf& url, int call) {
         ExpectDone(client.Commands(url("/"), {call % 2 ? "CWD /bench" : "CWD /bench/sub", "PWD"}));
         ReplyNumber(client, 257);
     }, true},
    // GetFileSize on files in two directories three levels down, taken in turn: every call must enter its
    // directory, which is where the CWD method matters.
    {"ops.GetFileSize.alternating",
     [](NetChannel& channel, int call) {
         long long size = 0;
         channel.GetFileSize(Kavri::URI(SmallFile(1 + call % 2)), size, nullptr, false);
         Expect(size == 10, "wrong size");
     },
     [](BareLibcurlClient& client, const UrlOf& url, int call) {
         ExpectDone(client.Commands(url(kSmallFileDirectories[1 + call % 2]), {"SIZE file.bin"}));
         Expect(ReplyNumber(client, 213) == 10, "wrong size");
     }, false},
};

enum class Subject { Ours, Libcurl };
const char* const kSubjectNames[] = {"wirnaftp", "libcurl"};

// One subject's connection to one server, making the calls of one operation.
class Caller {
public:
    Caller(const Operation& operation, Subject subject, const UrlOf& url)
        : operation_(operation), url_(url) {
        if (subject == Subject::Libcurl) {
            client_ = std::make_unique<BareLibcurlClient>();
            ExpectDone(client_->Commands(url("/"), {}));  // the login, outside the calls
        } else {
            channel_ = ConnectChannel(url("/"));
        }
    }
    void Call(int call) {
        if (client_)
            operation_.peer(*client_, url_, call);
        else
            operation_.ours(*channel_, call);
    }

private:
    const Operation& operation_;
    UrlOf url_;
    std::unique_ptr<FTPNetChannelImpl> channel_;
    std::unique_ptr<BareLibcurlClient> client_;
};

// The commands per call in steady state on the fake server; notes the last call's commands.
double CountCommands(const Operation& operation, Subject subject, const std::string& subjectName) {
    test::FakeFtpServer& fake = FakeServer();
    Caller caller(operation, subject, [&fake](const std::string& path) { return fake.Url(path); });
    const size_t connection = fake.ConnectionCount() - 1;
    size_t settled = 0;
    std::vector<std::string> last;
    for (int call = 0; call < kCountedCalls; ++call) {
        const size_t before = fake.ConnectionCommands(connection).size();
        caller.Call(call);
        const std::vector<std::string> all = fake.ConnectionCommands(connection);
        last.assign(all.begin() + static_cast<long>(before), all.end());
        if (call + 1 == kSettlingCalls) settled = all.size();
    }
    NoteCommands(operation.group, subjectName, last);
    return static_cast<double>(fake.ConnectionCommands(connection).size() - settled) / (kCountedCalls - kSettlingCalls);
}

// One subject's share of a measurement: its calls' time and its commands per call.
struct Timed {
    double seconds = 0;
    double commands = 0;
};
SharedRounds<Timed>& Measured() {
    static SharedRounds<Timed> measured;
    return measured;
}

// The subjects of `operation`: ours, and the bare libcurl handle where there is something to compare with.
std::vector<Subject> SubjectsOf(const Operation& operation) {
    if (!operation.peer) return {Subject::Ours};
    return {Subject::Ours, Subject::Libcurl};
}

// Counts every subject's commands, connects them all to `server`, then times their calls in rounds.
std::vector<Timed> MeasureInRounds(const Operation& operation, test::RealFtpServer& server) {
    const std::vector<Subject> subjects = SubjectsOf(operation);
    std::vector<Timed> timed(subjects.size());
    std::vector<std::unique_ptr<Caller>> callers;
    for (size_t at = 0; at < subjects.size(); ++at) {
        timed[at].commands = CountCommands(operation, subjects[at], kSubjectNames[static_cast<int>(subjects[at])]);
        callers.push_back(std::make_unique<Caller>(operation, subjects[at],
                                                   [&server](const std::string& path) { return server.Url(path); }));
    }
    int round = 0;
    const auto runRound = [&](bool timing) {
        for (size_t at : RoundOrder(round, subjects.size())) {
            const auto begin = std::chrono::steady_clock::now();
            for (int call = round * kCallsPerRound; call < (round + 1) * kCallsPerRound; ++call)
                callers[at]->Call(call);
            if (timing)
                timed[at].seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        }
        ++round;
    };
    const auto warmUpEnd = std::chrono::steady_clock::now() + kWarmUp;
    do runRound(false);
    while (std::chrono::steady_clock::now() < warmUpEnd);
    for (int timedRound = 0; timedRound < kRounds; ++timedRound) runRound(true);
    return timed;
}

void Measure(benchmark::State& state, const Operation& operation, size_t subject) {
    test::RealFtpServer* server = VsftpdOrSkip(state);
    if (!server) return;
    const std::optional<Timed> timed = Measured().For(operation.group, subject, [&](std::vector<Timed>& all) {
        return SkipOnFailure(state, [&] { all = MeasureInRounds(operation, *server); });
    });
    if (!timed) return;
    for (auto _ : state) state.SetIterationTime(timed->seconds);
    state.counters[kUnits] = static_cast<double>(kRounds * kCallsPerRound);
    state.counters[kCommandsPerCall] = timed->commands;
}

[[maybe_unused]] const bool registered = [] {
    for (const Operation& operation : kOperations) {
        DescribeGroup(operation.group, Figure::MillisecondsPerUnit, "call",
                      operation.sameCommands ? Goal{"libcurl", 1 / 1.2} : Goal{});
        const std::vector<Subject> subjects = SubjectsOf(operation);
        for (size_t at = 0; at < subjects.size(); ++at) {
            RegisterManuallyTimed(operation.group, kSubjectNames[static_cast<int>(subjects[at])],
                                  [&operation, at](benchmark::State& state) { Measure(state, operation, at); })
                ->Iterations(1);
        }
    }
    return true;
}();

}  // namespace
}  // namespace bench
}  // namespace KavriWirna
