// The twenty request kinds: each reaches the session operation of its name with the caller's arguments and
// listener, describes itself without passwords, and hands its outputs to the caller's objects.
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "EngineTest.h"

namespace KavriWirna {
namespace test {
namespace {

// Each URI has a partner text below, the form in which DescribeRequest must give the same location
// back. The texts hold user, host, port and path, so a password in a description would fail the
// comparison.
const Kavri::URI kFile = Location("/pub/file.txt");
const Kavri::URI kOther = Location("/pub/other.txt");
const Kavri::URI kDirectory = Location("/pub/dir/");
const std::string kFileText = "ftp://user@127.0.0.1:2121/pub/file.txt";
const std::string kOtherText = "ftp://user@127.0.0.1:2121/pub/other.txt";
const std::string kDirectoryText = "ftp://user@127.0.0.1:2121/pub/dir/";

// The "unset" start values tell an argument that DescribeRequest left alone from one it set to an
// empty string, as CloseConnection must do for source and target.
std::vector<std::string> Description(NetChannel& channel) {
    std::string operation = "unset", source = "unset", target = "unset";
    channel.DescribeRequest(operation, source, target);
    return {operation, source, target};
}

TEST(RequestKindsTest, EachKindCallsItsOperationAndDescribesItself) {
    // The background requests reach these objects through the lambdas' reference captures, so they
    // are declared outside the loop and outlive each round's channel.
    std::ostringstream sink;
    std::istringstream source("data");
    bool flag = false;
    long long size = 0;
    Kavri::TimeStamp first, modified, third;
    Kavri::URI directory;
    std::vector<DirEntry> entries;
    PropertyList properties;
    struct Case {
        std::function<void(NetChannel&, NetChannelListener*)> post;  // in the background
        // The operation's name and arguments as the scripted session records them. Numbers appear
        // in decimal, so the mode 0644 is expected as 6 * 64 + 4 * 8 + 4 = 420, and the false
        // passed to PutData as 0.
        std::string call;
        // Operation, source and target, in that order. PutData reads from a stream, so its URI is
        // the target and its source stays empty.
        std::vector<std::string> description;
    };
    const Case cases[] = {
        {[](NetChannel& c, NetChannelListener* l) { c.OpenConnection(Location("/start/"), l, true); },
         "OpenConnection /start/",
         {"OpenConnection", "ftp://user@127.0.0.1:2121/start/", ""}},
        {[](NetChannel& c, NetChannelListener* l) { c.CloseConnection(l, true); },
         "CloseConnection",
         {"CloseConnection", "", ""}},
        {[&](NetChannel& c, NetChannelListener* l) { c.GetData(kFile, sink, l, true); },
         "GetData /pub/file.txt",
         {"GetData", kFileText, ""}},
        {[&](NetChannel& c, NetChannelListener* l) { c.PutData(source, kFile, false, l, true); },
         "PutData /pub/file.txt 0",
         {"PutData", "", kFileText}},
        {[&](NetChannel& c, NetChannelListener* l) { c.FileNameExists(kFile, flag, l, true); },
         "FileNameExists /pub/file.txt",
         {"FileNameExists", kFileText, ""}},
        {[&](NetChannel& c, NetChannelListener* l) { c.IsDirectory(kDirectory, flag, l, true); },
         "IsDirectory /pub/dir/",
         {"IsDirectory", kDirectoryText, ""}},
        {[&](NetChannel& c, NetChannelListener* l) { c.GetFileSize(kFile, size, l, true); },
         "GetFileSize /pub/file.txt",
         {"GetFileSize", kFileText, ""}},
        {[&](NetChannel& c, NetChannelListener* l) { c.GetTimeStamp(kFile, first, modified, third, l, true); },
         "GetTimeStamp /pub/file.txt",
         {"GetTimeStamp", kFileText, ""}},
        {[](NetChannel& c, NetChannelListener* l) { c.Rename(kFile, kOther, l, true); },
         "Rename /pub/file.txt /pub/other.txt",
         {"Rename", kFileText, kOtherText}},
        {[](NetChannel& c, NetChannelListener* l) { c.RemoteCopy(kFile, kOther, l, true); },
         "RemoteCopy /pub/file.txt /pub/other.txt",
         {"RemoteCopy", kFileText, kOtherText}},
        {[&](NetChannel& c, NetChannelListener* l) { c.GetCWD(directory, l, true); }, "GetCWD", {"GetCWD", "", ""}},
        {[](NetChannel& c, NetChannelListener* l) { c.ChDir(kDirectory, l, true); },
         "ChDir /pub/dir/",
         {"ChDir", kDirectoryText, ""}},
        {[](NetChannel& c, NetChannelListener* l) { c.MkDir(kDirectory, l, true); },
         "MkDir /pub/dir/",
         {"MkDir", kDirectoryText, ""}},
        {[](NetChannel& c, NetChannelListener* l) { c.ChMod(kFile, 0644, l, true); },
         "ChMod /pub/file.txt 420",
         {"ChMod", kFileText, ""}},
        {[](NetChannel& c, NetChannelListener* l) { c.CopyPermissions(kFile, kOther, l, true); },
         "CopyPermissions /pub/file.txt /pub/other.txt",
         {"CopyPermissions", kFileText, kOtherText}},
        {[&](NetChannel& c, NetChannelListener* l) { c.GetDirListing(kDirectory, entries, 2, l, true); },
         "GetDirListing /pub/dir/ 2",
         {"GetDirListing", kDirectoryText, ""}},
        {[](NetChannel& c, NetChannelListener* l) { c.RemoveFile(kFile, l, true); },
         "RemoveFile /pub/file.txt",
         {"RemoveFile", kFileText, ""}},
        {[](NetChannel& c, NetChannelListener* l) { c.RemoveDir(kDirectory, l, true); },
         "RemoveDir /pub/dir/",
         {"RemoveDir", kDirectoryText, ""}},
        {[](NetChannel& c, NetChannelListener* l) { c.SetProperties({{"IsPASV", "0"}}, l, true); },
         "SetProperties IsPASV=0",
         {"SetProperties", "", ""}},
        {[&](NetChannel& c, NetChannelListener* l) { c.GetProperties(properties, l, true); },
         "GetProperties",
         {"GetProperties", "", ""}},
    };
    for (const Case& c : cases) {
        StandaloneChannel channel;
        const bool opens = c.description[0] == "OpenConnection";
        // The other kinds run on an opened channel. This call is made in the foreground, so it is
        // over before the case posts its own request, and it adds exactly one entry to the
        // recorded calls.
        if (!opens) channel->OpenConnection(Location("/start/"), nullptr, false);
        HookedListener listener;
        std::vector<std::string> described;
        // The description has to be taken inside the start event, while the request is current;
        // after the request has ended the channel describes itself as idle.
        listener.hook = [&](NetChannel* outer, int event) {
            if (event == RequestStarted) described = Description(*outer);
        };
        c.post(*channel, &listener);
        // The hook fills described on the worker's thread, so it may be read only after this wait.
        ASSERT_TRUE(listener.WaitForFinalEvents()) << c.call;
        EXPECT_EQ(c.description, described) << c.call;
        EXPECT_EQ((std::vector<int>{RequestStarted, RequestSucceeded}), listener.Events()) << c.call;
        const std::vector<SessionCall> calls = channel.Script().Calls();
        // One call for OpenConnection, two for the kinds that opened the channel first. A wrong
        // count ends the test here, because back() on an empty vector is undefined.
        ASSERT_EQ(opens ? 1u : 2u, calls.size()) << c.call;
        EXPECT_EQ(c.call, calls.back().text);
        EXPECT_EQ(&listener, calls.back().listener) << c.call;
        // The caller asked for background, yet the session must be told false: the request is
        // already on the worker, which runs the operation to its end.
        EXPECT_FALSE(calls.back().background) << c.call;
    }
}

TEST_F(EngineTest, OutputsReachTheCallersObjects) {
    Connect();
    // The start values differ from the expected results, so an output that is never written fails
    // its check: the times go from 5 to 0, for instance, and the directory from "/old/" to
    // "/cwd/".
    bool exists = false, isDirectory = false;
    long long size = 0;
    Kavri::TimeStamp first(5), modified(5), third(5);
    Kavri::URI directory("/old/");
    std::vector<DirEntry> entries(1);
    PropertyList properties{{"Old", "1"}, {"Older", "2"}};
    std::ostringstream sink;
    channel->FileNameExists(kFile, exists, nullptr, false);
    channel->IsDirectory(kDirectory, isDirectory, nullptr, false);
    // The test session takes the size from the last part of the path, here 1234.
    channel->GetFileSize(Location("/pub/1234"), size, nullptr, false);
    channel->GetTimeStamp(kFile, first, modified, third, nullptr, false);
    channel->GetCWD(directory, nullptr, false);
    channel->GetDirListing(kDirectory, entries, 1, nullptr, false);
    channel->GetProperties(properties, nullptr, false);
    channel->GetData(kFile, sink, nullptr, false);
    EXPECT_TRUE(exists);
    EXPECT_TRUE(isDirectory);
    EXPECT_EQ(1234, size);
    EXPECT_EQ(0, first.ToInt64());
    EXPECT_EQ(TestSession::kModifiedTicks, modified.ToInt64());
    EXPECT_EQ(0, third.ToInt64());
    EXPECT_EQ("/cwd/", directory.GetPath());
    EXPECT_EQ(2u, entries.size());
    // The two old properties must be gone: the result replaces the caller's list and is not merged
    // into it.
    EXPECT_EQ((PropertyList{{"Name", "Value"}}), properties);
    EXPECT_EQ("data", sink.str());
}

TEST_F(EngineTest, ABackgroundSetPropertiesWorksOnItsOwnCopy) {
    Gate gate;
    script->SetAction(gate.Holding());
    HookedListener listener;
    // The list lives on the heap so that reset() below really frees it; a request that had kept a
    // reference would then read freed memory.
    auto properties = std::make_unique<PropertyList>(PropertyList{{"CnTOut", "30"}, {"IsPASV", "1"}});
    channel->SetProperties(*properties, &listener, true);
    // Nothing waits for the operation to arrive at the gate, so the worker may take up the request
    // before or after this change. In both orders the record must show the posted 30, not 5.
    properties->front().second = "5";
    properties.reset();
    gate.Open();
    ASSERT_TRUE(listener.WaitForFinalEvents());
    // This test never calls Connect(), so SetProperties is the only recorded call.
    EXPECT_EQ(std::vector<std::string>{"SetProperties CnTOut=30 IsPASV=1"}, script->CallTexts());
}

TEST_F(EngineTest, AHostThreadSeesTheRunningRequestsDescriptionUntilItEnds) {
    Connect();
    Gate gate;
    script->SetAction(gate.Holding());
    HookedListener listener;
    std::istringstream source("data");
    channel->PutData(source, kFile, false, &listener, true);
    // Without this wait the description could be read before the worker has started the request.
    gate.AwaitArrival();
    EXPECT_EQ((std::vector<std::string>{"PutData", "", kFileText}), Description(*channel));
    gate.Open();
    ASSERT_TRUE(listener.WaitForFinalEvents());
    // A caller who has seen the final event must already find the idle description. Its source and
    // target are "n/a", unlike the empty strings of a running request that has none.
    EXPECT_EQ((std::vector<std::string>{"No Operation", "n/a", "n/a"}), Description(*channel));
}

}  // namespace
}  // namespace test
}  // namespace KavriWirna
