// Size, modification time and rename. The FTP operations for these are not built yet: they fail and never pretend to succeed.
#include "FTPNetChannelProcessor.h"

namespace KavriWirna {

void FTPNetChannelProcessor::GetFileSize(const Kavri::URI&, long long& size, NetChannelListener*, bool) {
    size = 0;
    throw WirnaException(Error::NotSupported);
}

void FTPNetChannelProcessor::GetTimeStamp(const Kavri::URI&, Kavri::TimeStamp&, Kavri::TimeStamp&, Kavri::TimeStamp&,
                                          NetChannelListener*, bool) {
    throw WirnaException(Error::NotSupported);
}

void FTPNetChannelProcessor::Rename(const Kavri::URI&, const Kavri::URI&, NetChannelListener*, bool) {
    throw WirnaException(Error::NotSupported);
}

}  // namespace KavriWirna
