// The error-code table's promise that a failure of one path leaves the connection usable: after each such
// failure the next call goes on, without a new OpenConnection.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "WirnaFTP/WirnaException.h"
#include "support/ConnectedChannel.h"
#include "support/ErrorCode.h"
#include "support/FakeFtpServer.h"

namespace KavriWirna {
namespace {

using test::ErrorOf;
using test::Response;

TEST(ConnectionUsableTest, AFailureTheTableCallsUsableKeepsTheConnection) {
    const struct {
        const char* what;
        std::function<void(test::FakeFtpServer&)> script;
        std::function<void(NetChannel&)> call;
        int code;
        size_t connections = 1;  // control connections once the next call is done
    } cases[] = {
        {"MkDir of a directory that exists", nullptr,
         [](NetChannel& c) { c.MkDir(Kavri::URI("/pub"), nullptr, false); }, Error::AlreadyExists},
        {"GetFileSize of a missing file", nullptr,
         [](NetChannel& c) {
             long long size = 0;
             c.GetFileSize(Kavri::URI("/none.txt"), size, nullptr, false);
         },
         Error::NotFound},
        {"RemoveFile refused", [](test::FakeFtpServer& s) { s.OnCommand("DELE", Response::Reply("550 No."), 1); },
         [](NetChannel& c) { c.RemoveFile(Kavri::URI("/pub/a.txt"), nullptr, false); }, Error::AccessDenied},
        {"an upload over the quota",
         [](test::FakeFtpServer& s) { s.OnCommand("STOR", Response::Reply("552 Quota exceeded."), 1); },
         [](NetChannel& c) {
             std::istringstream source("x");
             c.PutData(source, Kavri::URI("/pub/b.txt"), false, nullptr, false);
         },
         Error::NoSpace},
        {"an upload from a failed stream", nullptr,
         [](NetChannel& c) {
             std::istringstream source("x");
             source.setstate(std::ios::failbit);
             c.PutData(source, Kavri::URI("/pub/b.txt"), false, nullptr, false);
         },
         Error::StreamFailure},
        {"a download cut short",
         [](test::FakeFtpServer& s) { s.OnCommand("RETR", Response::CutAfter(1, "426 Aborted."), 1); },
         [](NetChannel& c) {
             std::ostringstream sink;
             c.GetData(Kavri::URI("/pub/a.txt"), sink, nullptr, false);
         },
         Error::TransferFailed, 2},  // libcurl ends the connection of a broken transfer; the channel opens anew
        {"RemoveDir of a directory with entries", nullptr,
         [](NetChannel& c) { c.RemoveDir(Kavri::URI("/pub"), nullptr, false); }, Error::DirectoryNotEmpty},
        {"a listing of a file", nullptr,
         [](NetChannel& c) {
             std::vector<DirEntry> entries;
             c.GetDirListing(Kavri::URI("/pub/a.txt"), entries, 1, nullptr, false);
         },
         Error::NotADirectory},
        {"RemoveFile of the root", nullptr, [](NetChannel& c) { c.RemoveFile(Kavri::URI("/"), nullptr, false); },
         Error::IsADirectory},
        {"a name with '?'", nullptr, [](NetChannel& c) { c.MkDir(Kavri::URI("/pub/a%3Fb"), nullptr, false); },
         Error::InvalidName},
        {"SITE CHMOD unknown to the server",
         [](test::FakeFtpServer& s) { s.OnCommand("SITE", Response::Reply("502 Not implemented."), 1); },
         [](NetChannel& c) { c.ChMod(Kavri::URI("/pub/a.txt"), 0644, nullptr, false); }, Error::NotSupported},
        {"a mode above 0777", nullptr, [](NetChannel& c) { c.ChMod(Kavri::URI("/pub/a.txt"), 01000, nullptr, false); },
         Error::InvalidArgument},
        {"a second OpenConnection", nullptr,
         [](NetChannel& c) { c.OpenConnection(Kavri::URI("ftp://user:secret@127.0.0.1:1/"), nullptr, false); },
         Error::AlreadyConnected},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::FakeServerChannel scene;
        scene.server.AddFile("/pub/a.txt", "abc");
        scene.Connect();
        if (c.script) c.script(scene.server);
        EXPECT_EQ(ErrorOf([&] { c.call(*scene.channel); }), c.code);
        EXPECT_TRUE(Error::LeavesConnectionUsable(c.code));
        long long size = 0;
        scene.channel->GetFileSize(Kavri::URI("/pub/a.txt"), size, nullptr, false);
        EXPECT_EQ(size, 3);
        EXPECT_EQ(scene.server.ConnectionCount(), c.connections);
    }
}

TEST(ConnectionUsableTest, ACodeOutsideTheTableIsNotUsable) {
    for (int code : {8, 15, 25, -1}) EXPECT_FALSE(Error::LeavesConnectionUsable(code)) << code;
}

}  // namespace
}  // namespace KavriWirna
