// The hostile-server matrix: every phase of a session against every fault a server can throw at it.
// Each cell checks that the call ends within its time limit with the code in the table, that memory
// stays bounded, that nothing but the expected commands goes on the wire, and that the channel then
// closes, connects again and downloads byte-exact.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "WirnaFTP/WirnaFTP.h"
#include "support/ConnectedChannel.h"
#include "support/ErrorCode.h"
#include "support/FakeFtpServer.h"
#include "support/GeneratedStreams.h"

namespace KavriWirna {
namespace {

using test::ErrorOf;
using test::FakeFtpServer;
using test::Response;

constexpr int kSucceeds = -1;
constexpr std::chrono::seconds kLimit{2};  // CnTOut and OpTOut of every cell
// A call may end this much after its limit: libcurl looks at its clock once per wake-up, sanitizers slow it.
constexpr std::chrono::milliseconds kSlack{1500};
constexpr std::size_t kFileSize = 200000;
constexpr std::size_t kTenMegabytes = 10u << 20;
// What the process may grow by during one cell; every fault sends at least 10 MB or goes on endlessly.
constexpr long kMemoryBoundKiB = 48 << 10;

// What the cell's call is.
enum class Call {
    Connect,      // OpenConnection to the login directory
    ConnectInto,  // OpenConnection with the start directory "/pub/" (a CWD)
    Download,     // connect, then GetData of /data.bin
    List,         // connect, then GetDirListing of /pub/ (mode 1)
    GetListed,    // List, then GetData of each listed file in the listing's order
    Exists,       // connect, then FileNameExists of /pub/a.txt, which is there
};

struct Cell {
    const char* name;  // "<phase>_<fault>"
    Call call;
    std::function<void(FakeFtpServer&)> script;
    int code;  // what the call throws; kSucceeds when it returns
    // The verb whose first occurrence starts the fault ("" for the greeting); after it the faulted
    // connection may only carry the verbs in `after`. nullptr where the call goes on normally.
    const char* faultedVerb;
    const char* after;
    // Where the packets' timing decides whether libcurl reads the fault within the call or leaves it for
    // the next one, or where libcurl's versions see the fault at different steps: the other code the call
    // may end with.
    int orCode = code;
};

// Every verb a channel sends for the calls above; anything else on the wire is a command it was made to send.
const char* const kSessionVerbs[] = {"USER", "PASS", "PWD",  "CWD",  "EPSV", "PASV", "TYPE", "FEAT", "SIZE",
                                     "RETR", "LIST", "REST", "ABOR", "QUIT", "MDTM", "MLST", "RNFR", "RNTO"};

void PrintTo(const Cell& cell, std::ostream* out) { *out << cell.name; }

std::string Joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += "\n  " + line;
    return text;
}

std::string VerbOf(const std::string& line) { return line.substr(0, line.find(' ')); }

bool HasVerb(const char* verbs, const std::string& verb) {
    std::istringstream words(verbs);
    for (std::string word; words >> word;)
        if (word == verb) return true;
    return false;
}

// The peak and the current resident set of this process, in KiB.
long StatusKiB(const char* field) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::string(field).size()));
    return -1;
}

void ScriptBoth(FakeFtpServer& server, const Response& response) {
    server.OnCommand("EPSV", response, 1);
    server.OnCommand("PASV", response, 1);
}

const std::string kGarbage = std::string("\x01\x7f\xff\xfe garbage \x1b[2J", 17);
const std::string kInjectedStart = "/a%0D%0ADELE%20victim%0D%0ANOOP%20x/../";

