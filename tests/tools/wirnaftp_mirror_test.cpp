// The wirnaftp program's kept times and its mirror command against the fake server: a download gets the
// server's time, from an exact listing or MDTM, put -p gives the server the local one with MFMT where FEAT
// lists it; a mirror copies only what is missing or differs, a second run copies nothing, -n does
// nothing, --delete removes what the source lost, and links in the tree are skipped with a line.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "support/FakeFtpServer.h"
#include "tools/LocalDir.h"
#include "tools/ProgramArgs.h"
#include "tools/WirnaftpProcess.h"

namespace KavriWirna {
namespace {

using test::Contains;
using test::FakeFtpServer;
using test::LocalDir;
using test::ProgramResult;
using test::RunWirnaftp;

// Both times have odd seconds, 47 and 43 past the minute in UTC, so a time cut to the whole
// minute, as a plain LIST gives at best, cannot pass for the exact one in the checks below.
constexpr std::time_t kOld = 1300000007;
constexpr std::time_t kNewer = 1600000003;

// Counts the commands that begin with `prefix`; rfind with position 0 tests the start only and
// does not search further. The count covers everything the server has received so far, so to show
// that a run sent nothing more, a test takes the count before it and compares afterwards.
size_t CountSent(const FakeFtpServer& server, const std::string& prefix) {
    const std::vector<std::string> sent = server.Commands();
    return static_cast<size_t>(
        std::count_if(sent.begin(), sent.end(), [&](const std::string& c) { return c.rfind(prefix, 0) == 0; }));
}

// Each test gets its own server and scratch directory. Tests that loop over server variants use a
// server of their own per pass instead, since files, quirks and the command log would carry over
// from one pass to the next.
struct MirrorAndTimesTest : ::testing::Test {
    ProgramResult Run(const std::vector<std::string>& command) const {
        return RunWirnaftp(test::ProgramArgs(server, command));
    }

