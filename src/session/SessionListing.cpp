// Directory listings: the channel's GetDirListing and the internal ListEntries. The FTP operations for these are not built yet: they fail and never pretend to succeed.
#include "FTPNetChannelProcessor.h"

namespace KavriWirna {

void FTPNetChannelProcessor::GetDirListing(const Kavri::URI&, std::vector<DirEntry>&, int, NetChannelListener*,
                                           bool) {
    throw WirnaException(Error::NotSupported);
}

void FTPNetChannelProcessor::ListEntries(const Kavri::URI&, std::map<std::string, DirEntry>*, int, int,
                                         NetChannelListener*, bool) {
    throw WirnaException(Error::NotSupported);
}

}  // namespace KavriWirna