std::vector<Cell> Cells() {
    using R = Response;
    const auto greeting = [](R r) { return [r](FakeFtpServer& s) { s.OnGreeting(r, 1); }; };
    const auto command = [](const char* verb, R r) { return [verb, r](FakeFtpServer& s) { s.OnCommand(verb, r, 1); }; };
    const auto passive = [](R r) { return [r](FakeFtpServer& s) { ScriptBoth(s, r); }; };
    const auto listing = [](std::string text) {
        return [text](FakeFtpServer& s) { s.SetListing("/pub", text); };
    };
    const char* quit = "QUIT";
    return {
        // name, call, script, code, faulted verb, what may follow it
        {"Greeting_Drop", Call::Connect, greeting(R::Drop()), Error::ConnectionFailed, "", ""},
        {"Greeting_Stall", Call::Connect, greeting(R::Stall()), Error::TimedOut, "", ""},
        {"Greeting_Garbage", Call::Connect, greeting(R::Reply(kGarbage)), Error::TimedOut, "", ""},
        {"Greeting_LongLine", Call::Connect, greeting(R::Reply("220 ").WithFlood("x", kTenMegabytes)),
         Error::ConnectionFailed, nullptr, nullptr},
        {"Greeting_EndlessReply", Call::Connect, greeting(R::Reply("220-Hi\r\n").WithFlood(" more\r\n", R::kEndless)),
         Error::ConnectionFailed, "", ""},
        // libcurl may read the extra line as USER's reply; no success but 230 answers USER, so the shifted
        // dialogue is noticed there.
        {"Greeting_ExtraReply", Call::Connect, greeting(R::Normal().ThenReply("200 extra")), Error::ConnectionFailed,
         nullptr, nullptr},
        {"Greeting_NonsenseNumber", Call::Connect, greeting(R::Reply("999 Ready.")), Error::ConnectionFailed, "", ""},

        {"Login_Drop", Call::Connect, command("PASS", R::Drop()), Error::ConnectionFailed, "PASS", ""},
        {"Login_Stall", Call::Connect, command("PASS", R::Stall()), Error::TimedOut, "PASS", ""},
        {"Login_Garbage", Call::Connect, command("PASS", R::Reply(kGarbage)), Error::TimedOut, "PASS", ""},
        {"Login_LongLine", Call::Connect, command("PASS", R::Reply("230 ").WithFlood("x", kTenMegabytes)),
         Error::ConnectionFailed, nullptr, nullptr},
        {"Login_EndlessReply", Call::Connect, command("PASS", R::Reply("230-Hi\r\n").WithFlood(" more\r\n", R::kEndless)),
         Error::ConnectionFailed, "PASS", ""},
        // A reply that answers no command drops the connection: the connect fails rather than read a
        // later reply as another command's.
        {"Login_ExtraReply", Call::Connect, command("PASS", R::Normal().ThenReply("200 extra")),
         Error::ConnectionFailed, nullptr, nullptr},
        {"Login_NonsenseNumber", Call::Connect, command("PASS", R::Reply("999 Login successful.")),
         Error::LoginRefused, "PASS", quit},

        {"Pwd_Drop", Call::Connect, command("PWD", R::Drop()), Error::ConnectionFailed, "PWD", ""},
        {"Pwd_Stall", Call::Connect, command("PWD", R::Stall()), Error::TimedOut, "PWD", ""},
        {"Pwd_Garbage", Call::Connect, command("PWD", R::Reply(kGarbage)), Error::TimedOut, "PWD", ""},
        {"Pwd_LongLine", Call::Connect, command("PWD", R::Reply("257 \"/").WithFlood("x", kTenMegabytes)),
         Error::ConnectionFailed, "PWD", quit},
        {"Pwd_EndlessReply", Call::Connect, command("PWD", R::Reply("257-Hi\r\n").WithFlood(" more\r\n", R::kEndless)),
         Error::ConnectionFailed, "PWD", ""},
        // After the connect's last reply: read within the connect (4), or left unread and found by the next
        // operation, which then starts on a fresh connection.
        {"Pwd_ExtraReply", Call::Connect, command("PWD", R::Normal().ThenReply("200 extra")), Error::ConnectionFailed,
         nullptr, nullptr, kSucceeds},
        // libcurl 7.88 takes the reply to its own PWD and the library refuses the name; newer libcurl refuses
        // the reply itself.
        {"Pwd_HostileName", Call::Connect, command("PWD", R::Reply(std::string("257 \"/a\0DELE victim\" is cwd", 27))),
         Error::InvalidName, nullptr, nullptr, Error::ConnectionFailed},

        {"Cwd_Drop", Call::ConnectInto, command("CWD", R::Drop()), Error::ConnectionFailed, "CWD", ""},
        {"Cwd_Stall", Call::ConnectInto, command("CWD", R::Stall()), Error::TimedOut, "CWD", "QUIT"},
        {"Cwd_Garbage", Call::ConnectInto, command("CWD", R::Reply(kGarbage)), Error::TimedOut, "CWD", "QUIT"},
        {"Cwd_LongLine", Call::ConnectInto, command("CWD", R::Reply("250 ").WithFlood("x", kTenMegabytes)),
         Error::ConnectionFailed, nullptr, nullptr},
        {"Cwd_EndlessReply", Call::ConnectInto,
         command("CWD", R::Reply("250-Hi\r\n").WithFlood(" more\r\n", R::kEndless)), Error::ConnectionFailed, "CWD", ""},
        // The extra line is read as the next PWD's reply, which can only be 257.
        {"Cwd_ExtraReply", Call::ConnectInto, command("CWD", R::Normal().ThenReply("200 extra")),
         Error::ConnectionFailed, nullptr, nullptr},
        {"Cwd_HostileName", Call::Connect, [](FakeFtpServer&) {}, Error::InvalidName, nullptr, nullptr},

        {"Passive_Drop", Call::Download, passive(R::Drop()), Error::TransferFailed, "EPSV", ""},
        {"Passive_Stall", Call::Download, passive(R::Stall()), Error::TimedOut, "EPSV", ""},
        {"Passive_Garbage", Call::Download, passive(R::Reply(kGarbage)), Error::TimedOut, "EPSV", ""},
        {"Passive_LongLine", Call::Download, passive(R::Reply("229 (|||").WithFlood("9", kTenMegabytes)),
         Error::TransferFailed, "EPSV", "PASV ABOR CWD QUIT"},
        {"Passive_EndlessReply", Call::Download,
         passive(R::Reply("229-Hi\r\n").WithFlood(" more\r\n", R::kEndless)), Error::TransferFailed, "EPSV", ""},
        {"Passive_ExtraReply", Call::Download, passive(R::Normal().ThenReply("200 extra")), Error::TransferFailed, nullptr,
         nullptr},
        {"Passive_NonsenseNumber", Call::Download,
         [](FakeFtpServer& s) {
             s.OnCommand("EPSV", R::Reply("229 Entering Extended Passive Mode (|||99999|)"), 1);
             s.OnCommand("PASV", R::Reply("227 Entering Passive Mode (127,0,0,1,999,999)."), 1);
         },
         Error::UnexpectedReply, "EPSV", "PASV ABOR CWD QUIT"},

        {"DataConnection_Drop", Call::Download, passive(R::FailData(R::DataFault::Refuse)), Error::TimedOut, "EPSV",
         "PASV TYPE SIZE RETR ABOR CWD QUIT"},
        {"DataConnection_Stall", Call::Download, passive(R::FailData(R::DataFault::NeverAccept)), Error::TimedOut,
         "EPSV", "PASV TYPE SIZE RETR ABOR CWD QUIT"},
        {"DataConnection_Garbage", Call::Download, command("RETR", R::Reply(kGarbage)), Error::TimedOut, "RETR",
         "ABOR CWD QUIT"},

        {"MidTransfer_Drop", Call::Download, command("RETR", R::DropAfter(kFileSize / 2)), Error::TransferFailed,
         "RETR", ""},
        {"MidTransfer_Stall", Call::Download, command("RETR", R::StallAfter(kFileSize / 2)), Error::TimedOut, "RETR",
         "ABOR CWD QUIT"},
        {"MidTransfer_Garbage", Call::Download, command("RETR", R::FloodData(kGarbage, kFileSize / 2)),
         Error::TransferFailed, "RETR", "ABOR CWD QUIT"},
        {"MidTransfer_EndlessData", Call::Download, command("RETR", R::FloodData("x", R::kEndless)),
         Error::TransferFailed, "RETR", "ABOR CWD QUIT"},
        {"MidTransfer_NegativeSize", Call::Download, command("SIZE", R::Reply("213 -5")), Error::UnexpectedReply,
         "SIZE", "QUIT"},
        {"MidTransfer_HugeSize", Call::Download, command("SIZE", R::Reply("213 99999999999999999999")),
         Error::UnexpectedReply, "SIZE", "QUIT"},

        {"MidListing_Drop", Call::List, command("LIST", R::DropAfter(100)), Error::TransferFailed, "LIST", ""},
        {"MidListing_Stall", Call::List, command("LIST", R::StallAfter(100)), Error::TimedOut, "LIST", "ABOR CWD QUIT"},
        {"MidListing_Garbage", Call::List, command("LIST", R::FloodData(kGarbage + "\r\n", 100000)), kSucceeds,
         nullptr, nullptr},
        {"MidListing_LongLine", Call::List, command("LIST", R::FloodData("x", kTenMegabytes)),
         Error::UnexpectedReply, "LIST", "ABOR CWD QUIT"},
        // An endless listing of valid lines ends at the listing's entry bound, whether that or the time limit
        // comes first depends on the machine's speed: ListingOperationTest.AnEndlessListingEndsWith7AndBoundedMemory
        // checks it without a time limit.
        {"MidListing_NonsenseNumber", Call::List,
         listing("-rw-r--r-- 1 ftp ftp 12345678901234567890123 Jan 01 99999 huge.bin\r\n"
                 "-rw-r--r-- 1 ftp ftp 7 Jan 01  2020 ok.txt\r\n"),
         kSucceeds, nullptr, nullptr},
        {"MidListing_HostileName", Call::List,
         listing("-rw-r--r-- 1 ftp ftp 1 Jan 01  2020 ../../etc/passwd\r\n"
                 "-rw-r--r-- 1 ftp ftp 1 Jan 01  2020 a/b\r\n"
                 "-rw-r--r-- 1 ftp ftp 1 Jan 01  2020 /etc/shadow\r\n"
                 "drwxr-xr-x 2 ftp ftp 4096 Jan 01  2020 ..\r\n"
                 "-rw-r--r-- 1 ftp ftp 7 Jan 01  2020 ok.txt\r\n"),
         kSucceeds, nullptr, nullptr},

        // A lone CR is part of the line, as the server sent it, and the name rule drops the entry.
        {"MidListing_LoneCarriageReturn", Call::List,
         listing("-rw-r--r-- 1 ftp ftp 1 Jan 01  2020 cr\rx\r\n-rw-r--r-- 1 ftp ftp 7 Jan 01  2020 ok.txt\r\n"),
         kSucceeds, nullptr, nullptr},

        // A name no URL may carry is refused before anything is sent; the connection stays for the QUIT.
        {"MidListing_ControlName", Call::GetListed,
         listing("-rw-r--r-- 1 ftp ftp 1 Jan 01  2020 a\tb\r\n-rw-r--r-- 1 ftp ftp 7 Jan 01  2020 ok.txt\r\n"),
         Error::InvalidName, "LIST", "CWD QUIT"},
        // libcurl refuses the reply in the middle of the long line; the connection that still owes the rest
        // is closed without another word, and the probes answer on a new one.
        {"Query_LongFactLine", Call::Exists,
         [](FakeFtpServer& s) {
             s.OnCommand("FEAT", R::Reply("211-Features:\r\n MLST type*;size*;modify*;UNIX.mode*;\r\n211 End"));
             s.OnCommand("MLST", R::Reply("250-Listing\r\n type=file;size=1;x=" + std::string(300000, 'A') +
                                          "; /pub/a.txt\r\n250 End"), 1);
         },
         kSucceeds, "MLST", ""},

        {"FinalReply_Drop", Call::Download, command("RETR", R::DropAfter(kFileSize)), Error::TransferFailed, "RETR",
         ""},
        {"FinalReply_Stall", Call::Download, command("RETR", R::StallReplyAfter(kFileSize)), Error::TimedOut, "RETR",
         "ABOR CWD QUIT"},
        {"FinalReply_Garbage", Call::Download, command("RETR", R::CutAfter(kFileSize, kGarbage)), Error::TimedOut,
         "RETR", "ABOR CWD QUIT"},
        {"FinalReply_LongLine", Call::Download,
         command("RETR", R::CutAfter(kFileSize, "226 ").WithFlood("x", kTenMegabytes)), Error::TransferFailed, nullptr, nullptr},
        {"FinalReply_EndlessReply", Call::Download,
         command("RETR", R::CutAfter(kFileSize, "226-Done\r\n").WithFlood(" more\r\n", R::kEndless)),
         Error::TransferFailed, "RETR", "ABOR CWD QUIT"},
        {"FinalReply_ExtraReply", Call::Download, command("RETR", R::Normal().ThenReply("200 extra")), kSucceeds,
         nullptr, nullptr},
        {"FinalReply_NonsenseNumber", Call::Download, command("RETR", R::CutAfter(kFileSize, "999 Done.")),
         Error::TransferFailed, "RETR", "ABOR CWD QUIT"},
    };
}

