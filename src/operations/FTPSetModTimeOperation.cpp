#include "operations/FTPSetModTimeOperation.h"

#include "session/FTPNetChannelProcessor.h"

namespace KavriWirna {

FTPSetModTimeOperation::FTPSetModTimeOperation(FTPNetChannelProcessor& owner, const Kavri::URI& file,
                                               const std::string& time, NetChannelListener* caller)
    : FTPOperation(owner, file, caller, Target::Item), command("MFMT " + time + " " + itemName) {}

void FTPSetModTimeOperation::Execute() {
    if (!session.ServerOffers("MFMT")) return;
    outcome = Outcome::Set;
    RunCommands({command});
}

bool FTPSetModTimeOperation::OnRefused(int) {
    outcome = Outcome::Refused;
    return true;
}

}  // namespace KavriWirna
