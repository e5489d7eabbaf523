// Directory and file commands: ChDir, MkDir, ChMod, RemoveFile, RemoveDir.
#include "operations/FTPChDirOperation.h"
#include "operations/FTPChModOperation.h"
#include "operations/FTPDeleteDirOperation.h"
#include "operations/FTPDeleteFileOperation.h"
#include "operations/FTPMkDirOperation.h"
#include "session/FTPNetChannelProcessor.h"

namespace KavriWirna {

void FTPNetChannelProcessor::ChDir(const Kavri::URI& directory, NetChannelListener* listener, bool) {
    FTPChDirOperation(*this, directory, listener).Execute();
}

void FTPNetChannelProcessor::MkDir(const Kavri::URI& directory, NetChannelListener* listener, bool) {
    if (directory.GetPath().empty()) throw WirnaException(Error::InvalidName);
    FTPMkDirOperation(*this, directory, listener).Execute();
}

void FTPNetChannelProcessor::ChMod(const Kavri::URI& location, int mode, NetChannelListener* listener, bool) {
    FTPChModOperation(*this, location, mode, listener).Execute();
}

void FTPNetChannelProcessor::RemoveFile(const Kavri::URI& file, NetChannelListener* listener, bool) {
    FTPDeleteFileOperation(*this, file, listener).Execute();
}

void FTPNetChannelProcessor::RemoveDir(const Kavri::URI& directory, NetChannelListener* listener, bool) {
    FTPDeleteDirOperation(*this, directory, listener).Execute();
}

}  // namespace KavriWirna