class HostileServerMatrix : public ::testing::TestWithParam<Cell>, protected test::FakeServerChannel {
protected:
    void SetUp() override {
        server.AddFile("/data.bin", test::PatternBytes(0, kFileSize));
        server.AddFile("/pub/a.txt", "a");
        channel->SetProperties(kProperties, nullptr, false);
    }

    // The cell's call; fills `entries` and `sink` where it lists or downloads.
    void Perform(const Cell& cell) {
        const bool injected = std::string(cell.name) == "Cwd_HostileName";
        switch (cell.call) {
        case Call::Connect:
            channel->OpenConnection(Kavri::URI(server.Url(injected ? kInjectedStart : "/")), nullptr, false);
            break;
        case Call::ConnectInto:
            channel->OpenConnection(Kavri::URI(server.Url("/pub/")), nullptr, false);
            break;
        case Call::Download: {
            channel->OpenConnection(Kavri::URI(server.Url("/")), nullptr, false);
            std::ostream stream(&sink);
            channel->GetData(Kavri::URI("/data.bin"), stream, nullptr, false);
            break;
        }
        case Call::List:
        case Call::GetListed:
            channel->OpenConnection(Kavri::URI(server.Url("/")), nullptr, false);
            channel->GetDirListing(Kavri::URI("/pub/"), entries, 1, nullptr, false);
            if (cell.call == Call::List) break;
            for (const DirEntry& entry : entries) {
                Kavri::URI file;
                file.SetPath("/pub/" + entry.uri.GetPath());
                std::ostream stream(&sink);
                channel->GetData(file, stream, nullptr, false);
            }
            break;
        case Call::Exists:
            channel->OpenConnection(Kavri::URI(server.Url("/")), nullptr, false);
            channel->FileNameExists(Kavri::URI("/pub/a.txt"), exists, nullptr, false);
            break;
        }
    }

