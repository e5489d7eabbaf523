/*
 * Checks directory listings against real FTP servers: names, sizes, types, permissions, times and
 * links, by LIST and by MLSD. A known tree is put straight into the server's root directory, then
 * the channel lists it and the parsed entries are compared with what was written. The servers are
 * shared by the tests of the suite and cleared after the last one, while each test connects a
 * channel of its own. Times set on disk and times expected in entries come from the same
 * constants, cut to what each format can show.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "WirnaFTP/WirnaFTP.h"
#include "support/ConnectedChannel.h"
#include "support/RealFtpServer.h"
#include "support/RecordingListener.h"
#include "support/ErrorCode.h"

namespace KavriWirna {
namespace {

using test::RealFtpServer;
using Kind = RealFtpServer::Kind;

// 5368709120 bytes: a size cut to 32 bits would come back as 1073741824 and fail the comparison.
constexpr long long kBigFileSize = 5LL << 30;  // above 4 GiB; sparse, so it costs no disk
constexpr time_t kOldTime = 1584189247;         // 2020-03-14 12:34:07 UTC: LIST shows its day alone
const std::string kUtf8Names[] = {"with space.txt", "na\xc3\xafve \xe2\x82\xac.txt", "\xe6\x97\xa5\xe6\x9c\xac.txt"};
// Link name -> whether it leads to a directory.
const std::map<std::string, bool> kLinks = {
    {"to-sub", true}, {"to-plain", false}, {"to-sub-again", true}, {"to-space", false}};

using test::ErrorOf;

// Sets access and modification time alike. A failed ASSERT returns from this helper alone; the
// caller goes on with the failure recorded.
void SetModTime(const std::string& path, time_t seconds) {
    const timeval times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimes(path.c_str(), times), 0) << path;
}

// The listing directory "list": files with awkward names, a file above 4 GiB, a subdirectory, and links
// to directories and to files among them.
void MakeListingTree(const RealFtpServer& server, time_t recentTime) {
    const std::string root = server.RootDir() + "/list/";
    server.PutFile("list/plain.txt", "hello");
    // The time is set after the content, since writing the file would move it to now.
    SetModTime(root + "plain.txt", kOldTime);
    server.PutFile("list/recent.txt", "r");
    SetModTime(root + "recent.txt", recentTime);
    for (const std::string& name : kUtf8Names) server.PutFile("list/" + name, "x");
    server.PutFile("list/.hidden", "h");
    server.PutFile("list/sub/inner.txt", "inner");
    server.PutFile("list/big.bin", "");
    ASSERT_EQ(::truncate((root + "big.bin").c_str(), kBigFileSize), 0);
    // Relative targets resolve from the link's own directory, so they hold wherever the server's
    // root lies. The names must match kLinks, which says what each link leads to.
    const std::map<std::string, std::string> targets = {
        {"to-sub", "sub"}, {"to-plain", "plain.txt"}, {"to-sub-again", "sub"}, {"to-space", "with space.txt"}};
    for (const auto& [link, target] : targets) ASSERT_EQ(::symlink(target.c_str(), (root + link).c_str()), 0) << link;
}

class RealListingTest : public ::testing::TestWithParam<test::ServerSetup> {
protected:
    static void TearDownTestSuite() { servers.Clear(); }

    void SetUp() override {
        WIRNAFTP_REQUIRE_REAL_FTP_SERVER(GetParam().kind, GetParam().tls);
        server = &servers.Get(GetParam(), [this](RealFtpServer& fresh) { MakeListingTree(fresh, recentTime); });
        test::ConnectWithoutClockProbe(*channel, server->Url("/"), server->ChannelProperties());
    }

    std::vector<DirEntry> List(const std::string& path, int mode) {
        std::vector<DirEntry> entries;
        channel->GetDirListing(Kavri::URI(path), entries, mode, nullptr, false);
        return entries;
    }

    static test::SuiteServers servers;
    // A time of this year that the servers list with its clock time: two hours ago, to the minute.
    static const time_t recentTime;
    RealFtpServer* server = nullptr;
    std::unique_ptr<NetChannel> channel{createNetChannel()};
};

test::SuiteServers RealListingTest::servers;
// Fixed once at program start, so the file on disk and the expected value agree however long the
// run takes. Dividing drops the seconds that LIST cannot show: a clock of 1700007299 gives
// 1700000099, then 1700000040.
const time_t RealListingTest::recentTime = (std::time(nullptr) - 7200) / 60 * 60;

// Keys the entries by the URI's path, which is the bare name here. emplace keeps the first entry
// of a name and reports false for a second, so a duplicate fails the test instead of vanishing in
// the map.
std::map<std::string, DirEntry> ByName(const std::vector<DirEntry>& entries) {
    std::map<std::string, DirEntry> byName;
    for (const DirEntry& entry : entries) {
        EXPECT_TRUE(byName.emplace(entry.uri.GetPath(), entry).second) << "twice: " << entry.uri.GetPath();
        EXPECT_NE(entry.uri.GetPath(), ".");
        EXPECT_NE(entry.uri.GetPath(), "..");
    }
    return byName;
}

// With "MLSD" "auto" pure-ftpd and proftpd list by MLSD, vsftpd (no MLST in its FEAT) by LIST as with "off":
// the same entries either way, MLSD's times exact to the second.
TEST_P(RealListingTest, ListsNamesSizesTypesTimesAndLinksInEveryMode) {
    std::set<std::string> expected = {"plain.txt", "recent.txt", "sub", "big.bin"};
    expected.insert(std::begin(kUtf8Names), std::end(kUtf8Names));
    for (const auto& [link, toDirectory] : kLinks) expected.insert(link);

    std::set<std::string> names;
    for (const DirEntry& entry : List("/list", 0)) EXPECT_TRUE(names.insert(entry.uri.GetPath()).second);
    names.erase(".hidden");  // shown or not, as the server likes
    EXPECT_EQ(names, expected);

    std::map<std::string, DirEntry> plainListing;
    // The order matters: "off" with mode 1 runs first and fills plainListing from LIST, and the
    // later passes, MLSD included, are held against it.
    for (const char* machine : {"off", "auto"})
    for (const int mode : {1, 2}) {
        SCOPED_TRACE(std::string(machine) + " " + std::to_string(mode));
        channel->SetProperties({{"MLSD", machine}}, nullptr, false);
        // std::string makes this compare the text; two char pointers would compare addresses.
        const bool byMlsd = machine == std::string("auto") && GetParam().kind != Kind::Vsftpd;
        test::RecordingListener listener;
        std::vector<DirEntry> listed;
        channel->GetDirListing(Kavri::URI("/list/"), listed, mode, &listener, false);
        const std::vector<std::string> lines = listener.StatusLines();
        // Counting the command shows which way the listing took: vsftpd must not even be tried
        // with MLSD.
        EXPECT_EQ(std::count(lines.begin(), lines.end(), " > MLSD"), byMlsd ? 1 : 0);
        const std::map<std::string, DirEntry> entries = ByName(listed);
        for (const std::string& name : expected) EXPECT_EQ(entries.count(name), 1u) << name;
        if (mode == 1) {
            // With each expected name found above, an equal count rules out extras.
            EXPECT_EQ(entries.size(), expected.size()) << "and no more: LIST hides \".hidden\"";
            if (plainListing.empty()) plainListing = entries;
        } else {
            EXPECT_EQ(entries.count(".hidden"), 1u) << "LIST -al shows hidden files";
        }

        const DirEntry& plain = entries.at("plain.txt");
        EXPECT_EQ(plain.type, DirEntry::File);
        EXPECT_EQ(plain.size, 5);
        EXPECT_EQ(plain.permissions, 0644);
        // For LIST, 1584189247 / 86400 * 86400 is 1584144000, midnight UTC of that day; MLSD must
        // keep the remaining 45247 seconds.
        EXPECT_EQ(plain.modTime, Kavri::TimeStamp::FromTime_t(byMlsd ? kOldTime : kOldTime / 86400 * 86400))
            << "LIST: the day, no clock time";
        for (const auto& [name, entry] : plainListing) {
            ASSERT_EQ(entries.count(name), 1u) << name;
            const DirEntry& same = entries.at(name);
            EXPECT_EQ(same.type, entry.type) << name;
            EXPECT_EQ(same.linkTargetType, entry.linkTargetType) << name;
            // Directory sizes are left out of the comparison between the passes; those of files
            // and links must agree.
            if (entry.type != DirEntry::Directory) {
                EXPECT_EQ(same.size, entry.size) << name;
            }
            EXPECT_EQ(same.permissions, entry.permissions) << name;
        }
        // Being a whole minute, this time comes out the same from LIST's hours and minutes and
        // from MLSD's seconds.
        EXPECT_EQ(entries.at("recent.txt").modTime, Kavri::TimeStamp::FromTime_t(recentTime));
        EXPECT_EQ(entries.at("big.bin").size, kBigFileSize);
        EXPECT_EQ(entries.at("sub").type, DirEntry::Directory);
        EXPECT_TRUE(entries.at("sub").DenotesDirectory());
        // All three servers list a link as a link; its probe tells where it leads.
        for (const auto& [link, toDirectory] : kLinks) {
            const DirEntry& entry = entries.at(link);
            // The type stays SymbolicLink for either target; linkTargetType and DenotesDirectory
            // tell a link to a directory from one to a file.
            EXPECT_EQ(entry.type, DirEntry::SymbolicLink) << link;
            EXPECT_EQ(entry.linkTargetType, toDirectory ? DirEntry::LinkToDirectory : DirEntry::LinkToFile) << link;
            EXPECT_EQ(entry.DenotesDirectory(), toDirectory) << link;
        }
    }

    // The connection serves the next commands after the probes: the same directory and another one.
    EXPECT_EQ(ByName(List("/list/", 1)).size(), plainListing.size());
    const std::map<std::string, DirEntry> inner = ByName(List("/list/sub", 1));
    ASSERT_EQ(inner.size(), 1u);
    EXPECT_EQ(inner.begin()->first, "inner.txt");
    EXPECT_EQ(ByName(List("/list/to-sub", 1)).count("inner.txt"), 1u) << "a link to a directory lists its target";
}

// Names that LIST cannot carry exactly: MLSD gives everything after the facts' space, so they round-trip.
TEST_P(RealListingTest, NamesWithLeadingSpacesAndSemicolonsRoundTripByMlsd) {
    if (GetParam().kind == Kind::Vsftpd) GTEST_SKIP() << "no MLSD";
    // pure-ftpd stores leading spaces as "_".
    std::vector<std::string> names = {"semi;colon=1.txt"};
    if (GetParam().kind == Kind::Proftpd) names.push_back("  two leading spaces.txt");
    server->MakeDir("odd");
    for (const std::string& name : names) {
        // The content is the name itself, so the download below also shows that it came from the
        // right file.
        std::istringstream source(name);
        channel->PutData(source, Kavri::URI("/odd/" + name), false, nullptr, false);
    }
    std::set<std::string> listed;
    for (const DirEntry& entry : List("/odd/", 1)) listed.insert(entry.uri.GetPath());
    EXPECT_EQ(listed, std::set<std::string>(names.begin(), names.end()));
    for (const std::string& name : names) {
        std::ostringstream sink;
        channel->GetData(Kavri::URI("/odd/" + name), sink, nullptr, false);
        EXPECT_EQ(sink.str(), name);
        bool exists = false;
        channel->FileNameExists(Kavri::URI("/odd/" + name), exists, nullptr, false);
        EXPECT_TRUE(exists) << name;
    }
}

TEST_P(RealListingTest, RefusesAFileAndAMissingPath) {
    for (const int mode : {0, 1, 2}) {
        // The path exists but is a file, which must be told apart from a missing one in each mode,
        // though LIST itself may answer for a file with a line about it.
        EXPECT_EQ(ErrorOf([&] { List("/list/plain.txt", mode); }), Error::NotADirectory) << mode;
        EXPECT_EQ(ErrorOf([&] { List("/list/missing", mode); }), Error::NotFound) << mode;
    }
    EXPECT_EQ(ByName(List("/list/sub", 1)).count("inner.txt"), 1u) << "and goes on serving";
}

INSTANTIATE_TEST_SUITE_P(Servers, RealListingTest, ::testing::ValuesIn(test::AllServerSetups()),
                         [](const auto& info) { return test::SetupName(info.param); });

}  // namespace
}  // namespace KavriWirna
