// Existence, type and permission queries: FileNameExists, IsDirectory, GetPermissions, CopyPermissions.
#include "operations/FTPCopyPermissionsOperation.h"
#include "operations/FTPFileNameExistsOperation.h"
#include "operations/FTPGetPermissionsOperation.h"
#include "operations/FTPIsDirOperation.h"
#include "session/FTPNetChannelProcessor.h"

namespace KavriWirna {

void FTPNetChannelProcessor::FileNameExists(const Kavri::URI& location, bool& exists, NetChannelListener* listener,
                                            bool) {
    if (location.GetPath().empty()) {
        exists = false;
        throw WirnaException(Error::InvalidName);
    }
    FTPFileNameExistsOperation(*this, location, &exists, listener).Execute();
}

void FTPNetChannelProcessor::IsDirectory(const Kavri::URI& location, bool& isDirectory, NetChannelListener* listener,
                                         bool) {
    FTPIsDirOperation(*this, location, &isDirectory, listener).Execute();
}

void FTPNetChannelProcessor::GetPermissions(const Kavri::URI& location, int& mode, NetChannelListener* listener,
                                            bool) {
    FTPGetPermissionsOperation(*this, location, &mode, listener).Execute();
}

void FTPNetChannelProcessor::CopyPermissions(const Kavri::URI& from, const Kavri::URI& to,
                                             NetChannelListener* listener, bool) {
    FTPCopyPermissionsOperation(*this, from, to, listener).Execute();
}

}  // namespace KavriWirna