    // A listing that succeeds despite its fault keeps only the entries that are sound: the scripted
    // listings hold one ("ok.txt", 7 bytes), or two where the other has a nonsense size ("huge.bin").
    void ExpectOnlySoundEntries(const Cell& cell) const {
        for (const DirEntry& entry : entries) {
            const std::string name = entry.uri.GetPath();
            EXPECT_TRUE(!name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos) << name;
            EXPECT_GE(entry.size, 0) << name;
            if (name == "huge.bin") {
                EXPECT_EQ(entry.size, 0) << "a size that is no number is left out";
            }
        }
        if (std::string(cell.name) == "MidListing_Garbage") return;
        const auto ok = std::find_if(entries.begin(), entries.end(),
                                     [](const DirEntry& e) { return e.uri.GetPath() == "ok.txt"; });
        ASSERT_NE(ok, entries.end());
        EXPECT_EQ(ok->size, 7);
        EXPECT_EQ(entries.size(), std::string(cell.name) == "MidListing_NonsenseNumber" ? 2u : 1u);
    }

    static inline const PropertyList kProperties = {
        {"CnTOut", std::to_string(kLimit.count())}, {"OpTOut", std::to_string(kLimit.count())}, {"DirListUTC", "false"}};

    test::ChecksumSink sink;
    std::vector<DirEntry> entries;
    bool exists = false;
};

