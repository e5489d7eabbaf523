// An upload given a time by "PutModTime": MFMT after the STOR where FEAT lists it, the outcome reported.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "WirnaFTP/WirnaFTP.h"
#include "support/ConnectedChannel.h"
#include "support/ErrorCode.h"
#include "support/FakeFtpServer.h"
#include "support/RecordingListener.h"

namespace KavriWirna {
namespace {

using test::FakeFtpServer;
using test::Response;

// The digits run year, month, day, hour, minute, second. Two seconds before midnight on a leap
// day, a slip in the calendar or a shift by a time zone gives another value than the one below.
constexpr char kTime[] = "20240229235958";
constexpr std::time_t kTimeValue = 1709251198;  // 2024-02-29 23:59:58 UTC

struct UploadTimeTest : ::testing::Test, test::FakeServerChannel {
    void SetUp() override { server.AddDirectory("/pub"); }

    // Uploads "x" to `path` with `time` set; the commands from the STOR on, data set-up left out.
    std::vector<std::string> Upload(const std::string& path, const std::string& time = kTime,
                                    NetChannelListener* listener = nullptr) {
        // An empty `time` leaves the property as it stands, so such a call shows whether an
        // earlier time is still in force.
        if (!time.empty()) channel->SetProperties({{"PutModTime", time}}, nullptr, false);
        // Taken right before the upload, so that commands of earlier uploads stay out of the
        // result.
        const size_t mark = server.Commands().size();
        std::istringstream source("x");
        channel->PutData(source, Kavri::URI(path), false, listener, false);
        std::vector<std::string> sent = test::WithoutDataSetUp(server.Commands(), mark);
        // Drops what comes before the STOR, such as a change of directory; with no STOR sent the
        // result is empty.
        sent.erase(sent.begin(), std::find_if(sent.begin(), sent.end(), [](const std::string& c) {
                       return c.rfind("STOR ", 0) == 0;
                   }));
        return sent;
    }
    // A property that is not listed gives nullopt, which is not equal to "": the tests that expect
    // "" also require the property to be there.
    std::optional<std::string> Property(const std::string& name) {
        PropertyList properties;
        channel->GetProperties(properties, nullptr, false);
        for (const auto& property : properties)
            if (property.first == name) return property.second;
        return std::nullopt;
    }
    // Searches the whole session, not just the last upload as the result of Upload does.
    bool Sent(const std::string& prefix) {
        const std::vector<std::string> all = server.Commands();
        return std::any_of(all.begin(), all.end(), [&](const std::string& c) { return c.rfind(prefix, 0) == 0; });
    }
};

TEST_F(UploadTimeTest, TheFileGetsTheTimeByMfmtWhereFeatListsIt) {
    server.Play(test::Quirk::ModTimesSettable);
    Connect({{"MLSD", "off"}});  // FEAT is sent for MFMT all the same
    const std::vector<std::string> sent = Upload("/pub/a.txt");
    // Guards the accesses below, and with two entries the STOR and the MFMT cannot be the same
    // one.
    ASSERT_GE(sent.size(), 2u);
    EXPECT_EQ(sent[0], "STOR a.txt");
    EXPECT_EQ(sent.back(), std::string("MFMT ") + kTime + " a.txt");
    EXPECT_TRUE(Sent("FEAT"));
    EXPECT_EQ(server.ModTime("/pub/a.txt"), kTimeValue);
    EXPECT_EQ(Property("PutModTimeResult"), "set");
    // The time is used up by the upload, while the result stays readable beside it.
    EXPECT_EQ(Property("PutModTime"), "");

    // The time served that one upload.
    const std::vector<std::string> next = Upload("/pub/b.txt", "");
    EXPECT_EQ(std::count_if(next.begin(), next.end(), [](const std::string& c) { return c.rfind("MFMT", 0) == 0; }), 0);
}

TEST_F(UploadTimeTest, WithoutMfmtOrWhenItIsRefusedTheUploadSucceedsAndSaysSo) {
    struct Case {
        const char* name;
        bool offered;
        const char* result;
    } cases[] = {{"not offered", false, "not offered"}, {"refused", true, "refused"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new server and channel for each case, so the MFMT count below covers this one upload.
        test::FakeServerChannel fresh;
        fresh.server.AddDirectory("/pub");
        if (c.offered) {
            fresh.server.Play(test::Quirk::ModTimesSettable);
            // FEAT still lists MFMT here; only the command itself is refused, after the data has
            // been stored.
            fresh.server.OnCommand("MFMT", Response::Reply("550 Not allowed."));
        }
        fresh.Connect();
        fresh.channel->SetProperties({{"PutModTime", kTime}}, nullptr, false);
        test::RecordingListener listener;
        std::istringstream source("x");
        fresh.channel->PutData(source, Kavri::URI("/pub/a.txt"), false, &listener, false);
        EXPECT_EQ(fresh.server.ReadFile("/pub/a.txt"), "x");
        EXPECT_NE(fresh.server.ModTime("/pub/a.txt"), kTimeValue);
        const std::vector<std::string> all = fresh.server.Commands();
        // A refused MFMT is sent once and not repeated; one that is not offered is not tried.
        EXPECT_EQ(std::count_if(all.begin(), all.end(), [](const std::string& l) { return l.rfind("MFMT", 0) == 0; }),
                  c.offered ? 1 : 0);
        PropertyList properties;
        fresh.channel->GetProperties(properties, nullptr, false);
        EXPECT_NE(std::find(properties.begin(), properties.end(), std::make_pair(std::string("PutModTimeResult"),
                                                                                 std::string(c.result))),
                  properties.end());
        const std::vector<std::string> lines = listener.StatusLines();
        // The status line ends in the same words as the property, as in "modification time not
        // set: MFMT refused".
        EXPECT_NE(std::find(lines.begin(), lines.end(), std::string("modification time not set: MFMT ") + c.result),
                  lines.end());
    }
}

TEST_F(UploadTimeTest, AFailedUploadSendsNoMfmtAndLeavesNoTimeForTheNext) {
    server.Play(test::Quirk::ModTimesSettable);
    Connect();
    // The missing parent directory makes the upload fail while a time is set.
    EXPECT_EQ(test::ErrorOf([&] { Upload("/nodir/a.txt"); }), Error::NotFound);
    EXPECT_FALSE(Sent("MFMT"));
    EXPECT_EQ(Property("PutModTimeResult"), "");
    // No new time is given, so an MFMT now could only come from the time left by the failed
    // upload.
    Upload("/pub/a.txt", "");
    EXPECT_FALSE(Sent("MFMT"));
}

}  // namespace
}  // namespace KavriWirna
