// Retrieves the listing of one remote directory and delivers its entries, line by line as the text arrives,
// into the caller's sequence or map; then types the symbolic links it delivered. Worker thread only.
// The text is read as the server sent it, from libcurl's trace of received data: libcurl lists in ASCII
// mode, as servers expect, and in the data it writes turns CR LF and a lone CR alike into LF.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "listing/FTPDirEntryParser.h"
#include "listing/ListingLineSplitter.h"
#include "listing/MachineListingParser.h"
#include "listing/PendingEntries.h"
#include "operations/FTPOperation.h"
#include "session/CallbackHandlers.h"

namespace KavriWirna {

class FTPListOperation : public FTPOperation, public WriteCallbackHandler, public DebugCallbackHandler {
public:
    // Listing modes: 0 names only (NLST), 1 the plain listing (LIST), 2 "LIST -al". Any other value asks
    // for the plain listing but reads each line as a bare name, as mode 0 does. Modes 1 and 2 send MLSD
    // instead where the session uses machine listings: its times are UTC (no listing offset), and mode 1
    // leaves out the names starting with "." that LIST hides.
    enum Mode : int { NamesOnly = 0, Plain = 1, All = 2 };

    // For GetDirListing: entries are appended to `*entries` (not null, not owned), each named by its bare
    // name; in modes 1 and 2 the links among them get their linkTargetType.
    FTPListOperation(FTPNetChannelProcessor& session, const Kavri::URI& location, std::vector<DirEntry>* entries,
                     int listingMode, NetChannelListener* listener);
    // For ListEntries: entries go into `*entryMap` (not null, not owned), keyed and named by their bare name
    // when `keyByName` is 1, otherwise by their full path (the listed directory's path, then the name, with
    // "/" after a directory). A key already present keeps its entry. Links are not typed.
    FTPListOperation(FTPNetChannelProcessor& session, Kavri::URI location, std::map<std::string, DirEntry>* entryMap,
                     int listingMode, int keyByName, NetChannelListener* listener);

    // The most entries one listing delivers: memory stays bounded however long a server goes on listing.
    static constexpr size_t kMaxEntries = 1000000;

    // Errors: 5 when the data connection failed ("ABOR" sent); 21 when the location is not a directory;
    // 14 when nothing exists there or the server answers 501; 7 for a line longer than the splitter takes
    // or more than kMaxEntries entries; otherwise the mapped libcurl result. Entries delivered before a
    // failure stay with the caller. A mode 0 listing that a directory refuses is empty. Entries whose
    // names are not a plain name of the directory are dropped and counted in one status line.
    void Execute() override;
    // The received data as the server sent it (CURLINFO_DATA_IN): cut into lines, each complete one
    // delivered, while this is the current operation.
    int OnDebug(CURL* handle, curl_infotype type, char* data, size_t size) override;
    // The same data as libcurl writes it, after its line-end conversion: not read; the transfer stops once
    // the text overran a bound or a line could not be delivered, and when more was written than the
    // trace showed (the text would otherwise go unread).
    size_t OnWrite(const char* data, size_t size, size_t count) override;

private:
    // Reads one line into an entry and delivers it, unless it is rejected, is "." or "..", holds a name
    // the server's character set cannot convert (the entry is skipped, the listing goes on), or a name
    // that is no plain name (dropped and counted).
    void OnLine(const std::string& line);
    bool ReadLine(const std::string& line, DirEntry& entry);
    // Into the caller's vector (by way of `pending`) or map, with `name` as the entry's path or key.
    void Deliver(DirEntry& entry, std::string name);
    // Appends the entries held in `pending` to the caller's vector: after the transfer, before any failure
    // is raised (so entries delivered before it stay with the caller), and after the unfinished last line.
    void TakePendingEntries();
    // The refusal rule's probe of a refused listing (libcurl results 9 and 19 with a refusal): 21 for what
    // is no directory.
    void RefuseNonDirectory();
    // One perform of the listing with `command` as the listing command ("" for libcurl's own).
    CURLcode PerformWith(const std::string& command);
    // MLSD; where the server does not understand it, the plain listing (PerformListing), and MLSD is not
    // asked again on this login.
    CURLcode PerformMachineListing();
    // The plain listing, in the first of the mode's forms that the server takes, starting from the one
    // this login's server took before; a change of form is said in the trace.
    CURLcode PerformListing();
    // Some servers' MLSD shows a link to a directory as that directory: an entry from `first` on whose
    // "unique" is the listed directory's or its parent's is such a link.
    void TypeLinksToListedDirectories(size_t first);
    // One "CWD" per symbolic link among the entries from `first` on, not typed yet: does it lead to a
    // directory?
    void ResolveLinks(size_t first);

    std::vector<DirEntry>* entries;
    std::map<std::string, DirEntry>* entryMap;
    int keyByName;
    int listingMode;
    FTPDirEntryParser parser;
    MachineListingParser machineParser;
    bool machine = false;          // the listing is MLSD's
    DirEntry lineEntry;            // each line's entry, read afresh by the parsers
    PendingEntries pending;        // the vector's entries until the transfer ends
    ListingLineSplitter splitter;  // holds the unfinished last line between chunks
    size_t delivered = 0;          // entries this listing delivered
    size_t droppedNames = 0;       // entries dropped for their names
    bool overrun = false;          // a line or the entry count went beyond its bound: the transfer stops
    std::string listedUnique;      // the "unique" of MLSD's "cdir" line, the listed directory
    std::string parentUnique;      // the "unique" of its "pdir" line, the parent
    bool halted = false;           // a line's delivery threw (a cancel): the transfer stops
    size_t tracedBytes = 0;        // received bytes that the trace showed
    size_t writtenBytes = 0;       // received bytes that libcurl wrote
};

}  // namespace KavriWirna
