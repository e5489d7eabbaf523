// The wirnaftp program's kept times against the fake server: a download gets the server's time, from an
// exact listing or MDTM; put -p gives the server the local file's with MFMT where FEAT lists it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <string>
#include <vector>

#include "support/FakeFtpServer.h"
#include "tools/LocalDir.h"
#include "tools/WirnaftpProcess.h"

namespace KavriWirna {
namespace {

using test::Contains;
using test::FakeFtpServer;
using test::LocalDir;
using test::ProgramResult;
using test::RunWirnaftp;

// The seconds are not zero (47 here, 43 below), so a time cut to the minute or the day fails the
// comparisons.
constexpr std::time_t kOld = 1300000007;    // 2011-03-13 07:06:47 UTC
constexpr std::time_t kNewer = 1600000003;  // 2020-09-13 12:26:43 UTC

// Uses lstat, so a symbolic link would report its own time, not its target's. A missing file gives
// -1, which matches neither constant and so fails the check.
std::time_t LocalTime(const std::string& path) {
    struct stat status {};
    return lstat(path.c_str(), &status) == 0 ? status.st_mtim.tv_sec : -1;
}

// Matches only at the start of a command: "MFMT" counts that verb with any arguments, while a
// longer prefix also pins the time and name.
size_t CountSent(const FakeFtpServer& server, const std::string& prefix) {
    const std::vector<std::string> sent = server.Commands();
    return static_cast<size_t>(
        std::count_if(sent.begin(), sent.end(), [&](const std::string& c) { return c.rfind(prefix, 0) == 0; }));
}

struct KeptTimesTest : ::testing::Test {
    // Puts the options and the fixture server's URL ahead of the command words, the order each run
    // here uses.
    std::vector<std::string> Args(const std::vector<std::string>& command) const {
        std::vector<std::string> args = {"--set", "DirListUTC=false", server.Url("/")};
        args.insert(args.end(), command.begin(), command.end());
        return args;
    }

    FakeFtpServer server;
    LocalDir local;
};

// Where the listing gives exact times (MLSD) they are used; else each file's MDTM.
TEST_F(KeptTimesTest, DownloadsGetTheServersTimeToTheSecond) {
    // Each pass has its own server and target directory, so command counts and downloaded files
    // from one pass cannot satisfy the other.
    for (const bool machineListing : {false, true}) {
        SCOPED_TRACE(machineListing ? "MLSD" : "LIST and MDTM");
        FakeFtpServer fresh;
        if (machineListing) fresh.Play(test::Quirk::MachineListingFollowsLinks);
        fresh.AddFile("/t/a.txt", "A", kOld);
        fresh.AddFile("/t/sub/.b.txt", "B", kNewer);
        LocalDir into;
        std::vector<std::string> args = {"--set", "DirListUTC=false", fresh.Url("/"), "get", "-r", "t", into / "t"};
        const ProgramResult tree = RunWirnaftp(args);
        ASSERT_EQ(tree.exitStatus, 0) << tree.err;
        EXPECT_EQ(LocalTime(into / "t/a.txt"), kOld);
        EXPECT_EQ(LocalTime(into / "t/sub/.b.txt"), kNewer);
        // Without the machine listing, each of the two files costs one MDTM. The count is taken
        // before the single-file get below, which could add to it.
        EXPECT_EQ(CountSent(fresh, "MDTM"), machineListing ? 0u : 2u);

        args = {"--set", "DirListUTC=false", fresh.Url("/"), "get", "t/a.txt", into / "one.txt"};
        const ProgramResult one = RunWirnaftp(args);
        ASSERT_EQ(one.exitStatus, 0) << one.err;
        EXPECT_EQ(LocalTime(into / "one.txt"), kOld);
    }
}

TEST_F(KeptTimesTest, PutWithPGivesTheServerTheLocalTimeWhereMfmtIsOffered) {
    local.Write("a.txt", "A");
    // The first entry is the access time, left alone by UTIME_OMIT; the second sets the
    // modification time to kOld.
    const struct timespec times[2] = {{0, UTIME_OMIT}, {kOld, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, (local / "a.txt").c_str(), times, 0), 0);

    const ProgramResult unoffered = RunWirnaftp(Args({"put", "-p", local / "a.txt", "a.txt"}));
    // A time that cannot be kept is only a notice on stderr: the upload still succeeds and the
    // exit status stays 0.
    EXPECT_EQ(unoffered.exitStatus, 0) << unoffered.err;
    EXPECT_EQ(server.ReadFile("/a.txt"), "A");
    EXPECT_TRUE(Contains(unoffered.err, "wirnaftp: put " + (local / "a.txt") +
                                            ": uploaded; its time is not kept: the server does not offer MFMT\n"))
        << unoffered.err;
    EXPECT_EQ(CountSent(server, "MFMT"), 0u);

    // Switched on only after the first put, so the same server shows both cases.
    server.Play(test::Quirk::ModTimesSettable);
    const ProgramResult kept = RunWirnaftp(Args({"put", "-p", local / "a.txt", "b.txt"}));
    EXPECT_EQ(kept.exitStatus, 0) << kept.err;
    EXPECT_EQ(kept.err, "");
    EXPECT_EQ(server.ModTime("/b.txt"), kOld);
    // MFMT carries UTC as YYYYMMDDHHMMSS: 1300000007 is 07:06:47 on 2011-03-13, hence
    // 20110313070647.
    EXPECT_EQ(CountSent(server, "MFMT 20110313070647 b.txt"), 1u);

    // Without -p the server dates the file itself.
    const ProgramResult plain = RunWirnaftp(Args({"put", local / "a.txt", "c.txt"}));
    EXPECT_EQ(plain.exitStatus, 0) << plain.err;
    // The server's command list spans all three runs, so the one MFMT is still that of b.txt and
    // this put added none.
    EXPECT_EQ(CountSent(server, "MFMT"), 1u);
}

}  // namespace
}  // namespace KavriWirna
