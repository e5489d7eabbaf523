// Small operations, 200 calls each (three times over) on one connection to vsftpd: our channel (as it is, and with libcurl's
// single-CWD method) against a bare libcurl handle sending the commands that answer the same question.
// Before the timing, each subject's calls run on the fake server, which counts the commands they send.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "Comparison.h"
#include "Peers.h"
#include "ServerFixtures.h"
#include "support/FakeFtpServer.h"
#include "support/RealFtpServer.h"

namespace KavriWirna {
namespace bench {
namespace {

constexpr int kCalls = 200;
// Each iteration makes the 200 calls again; the figure is the mean over all of them.
constexpr int kIterations = 3;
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

void Measure(benchmark::State& state, const Operation& operation, Subject subject) {
    const std::string subjectName = kSubjectNames[static_cast<int>(subject)];
    test::RealFtpServer* server = VsftpdOrSkip(state);
    if (!server) return;
    double commands = 0;
    if (!SkipOnFailure(state, [&] { commands = CountCommands(operation, subject, subjectName); })) return;
    std::unique_ptr<Caller> caller;
    if (!SkipOnFailure(state, [&] {
            caller = std::make_unique<Caller>(operation, subject,
                                              [server](const std::string& path) { return server->Url(path); });
            caller->Call(0);  // enters the directory the steady state starts from
        }))
        return;
    for (auto _ : state) {
        if (!SkipOnFailure(state, [&] {
                for (int call = 1; call <= kCalls; ++call) caller->Call(call);
            }))
            return;
    }
    state.counters[kUnits] = static_cast<double>(kCalls) * static_cast<double>(state.iterations());
    state.counters[kCommandsPerCall] = commands;
}

[[maybe_unused]] const bool registered = [] {
    for (const Operation& operation : kOperations) {
        DescribeGroup(operation.group, Figure::MillisecondsPerUnit, "call",
                      operation.sameCommands ? Goal{"libcurl", 1 / 1.2} : Goal{});
        for (Subject subject : {Subject::Ours, Subject::Libcurl}) {
            if (!operation.peer && subject != Subject::Ours) continue;
            Register(operation.group, kSubjectNames[static_cast<int>(subject)],
                     [&operation, subject](benchmark::State& state) { Measure(state, operation, subject); })
                ->Iterations(kIterations);
        }
    }
    return true;
}();

}  // namespace
}  // namespace bench
}  // namespace KavriWirna
