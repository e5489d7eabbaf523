/*
 * Queries on the remote side, each run as one request through the invocation's runner, which waits
 * for the result and throws a failure.
 */
#include "RemoteFiles.h"

#include "Batch.h"

namespace wirnaftp {

using KavriWirna::DirEntry;
using KavriWirna::NetChannel;
using KavriWirna::NetChannelListener;

std::string RemoteName(const std::string& path) { return Remote(path).GetLastPathComponent(); }

bool IsPlainName(const std::string& name) {
    // Both "/" and a zero byte are refused anywhere in the name: "a/b" would be two components,
    // and C calls end a name at the zero byte.
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

std::vector<DirEntry> ListEverything(const Invocation& invocation, const std::string& directory, Batch& batch) {
    std::vector<DirEntry> entries;
    invocation.requests.Run([&](NetChannel& channel, NetChannelListener* listener) {
        channel.GetDirListing(Remote(directory.empty() ? "." : directory), entries, 2, listener, true);
    });
    // Read straight after the listing, since the next Run clears the notes.
    for (const std::string& note : invocation.requests.Notes()) batch.Skip(directory.empty() ? "." : directory, note);
    return entries;
}

bool RemoteIsDirectory(const Invocation& invocation, const std::string& path) {
    // A failed request leaves by Run's exception, so it never reads as false.
    bool directory = false;
    invocation.requests.Run([&](NetChannel& channel, NetChannelListener* listener) {
        channel.IsDirectory(Remote(path), directory, listener, true);
    });
    return directory;
}

}  // namespace wirnaftp
