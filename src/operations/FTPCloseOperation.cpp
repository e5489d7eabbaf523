/*
 * Ends the session's connection, if it has one, and then resets its properties.
 */
#include "operations/FTPCloseOperation.h"

#include "session/FTPNetChannelProcessor.h"

namespace KavriWirna {

FTPCloseOperation::FTPCloseOperation(FTPNetChannelProcessor& owner, NetChannelListener* caller)
    : FTPOperation(owner, caller) {}

void FTPCloseOperation::Execute() {
    // An unconnected session keeps its properties.
    if (!session.HasConnection()) return;
    Prepare();
    QuitAndRelease();
    session.ResetProperties();
}

}  // namespace KavriWirna
