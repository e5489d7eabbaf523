/*
 * Sends one "MFMT" command that names the file by its last component, inside its parent directory.
 */
#include "operations/FTPSetModTimeOperation.h"

#include "session/FTPNetChannelProcessor.h"

namespace KavriWirna {

FTPSetModTimeOperation::FTPSetModTimeOperation(FTPNetChannelProcessor& owner, const Kavri::URI& file,
                                               const std::string& time, NetChannelListener* caller)
    : FTPOperation(owner, file, caller, Target::Item), command("MFMT " + time + " " + itemName) {
    FollowRefusalRule(RefusalOperation::SetModTime);
}

void FTPSetModTimeOperation::Execute() {
    // Where "MFMT" is not offered, the operation ends without an error and outcome keeps the value
    // it had.
    if (!session.ServerOffers("MFMT")) return;
    outcome = RunCommands({command}) ? Outcome::Set : Outcome::Refused;
}

}  // namespace KavriWirna
