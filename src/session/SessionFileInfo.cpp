// Size, modification time and rename: the session's dispatch to their FTP operations.
#include "operations/FTPModTimeOperation.h"
#include "operations/FTPRenameOperation.h"
#include "operations/FTPSizeOperation.h"
#include "session/FTPNetChannelProcessor.h"

namespace KavriWirna {

void FTPNetChannelProcessor::GetFileSize(const Kavri::URI& file, long long& size, NetChannelListener* listener,
                                         bool) {
    size = 0;
    long long measured = 0;
    FTPSizeOperation(*this, file, &measured, listener).Execute();
    size = measured;
}

void FTPNetChannelProcessor::GetTimeStamp(const Kavri::URI& location, Kavri::TimeStamp& first,
                                          Kavri::TimeStamp& modified, Kavri::TimeStamp& third,
                                          NetChannelListener* listener, bool) {
    first = modified = third = Kavri::TimeStamp(0);
    long long ticks = 0;
    FTPModTimeOperation(*this, location, &ticks, listener).Execute();
    modified = Kavri::TimeStamp(ticks);
}

void FTPNetChannelProcessor::Rename(const Kavri::URI& from, const Kavri::URI& to, NetChannelListener* listener,
                                    bool) {
    FTPRenameOperation(*this, from, to, listener).Execute();
}

}  // namespace KavriWirna
