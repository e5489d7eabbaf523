// File transfers: downloads into the host's streams and uploads from them. The FTP operations for these are not built yet: they fail and never pretend to succeed.
#include "FTPNetChannelProcessor.h"

namespace KavriWirna {

void FTPNetChannelProcessor::GetData(const Kavri::URI&, std::ostream&, NetChannelListener*, bool) {
    throw WirnaException(Error::NotSupported);
}

void FTPNetChannelProcessor::PutData(std::istream&, const Kavri::URI&, bool, NetChannelListener*, bool) {
    throw WirnaException(Error::NotSupported);
}

}  // namespace KavriWirna
