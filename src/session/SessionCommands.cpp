// Directory and file commands: ChDir, MkDir, ChMod, RemoveFile, RemoveDir. The FTP operations for these are not built yet: they fail and never pretend to succeed.
#include "FTPNetChannelProcessor.h"

namespace KavriWirna {

void FTPNetChannelProcessor::ChDir(const Kavri::URI&, NetChannelListener*, bool) {
    throw WirnaException(Error::NotSupported);
}

void FTPNetChannelProcessor::MkDir(const Kavri::URI&, NetChannelListener*, bool) {
    throw WirnaException(Error::NotSupported);
}

void FTPNetChannelProcessor::ChMod(const Kavri::URI&, int, NetChannelListener*, bool) {
    throw WirnaException(Error::NotSupported);
}

void FTPNetChannelProcessor::RemoveFile(const Kavri::URI&, NetChannelListener*, bool) {
    throw WirnaException(Error::NotSupported);
}

void FTPNetChannelProcessor::RemoveDir(const Kavri::URI&, NetChannelListener*, bool) {
    throw WirnaException(Error::NotSupported);
}

}  // namespace KavriWirna
