#include "operations/FTPFileNameExistsOperation.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "WirnaFTP/DirEntry.h"
#include "operations/ReplyCodes.h"
#include "session/FTPNetChannelProcessor.h"
#include "session/ReplyLine.h"

namespace KavriWirna {

namespace {

constexpr int kPlainListing = 1;

bool Mentions(const char* data, size_t size, const char* text) {
    const char* end = data + size;
    return std::search(data, end, text, text + std::strlen(text)) != end;
}

}  // namespace

FTPFileNameExistsOperation::FTPFileNameExistsOperation(FTPNetChannelProcessor& owner, const Kavri::URI& location,
                                                       bool* answer, NetChannelListener* caller)
    : FTPOperation(owner, location, caller, Target::Item), exists(answer) {
    *exists = false;
}

void FTPFileNameExistsOperation::Execute() {
    if (ApplyRootRule(RootOperation::FileNameExists, exists)) return;
    // MLST's facts prove the item is there. Its 550 means "missing" where the parent may be entered, as
    // the parent's own facts say; the probes below sort every other refusal.
    DirEntry entry;
    MachineListingParser::Facts facts;
    int reply = 0;
    if (QueryFacts(entry, facts, &reply)) {
        *exists = true;
        return;
    }
    if (reply == Reply::ActionNotTaken && QueryFacts(absolutePath, entry, facts) && facts.type &&
        entry.type == DirEntry::Directory && facts.enterable)
        return;
    session.SendLiteral(CwdCommand(ResolvePath(operationUri)), reply);
    if (reply == Reply::FileActionDone) {
        *exists = true;
        return;
    }
    if (session.Settings().fastFileExists)
        ProbeByRenaming();
    else
        ProbeByListing();
}

void FTPFileNameExistsOperation::ProbeByRenaming() {
    // Some servers answer "RNFR" with 350 whatever the name and look only at "RNTO": the rename onto the
    // same name tells, and leaves the item as it was.
    Prepare();
    CURLcode rc;
    {
        HandlerRegistration<HeaderCallbackHandler> registration(session.HeaderHandlers(), this);
        rc = Perform({"RNFR " + itemName, "RNTO " + itemName});
    }
    if (rc == CURLE_REMOTE_ACCESS_DENIED) {
        try {
            RaiseNotFoundOrDenied();
        } catch (const WirnaException& failure) {
            // Nothing can be found in a parent that is missing or closed.
            if (failure.code == Error::NotFound || failure.code == Error::AccessDenied) return;
            throw;
        }
    }
    if (rc == CURLE_OK) {
        *exists = true;
        return;
    }
    if (rc != CURLE_QUOTE_ERROR) CheckResult(rc);
    if (missing) return;
    // Refused without saying the item is missing: a modification time proves it is there.
    int reply = 0;
    session.SendLiteral("MDTM " + ItemPath(), reply);
    *exists = reply == Reply::FileStatus;
    // "RNFR" was accepted and "RNTO" refused: only the listing can tell.
    if (!*exists && renameAccepted) ProbeByListing();
}

void FTPFileNameExistsOperation::ProbeByListing() {
    Kavri::URI parent;
    parent.SetPath(ResolvePath(operationUri));
    const std::string name = parent.RemoveLastPathComponent();
    std::vector<DirEntry> entries;
    try {
        session.GetDirListing(parent, entries, kPlainListing, listener, false);
    } catch (const WirnaException& failure) {
        if (failure.code == Error::NotFound) return;
        throw;
    }
    // Listed names are UTF-8, as `name` is.
    *exists = std::any_of(entries.begin(), entries.end(),
                          [&](const DirEntry& entry) { return entry.uri.GetLastPathComponent() == name; });
}

std::string FTPFileNameExistsOperation::ItemPath() const { return ToServerCharset(absolutePath) + itemName; }

size_t FTPFileNameExistsOperation::OnHeader(const char* data, size_t size, size_t count) {
    const size_t n = size * count;
    if (!data || n == 0) return n;
    const int code = LeadingInteger(data, n);
    if (code == Reply::PendingFurtherInformation) renameAccepted = true;
    if (code == Reply::ActionNotTaken && Mentions(data, n, "No such")) missing = true;
    return n;
}

}  // namespace KavriWirna