    FakeFtpServer server;
    LocalDir local;
};

// The runs build on each other: each one starts from the local copy and the server state the
// previous one left, so the expected counts hold only in this order.
TEST_F(MirrorAndTimesTest, ADownloadMirrorCopiesWhatDiffersKeepsTimesAndDeletesOnlyWhenAsked) {
    for (const bool machineListing : {false, true}) {
        SCOPED_TRACE(machineListing ? "MLSD" : "LIST and MDTM");
        FakeFtpServer fresh;
        if (machineListing) fresh.Play(test::Quirk::FactsOnRequest);
        fresh.AddFile("/t/a.txt", "A", kOld);
        fresh.AddFile("/t/.dot", "D", kNewer);
        fresh.AddFile("/t/sub/b.txt", "BB", kOld);
        fresh.AddLink("/t/up", "sub");
        fresh.AddLink("/t/same", "a.txt");  // listed with its own size: the time decides
        LocalDir into;
        const std::string copy = into / "t";
        const auto run = [&](const std::vector<std::string>& command) {
            return RunWirnaftp(test::ProgramArgs(fresh, command));
        };

        const ProgramResult first = run({"mirror", "t", copy});
        ASSERT_EQ(first.exitStatus, 0) << first.err;
        // The four are a.txt, .dot, sub/b.txt and same, a link to a file that is copied as a file.
        // The directory link up is in none of the counts and does not make the status nonzero.
        EXPECT_EQ(first.out, "mirror: 4 copied, 0 skipped, 0 deleted, 0 failed\n");
        EXPECT_TRUE(Contains(first.err, "wirnaftp: mirror t/up: a link to a directory, not followed")) << first.err;
        EXPECT_EQ(into.Read("t/.dot"), "D");
        EXPECT_EQ(test::ModTime(copy + "/.dot"), kNewer);
        EXPECT_EQ(test::ModTime(copy + "/sub/b.txt"), kOld);

        // The summary line is only the program's word; an unchanged RETR count shows that the
        // second run really fetched nothing.
        const size_t retrieved = CountSent(fresh, "RETR");
        const ProgramResult second = run({"mirror", "t", copy});
        ASSERT_EQ(second.exitStatus, 0) << second.err;
        EXPECT_EQ(second.out, "mirror: 0 copied, 4 skipped, 0 deleted, 0 failed\n");
        EXPECT_EQ(CountSent(fresh, "RETR"), retrieved);

        // A changed size, a changed time at the same size, and a local file the server does not have.
        fresh.AddFile("/t/a.txt", "AAA", kNewer);
        // Still two bytes, so only the time, kOld before and kNewer now, tells this file from its
        // copy; a.txt above changes in both size and time.
        fresh.AddFile("/t/sub/b.txt", "bb", kNewer);
        into.Write("t/sub/gone.txt", "G");
        into.Write("t/up", "mine");  // the server has the name, as a link not followed: not deleted
        const ProgramResult dry = run({"mirror", "-n", "--delete", "t", copy});
        ASSERT_EQ(dry.exitStatus, 0) << dry.err;
        // Three to copy: a.txt, same because its target a.txt changed, and sub/b.txt. Only .dot is
        // skipped, and only gone.txt is to be deleted.
        EXPECT_EQ(dry.out, "copy t/a.txt\ncopy t/same\ncopy t/sub/b.txt\ndelete " + copy + "/sub/gone.txt\n"
                           "mirror -n: 3 to copy, 1 skipped, 1 to delete; nothing done\n");
        EXPECT_EQ(into.Read("t/a.txt"), "A");
        EXPECT_EQ(into.Read("t/sub/gone.txt"), "G");
        EXPECT_EQ(CountSent(fresh, "RETR"), retrieved);

        // Without --delete the extra local file stays, and it is not counted as skipped either.
        const ProgramResult kept = run({"mirror", "t", copy});
        EXPECT_EQ(kept.out, "mirror: 3 copied, 1 skipped, 0 deleted, 0 failed\n");
        EXPECT_EQ(into.Read("t/sub/gone.txt"), "G");
        EXPECT_EQ(into.Read("t/sub/b.txt"), "bb");
        EXPECT_EQ(test::ModTime(copy + "/sub/b.txt"), kNewer);
        const ProgramResult removed = run({"mirror", "--delete", "t", copy});
        EXPECT_EQ(removed.out, "mirror: 0 copied, 4 skipped, 1 deleted, 0 failed\n");
        EXPECT_EQ(into.Read("t/sub/gone.txt"), std::nullopt);
        EXPECT_EQ(into.Read("t/up"), "mine");
    }
}

// A local link below the mirror's directory is never written through: a link in place of a file is
// replaced by the file, a link in place of a directory fails alone, and --delete removes no link.
TEST_F(MirrorAndTimesTest, ADownloadMirrorNeverWritesThroughALocalLink) {
    server.AddFile("/t/a.txt", "A");
    server.AddFile("/t/sub/b.txt", "B");
    LocalDir outside;
    outside.Write("victim.txt", "V");
    std::filesystem::create_directory(local / "t");
    // Three links to the outside: a.txt stands where the server has a file, sub where it has a
    // directory, and extra has no counterpart there, which makes it a candidate for --delete.
    ASSERT_EQ(symlink((outside / "victim.txt").c_str(), (local / "t/a.txt").c_str()), 0);
    ASSERT_EQ(symlink(outside.Path().c_str(), (local / "t/sub").c_str()), 0);
    ASSERT_EQ(symlink((outside / "victim.txt").c_str(), (local / "t/extra").c_str()), 0);
    const ProgramResult result = Run({"mirror", "--delete", "t", local / "t"});
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_TRUE(Contains(result.err, "a link, not followed")) << result.err;
    // a.txt is the one copied and sub the one failed; extra adds nothing to the deleted count.
    // With a failure the summary goes to standard error under the program's name, while the clean
    // runs above print it to standard output.
    EXPECT_TRUE(Contains(result.err, "wirnaftp: mirror: 1 copied, 0 skipped, 0 deleted, 1 failed\n")) << result.err;
    EXPECT_EQ(outside.Read("victim.txt"), "V");
    // The content check catches a write through a.txt or extra; the listing catches a b.txt
    // created through the sub link.
    EXPECT_EQ(outside.Listing(), "victim.txt\n");
    // Had the link survived, this would read "V" from victim.txt, so "A" here shows that a file
    // took its place.
    EXPECT_EQ(local.Read("t/a.txt"), "A");
    EXPECT_TRUE(std::filesystem::is_symlink(local / "t/extra"));
}

// Without MFMT the uploaded files do not carry the local times, yet the second run must still skip
// both; equal times therefore cannot be the condition for skipping an upload.
TEST_F(MirrorAndTimesTest, AnUploadMirrorSetsTheServersTimesWhereItCanAndASecondRunCopiesNothing) {
    for (const bool settable : {true, false}) {
        SCOPED_TRACE(settable ? "MFMT" : "no MFMT");
        FakeFtpServer fresh;
        if (settable) fresh.Play(test::Quirk::ModTimesSettable);
        LocalDir tree;
        tree.Write(".hidden", "H");
        std::filesystem::create_directory(tree / "sub");
        tree.Write("sub/b.txt", "BB");
        ASSERT_EQ(symlink("sub", (tree / "link").c_str()), 0);
        // The times are set after the writes because writing a file moves its modification time to
        // the present.
        ASSERT_TRUE(test::SetModTime(tree / ".hidden", kOld) && test::SetModTime(tree / "sub/b.txt", kNewer));
        const auto run = [&](const std::vector<std::string>& command) {
            return RunWirnaftp(test::ProgramArgs(fresh, command));
        };

        const ProgramResult first = run({"mirror", "-R", tree.Path(), "up"});
        ASSERT_EQ(first.exitStatus, 0) << first.err;
        EXPECT_EQ(first.out, "mirror: 2 copied, 0 skipped, 0 deleted, 0 failed\n");
        EXPECT_TRUE(Contains(first.err, "link: a link, not copied")) << first.err;
        EXPECT_EQ(fresh.ReadFile("/up/sub/b.txt"), "BB");
        if (settable) {
            EXPECT_EQ(fresh.ModTime("/up/.hidden"), kOld);
            EXPECT_EQ(fresh.ModTime("/up/sub/b.txt"), kNewer);
        } else {
            EXPECT_TRUE(Contains(first.err, "its time is not kept: the server does not offer MFMT")) << first.err;
        }

        const size_t stored = CountSent(fresh, "STOR");
        const ProgramResult second = run({"mirror", "-R", tree.Path(), "up"});
        ASSERT_EQ(second.exitStatus, 0) << second.err;
        EXPECT_EQ(second.out, "mirror: 0 copied, 2 skipped, 0 deleted, 0 failed\n");
        EXPECT_EQ(CountSent(fresh, "STOR"), stored);

        // One byte longer, so the size alone calls for a new upload; .hidden is the one skipped,
        // and extra.txt, which only the server has, the one deleted.
        tree.Write("sub/b.txt", "BBB");
        fresh.AddFile("/up/extra.txt", "X");
        const ProgramResult third = run({"mirror", "-R", "--delete", tree.Path(), "up"});
        ASSERT_EQ(third.exitStatus, 0) << third.err;
        EXPECT_EQ(third.out, "mirror: 1 copied, 1 skipped, 1 deleted, 0 failed\n");
        EXPECT_EQ(fresh.ReadFile("/up/sub/b.txt"), "BBB");
        EXPECT_FALSE(fresh.Exists("/up/extra.txt"));
    }
}

// Where the listing gives exact times (MLSD) they are used; else each file's MDTM.
TEST_F(MirrorAndTimesTest, DownloadsGetTheServersTimeToTheSecond) {
    for (const bool machineListing : {false, true}) {
        SCOPED_TRACE(machineListing ? "MLSD" : "LIST and MDTM");
        FakeFtpServer fresh;
        if (machineListing) fresh.Play(test::Quirk::MachineListingFollowsLinks);
        fresh.AddFile("/t/a.txt", "A", kOld);
        fresh.AddFile("/t/sub/.b.txt", "B", kNewer);
        LocalDir into;
        const ProgramResult tree = RunWirnaftp(test::ProgramArgs(fresh, {"get", "-r", "t", into / "t"}));
        ASSERT_EQ(tree.exitStatus, 0) << tree.err;
        EXPECT_EQ(test::ModTime(into / "t/a.txt"), kOld);
        EXPECT_EQ(test::ModTime(into / "t/sub/.b.txt"), kNewer);
        // One MDTM for each of the two files, or none when the listing carries the times. This has
        // to be checked before the next get, whose commands would be counted too.
        EXPECT_EQ(CountSent(fresh, "MDTM"), machineListing ? 0u : 2u);

        const ProgramResult one = RunWirnaftp(test::ProgramArgs(fresh, {"get", "t/a.txt", into / "one.txt"}));
        ASSERT_EQ(one.exitStatus, 0) << one.err;
        EXPECT_EQ(test::ModTime(into / "one.txt"), kOld);
    }
}

// One server plays both parts: each Run starts a new process with a new connection, so the switch
// to MFMT halfway reaches the second put.
TEST_F(MirrorAndTimesTest, PutWithPGivesTheServerTheLocalTimeWhereMfmtIsOffered) {
    local.Write("a.txt", "A");
    ASSERT_TRUE(test::SetModTime(local / "a.txt", kOld));

    const ProgramResult unoffered = Run({"put", "-p", local / "a.txt", "a.txt"});
    // A time that cannot be kept is only a note: the upload itself succeeded, so the status stays
    // 0.
    EXPECT_EQ(unoffered.exitStatus, 0) << unoffered.err;
    EXPECT_EQ(server.ReadFile("/a.txt"), "A");
    EXPECT_TRUE(Contains(unoffered.err, "wirnaftp: put " + (local / "a.txt") +
                                            ": uploaded; its time is not kept: the server does not offer MFMT\n"))
        << unoffered.err;
    EXPECT_EQ(CountSent(server, "MFMT"), 0u);

    server.Play(test::Quirk::ModTimesSettable);
    const ProgramResult kept = Run({"put", "-p", local / "a.txt", "b.txt"});
    EXPECT_EQ(kept.exitStatus, 0) << kept.err;
    EXPECT_EQ(kept.err, "");
    EXPECT_EQ(server.ModTime("/b.txt"), kOld);
    // MFMT takes UTC: 1300000007 is 2011-03-13 07:06:47, whatever the time zone of the machine
    // running the test.
    EXPECT_EQ(CountSent(server, "MFMT 20110313070647 b.txt"), 1u);

    // Without -p the server dates the file itself.
    const ProgramResult plain = Run({"put", local / "a.txt", "c.txt"});
    EXPECT_EQ(plain.exitStatus, 0) << plain.err;
    // Still the one MFMT from the put before, so this run sent none although the server offers it.
    EXPECT_EQ(CountSent(server, "MFMT"), 1u);
}

}  // namespace
}  // namespace KavriWirna
