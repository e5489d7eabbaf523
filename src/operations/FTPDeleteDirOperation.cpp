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
}

void FTPDeleteDirOperation::Execute() { RunCommands({command}); }

bool FTPDeleteDirOperation::OnRefused(int /*replyCode*/) {
    std::vector<DirEntry> entries;
    try {
        session.GetDirListing(operationUri, entries, kPlainListing, listener, false);
    } catch (const WirnaException& failure) {
        // A missing directory is not found; a cancel stays a cancel; anything else that cannot be listed
        // is refused.
        if (failure.code == Error::NotFound || failure.code == Error::Cancelled) throw;
        throw WirnaException(Error::AccessDenied);
    }
    // The listing never holds "." and "..": any entry is content.
    throw WirnaException(entries.empty() ? Error::AccessDenied : Error::DirectoryNotEmpty);
}

}  // namespace KavriWirna
