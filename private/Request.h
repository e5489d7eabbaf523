// One channel call captured as an object: its kind (name and use of the connection), its caller's listener
// and whether the caller waits; each kind adds the call's arguments. Immutable after construction, so
// Describe may run beside Execute.
#pragma once

#include <string>
#include <utility>

#include "WirnaFTP/Brellix/URI.h"
#include "WirnaFTP/NetChannel.h"

namespace KavriWirna {

// What a request asks of the channel's connection; the engine admits it by this alone.
enum class ConnectionUse {
    Needs,   // refused with 10 without a connection
    Opens,   // refused with 9 while connected
    Either,  // accepted with or without one: closing (nothing to close without), the properties
};

// A kind of request: its name, as DescribeRequest reports it, and its use of the connection.
struct RequestKind {
    const char* name;
    ConnectionUse connection;
};

// The twenty kinds of the channel's request operations, each named after its operation.
namespace RequestKinds {
constexpr RequestKind kOpenConnection{"OpenConnection", ConnectionUse::Opens};
constexpr RequestKind kCloseConnection{"CloseConnection", ConnectionUse::Either};
constexpr RequestKind kGetData{"GetData", ConnectionUse::Needs};
constexpr RequestKind kPutData{"PutData", ConnectionUse::Needs};
constexpr RequestKind kFileNameExists{"FileNameExists", ConnectionUse::Needs};
constexpr RequestKind kIsDirectory{"IsDirectory", ConnectionUse::Needs};
constexpr RequestKind kGetFileSize{"GetFileSize", ConnectionUse::Needs};
constexpr RequestKind kGetTimeStamp{"GetTimeStamp", ConnectionUse::Needs};
constexpr RequestKind kRename{"Rename", ConnectionUse::Needs};
constexpr RequestKind kRemoteCopy{"RemoteCopy", ConnectionUse::Needs};
constexpr RequestKind kGetCWD{"GetCWD", ConnectionUse::Needs};
constexpr RequestKind kChDir{"ChDir", ConnectionUse::Needs};
constexpr RequestKind kMkDir{"MkDir", ConnectionUse::Needs};
constexpr RequestKind kChMod{"ChMod", ConnectionUse::Needs};
constexpr RequestKind kCopyPermissions{"CopyPermissions", ConnectionUse::Needs};
constexpr RequestKind kGetDirListing{"GetDirListing", ConnectionUse::Needs};
constexpr RequestKind kRemoveFile{"RemoveFile", ConnectionUse::Needs};
constexpr RequestKind kRemoveDir{"RemoveDir", ConnectionUse::Needs};
constexpr RequestKind kSetProperties{"SetProperties", ConnectionUse::Either};
constexpr RequestKind kGetProperties{"GetProperties", ConnectionUse::Either};
}  // namespace RequestKinds

template <class Channel>
struct Request {
    Request(NetChannelListener* listener, bool background, const RequestKind& kind)
        : listener(listener), kind(kind), background(background) {}
    Request(const Request&) = delete;
    Request& operator=(const Request&) = delete;

    // Calls the operation of the same name on `channel` with the stored arguments, `listener` and
    // background false. Whatever the operation throws passes through. Worker thread, without the lock.
    virtual void Execute(Channel& channel) = 0;
    // `operation` = the kind's name; `source` and `target` the locations the call reads and writes, as LocationText,
    // "" where the call has none. Any thread, under the engine's lock.
    virtual void Describe(std::string& operation, std::string& source, std::string& target) const = 0;
    virtual ~Request() = default;

    NetChannelListener* const listener;  // may be null
    const RequestKind kind;
    const bool background;

protected:
    // How a request shows a location: its text without the password.
    static std::string LocationText(const Kavri::URI& location) {
        Kavri::URI shown(location);
        shown.SetPassword("");
        return shown.ToString(false);
    }
    void Report(std::string& operation, std::string& source, std::string& target, std::string sourceText,
                std::string targetText) const {
        operation = kind.name;
        source = std::move(sourceText);
        target = std::move(targetText);
    }
};

}  // namespace KavriWirna