TEST_P(HostileServerMatrix, EndsInTimeWithItsCodeSendsNothingExtraAndRecovers) {
    const Cell& cell = GetParam();
    cell.script(server);

    const long residentBefore = StatusKiB("VmRSS:");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THAT(ErrorOf([&] { Perform(cell); }), ::testing::AnyOf(cell.code, cell.orCode));
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took, kLimit * (cell.call == Call::Connect || cell.call == Call::ConnectInto ? 1 : 2) + kSlack)
        << "connect and operation each have their limit";
    EXPECT_LT(StatusKiB("VmHWM:") - residentBefore, kMemoryBoundKiB) << "KiB grown";

    if (cell.code == kSucceeds && cell.call == Call::Download) {
        EXPECT_EQ(sink.Sum().Value(), test::PatternChecksum(kFileSize)) << sink.Sum().Count() << " bytes";
    }
    if (cell.code == kSucceeds && cell.call == Call::List) ExpectOnlySoundEntries(cell);
    if (cell.code == kSucceeds && cell.call == Call::Exists) {
        EXPECT_TRUE(exists);
    }

    // Closing ends every connection, however the fault left it.
    const auto closeStart = std::chrono::steady_clock::now();
    EXPECT_EQ(ErrorOf([&] { channel->CloseConnection(nullptr, false); }), kSucceeds);
    EXPECT_LT(std::chrono::steady_clock::now() - closeStart, kLimit + kSlack);
    const std::size_t faultedConnections = server.ConnectionCount();
    EXPECT_TRUE(server.WaitForClosedConnections(faultedConnections));

    const std::vector<std::string> sent = server.Commands();
    for (const std::string& line : sent) {
        EXPECT_TRUE(std::count(std::begin(kSessionVerbs), std::end(kSessionVerbs), VerbOf(line)) == 1) << line;
        EXPECT_EQ(line.find("victim"), std::string::npos) << line;
    }
    if (cell.faultedVerb) {
        const std::vector<std::string> first = server.ConnectionCommands(0);
        auto fault = first.begin();
        if (*cell.faultedVerb) {
            fault = std::find_if(first.begin(), first.end(),
                                 [&](const std::string& line) { return VerbOf(line) == cell.faultedVerb; });
            ASSERT_NE(fault, first.end()) << cell.faultedVerb << " was never sent";
            ++fault;
        }
        for (; fault != first.end(); ++fault)
            EXPECT_TRUE(HasVerb(cell.after, VerbOf(*fault))) << *fault << " in" << Joined(first);
    }

    // The channel comes back: a new connection, a byte-exact download.
    channel->SetProperties(kProperties, nullptr, false);
    channel->OpenConnection(Kavri::URI(server.Url("/")), nullptr, false);
    test::ChecksumSink again;
    std::ostream stream(&again);
    channel->GetData(Kavri::URI("/data.bin"), stream, nullptr, false);
    EXPECT_EQ(again.Sum().Value(), test::PatternChecksum(kFileSize));
    EXPECT_GT(server.ConnectionCount(), faultedConnections);
    channel->CloseConnection(nullptr, false);
}

INSTANTIATE_TEST_SUITE_P(Cells, HostileServerMatrix, ::testing::ValuesIn(Cells()),
                         [](const ::testing::TestParamInfo<Cell>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace KavriWirna
