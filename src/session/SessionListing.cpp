// Directory listings: the channel's GetDirListing and the internal ListEntries, both one FTPListOperation.
#include "listing/FTPListOperation.h"
#include "session/FTPNetChannelProcessor.h"

namespace KavriWirna {

void FTPNetChannelProcessor::GetDirListing(const Kavri::URI& directory, std::vector<DirEntry>& entries,
                                           int listingMode, NetChannelListener* listener, bool) {
    FTPListOperation(*this, directory, &entries, listingMode, listener).Execute();
}

void FTPNetChannelProcessor::ListEntries(const Kavri::URI& directory, std::map<std::string, DirEntry>* entryMap,
                                         int listingMode, int keyByName, NetChannelListener* listener, bool) {
    FTPListOperation(*this, directory, entryMap, listingMode, keyByName, listener).Execute();
}

}  // namespace KavriWirna
