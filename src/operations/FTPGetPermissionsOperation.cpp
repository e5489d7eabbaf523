#include "operations/FTPGetPermissionsOperation.h"

#include <map>
#include <string>

#include "WirnaFTP/DirEntry.h"
#include "session/FTPNetChannelProcessor.h"

namespace KavriWirna {

namespace {
constexpr int kPlainListing = 1;
constexpr int kKeyByName = 1;
}  // namespace

FTPGetPermissionsOperation::FTPGetPermissionsOperation(FTPNetChannelProcessor& owner, const Kavri::URI& location,
                                                       int* bits, NetChannelListener* caller)
    : FTPOperation(owner, location, caller, Target::Commands), mode(bits) {
    *mode = 0;
}

void FTPGetPermissionsOperation::Execute() {
    // The bits of a file or directory (or of the link that names one) as the parent's listing shows them.
    DirEntry facts;
    MachineListingParser::Facts given;
    if (!ApplyRootRule(RootOperation::GetPermissions) && QueryFacts(facts, given) && given.mode && given.type &&
        (facts.type == DirEntry::File || facts.type == DirEntry::Directory)) {
        *mode = facts.permissions;
        return;
    }
    // A directory named with its "/" is left by "..", anything else by ".": either way to the parent. Only
    // a location ending in "/" needs to know whether it is a directory before the listing.
    bool isDirectory = false;
    const auto askIsDirectory = [&] { session.IsDirectory(operationUri, isDirectory, listener, false); };
    if (operationUri.IsDirectory()) askIsDirectory();
    const std::string name = operationUri.GetLastPathComponent();
    Kavri::URI parent = operationUri;
    parent.ChDir(isDirectory ? ".." : ".", false);
    if (!parent.IsAbsolute() && parent.GetPath().empty()) parent.SetPath(".");

    std::map<std::string, DirEntry> entries;
    try {
        session.ListEntries(parent, &entries, kPlainListing, kKeyByName, listener, false);
    } catch (const WirnaException&) {
        // The refusal of the location itself (a missing or closed path) comes first, as the query says it.
        if (!operationUri.IsDirectory()) askIsDirectory();
        throw;
    }
    const auto entry = entries.find(name);
    if (entry == entries.end()) throw WirnaException(Error::NotFound);
    *mode = entry->second.permissions;
}

}  // namespace KavriWirna
