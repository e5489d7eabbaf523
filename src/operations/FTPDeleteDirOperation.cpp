#include "operations/FTPDeleteDirOperation.h"

#include <vector>

#include "WirnaFTP/DirEntry.h"
#include "session/FTPNetChannelProcessor.h"

namespace KavriWirna {

namespace {
constexpr int kPlainListing = 1;
}  // namespace

FTPDeleteDirOperation::FTPDeleteDirOperation(FTPNetChannelProcessor& owner, const Kavri::URI& directory,
                                             NetChannelListener* caller)
    : FTPOperation(owner, directory, caller, Target::Item), command("RMD " + itemName) {
    ApplyRootRule(RootOperation::DeleteDir);
    FollowRefusalRule(RefusalOperation::DeleteDir, [this] { ProbeEntries(); });
}

void FTPDeleteDirOperation::Execute() { RunCommands({command}); }

void FTPDeleteDirOperation::ProbeEntries() {
    std::vector<DirEntry> entries;
    try {
        session.GetDirListing(operationUri, entries, kPlainListing, listener, false);
    } catch (const WirnaException& failure) {
        // A missing directory is not found; a cancel stays a cancel; anything else that cannot be listed
        // is refused, by the rule.
        if (failure.code == Error::NotFound || failure.code == Error::Cancelled) throw;
        return;
    }
    // The listing never holds "." and "..": any entry is content.
    if (!entries.empty()) throw WirnaException(Error::DirectoryNotEmpty);
}

}  // namespace KavriWirna
