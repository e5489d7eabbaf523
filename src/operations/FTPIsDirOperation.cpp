#include "operations/FTPIsDirOperation.h"

#include "operations/ReplyCodes.h"
#include "session/FTPNetChannelProcessor.h"

namespace KavriWirna {

FTPIsDirOperation::FTPIsDirOperation(FTPNetChannelProcessor& owner, const Kavri::URI& location, bool* answer,
                                     NetChannelListener* caller)
    : FTPOperation(owner, location, caller, Target::Commands), isDirectory(answer) {}

void FTPIsDirOperation::Execute() {
    if (ApplyRootRule(RootOperation::IsDir, isDirectory)) return;
    // A directory counts as one where it can be entered, as the probe below finds: "perm" with "e" says
    // so. Without it (no "perm", a closed directory, or a link, whose "perm" may be the link's own) the
    // probe decides; a link's type may be its own too, so only a file or a directory is taken.
    DirEntry entry;
    MachineListingParser::Facts facts;
    const bool answered = QueryFacts(entry, facts);  // something is there
    const bool known = answered && facts.type && (entry.type == DirEntry::File || entry.type == DirEntry::Directory);
    if (known && (entry.type == DirEntry::File || facts.enterable)) {
        *isDirectory = entry.type == DirEntry::Directory;
        return;
    }
    std::string path = absolutePath;
    if (path.back() == '/') path.pop_back();
    int reply = 0;
    session.SendLiteral(CwdCommand(path), reply);
    if (reply == Reply::FileActionDone) {
        *isDirectory = true;
        return;
    }
    if (!answered && !Exists(operationUri)) throw WirnaException(Error::NotFound);
    *isDirectory = false;
}

}  // namespace KavriWirna
