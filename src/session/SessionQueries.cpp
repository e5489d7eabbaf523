// Existence, type and permission queries. The FTP operations for these are not built yet: they fail and never pretend to succeed.
#include "FTPNetChannelProcessor.h"

namespace KavriWirna {

void FTPNetChannelProcessor::FileNameExists(const Kavri::URI&, bool& exists, NetChannelListener*, bool) {
    exists = false;
    throw WirnaException(Error::NotSupported);
}

void FTPNetChannelProcessor::IsDirectory(const Kavri::URI&, bool&, NetChannelListener*, bool) {
    throw WirnaException(Error::NotSupported);
}

void FTPNetChannelProcessor::GetPermissions(const Kavri::URI&, int& mode, NetChannelListener*, bool) {
    mode = 0;
    throw WirnaException(Error::NotSupported);
}

void FTPNetChannelProcessor::CopyPermissions(const Kavri::URI&, const Kavri::URI&, NetChannelListener*, bool) {
    throw WirnaException(Error::NotSupported);
}

}  // namespace KavriWirna
