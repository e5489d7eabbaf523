// The channel interface a host uses to reach an FTP server, its listener, and the entry point.
// A channel may be called from any thread; its requests run one at a time on the channel's own worker thread.
#pragma once

#include <iosfwd>
#include <string>
#include <utility>
#include <vector>

#include "Brellix/TimeStamp.h"
#include "Brellix/URI.h"
#include "DirEntry.h"
#include "WirnaException.h"

namespace KavriWirna {

struct NetChannel;

// Events a listener receives, always on the channel's worker thread with the channel's lock held.
enum ChannelEvent : int {
    RequestStarted = 0,    // the worker took the request and is about to run it
    RequestSucceeded = 1,  // the request finished without failure
    RequestFailed = 2,     // the request failed or was cancelled; ThrowLastError throws the failure
    ProgressChanged = 3,   // new figures are readable through GetProgress
    StatusChanged = 4,     // a new status line is readable through GetStatusText
};

// The host's receiver of request events. Inside OnChannelEvent the host may call Cancel, ThrowLastError,
// GetCurrentLocation, GetProtocolName, DescribeRequest, GetProgress and GetStatusText, and may post
// background requests (accepted only from the final event of a background request); a blocking request
// posted from inside fails with code 11 or 12. Exceptions thrown by OnChannelEvent are swallowed.
struct NetChannelListener {
    virtual ~NetChannelListener() = default;
    virtual void OnChannelEvent(NetChannel* channel, int event) = 0;
};

typedef std::vector<std::pair<std::string, std::string> > PropertyList;

// Every request operation ends with `listener` (may be null; told of this request's events) and
// `background` (false: block until the request has run and rethrow its failure as WirnaException;
// true: return once the request is queued, the outcome arrives as RequestSucceeded or RequestFailed).
// Output arguments and streams of a background request must stay alive until its final event.
// Any request may fail with 9, 10, 11 or 12 before it is queued (see Error::Code); a cancelled request
// fails with 2. A location's path is resolved against the current directory: a bare path is relative to it
// unless it starts with "/"; a full URI on the connected server has its path taken relative to it even then.
// A name may hold any character but CR, LF and NUL, except where libcurl takes the path in a URL, which
// it refuses with a control character (below 0x20): the file of a transfer, a listed directory, the new
// current directory, and the directory a command on an item runs in. Such a call fails with 23 before
// anything is sent, and the connection stays; a name in a command of its own (SIZE, MDTM, DELE, RNFR,
// RNTO, MKD, RMD, CWD) goes out as it is. The user name and password go in every URL: OpenConnection
// refuses a control character in them with 23.
struct NetChannel {
    // Deleting a channel returns at once: the running request is cancelled, and the worker ends after
    // it, sending QUIT on a live connection. The host may exit right after: the process's exit first waits
    // for such workers to end (10 s at most; never for the worker of a channel still alive).
    // The host may unload the library right after too: it marks itself never-unloaded, so a worker that is
    // still ending runs no unmapped code.
    virtual ~NetChannel() = default;

    // Asks the running request to stop; it then fails with code 2. Returns at once when none runs;
    // waits only for a queued request to start.
    virtual void Cancel() = 0;
    // Throws a copy of the last request's failure if the last request failed; otherwise returns.
    virtual void ThrowLastError() = 0;
    // The current directory as URI text, without user name and password; "" before the first connect.
    virtual void GetCurrentLocation(std::string& text) = 0;
    // "FTP".
    virtual void GetProtocolName(std::string& name) = 0;
    // The current request's name and locations (passwords removed), or "No Operation", "n/a", "n/a".
    virtual void DescribeRequest(std::string& operation, std::string& source, std::string& target) = 0;
    // Bytes done and the expected total (-1.0 while unknown) of the current or last request.
    virtual void GetProgress(double& done, double& total) = 0;
    // The last line of the FTP dialogue: " < " for a received line, " > " for a sent one.
    virtual void GetStatusText(std::string& text) = 0;

    // Connects and logs in, then enters the location's path. Scheme "ftp", or "ftps" for TLS from the first
    // byte (port 990 unless given); later calls' locations carry the same scheme or none. TLS on "ftp" is
    // the "FTPS" property's. 4 connection refused or a TLS failure (protocolErrorText says what), 3 host
    // unknown, 5 timed out, 6 login refused, 12 any other scheme or a TLS property whose last value was
    // rejected (before anything is sent), 14/16 start directory missing/refused.
    virtual void OpenConnection(const Kavri::URI& server, NetChannelListener* listener, bool background) = 0;
    // Sends QUIT and closes; the properties return to their defaults, the TLS ones excepted (SetProperties).
    // Does nothing when not connected.
    virtual void CloseConnection(NetChannelListener* listener, bool background) = 0;
    // Downloads `file` into `sink`. 14 missing, 16 refused, 18 sink failed, 19 transfer broken, 22 a directory,
    // 7 (nothing written) when the server's answer to the size query is no valid size. On a failure the sink
    // keeps what arrived. With "Resume" "on" the download continues at the sink's position (tellp), and
    // the progress figures count the whole file. Nothing is written, and the position stays, when: the sink
    // cannot tell its position (18), "XfrTyp" is ASCII at a position past 0 (24), the server refuses "REST"
    // (24), or the position lies past the end of the file (12); at its end nothing is retrieved.
    virtual void GetData(const Kavri::URI& file, std::ostream& sink, NetChannelListener* listener,
                         bool background) = 0;
    // Uploads `source` from its current position to `file`. `option` must be false (true: 24).
    // 14 directory missing, 16 refused, 17 no space, 18 stream failed, 22 a directory. With "Resume" "on" and
    // the source past its start, the bytes are added to the end of the server's file ("APPE"), which must
    // hold as many bytes as lie before the source's position (asked with "SIZE"): 12 when it holds another
    // count, the size query's code when it fails (14 no such file), 18 and 24 as for GetData, nothing
    // uploaded then; nothing is sent when nothing is left. After the APPE "SIZE" is asked again: 19 when the
    // server's file is not the whole source (another writer grew it meanwhile).
    //
    // Resuming: after a broken transfer, set "Resume" "on" and call again with the partial file's stream
    // at the byte to go on from. A download: the local file opened at its end without truncation, e.g.
    // std::ofstream(path, std::ios::binary | std::ios::app). An upload: GetFileSize of the remote file, and
    // the source seeked to that size.
    virtual void PutData(std::istream& source, const Kavri::URI& file, bool option, NetChannelListener* listener,
                         bool background) = 0;
    // Whether anything exists at `location`. 23 for an empty path.
    virtual void FileNameExists(const Kavri::URI& location, bool& exists, NetChannelListener* listener,
                                bool background) = 0;
    // Whether `location` is a directory. 14 when nothing exists there.
    virtual void IsDirectory(const Kavri::URI& location, bool& isDirectory, NetChannelListener* listener,
                             bool background) = 0;
    // Size in bytes; 0 on failure. 14 missing, 16 refused, 22 a directory, 7 a reply that is no valid size.
    virtual void GetFileSize(const Kavri::URI& file, long long& size, NetChannelListener* listener,
                             bool background) = 0;
    // Fills `modified` (UTC); `first` and `third` are always TimeStamp(0). 14 missing, 16 refused, 7 a reply
    // that is no valid date and time.
    virtual void GetTimeStamp(const Kavri::URI& location, Kavri::TimeStamp& first, Kavri::TimeStamp& modified,
                              Kavri::TimeStamp& third, NetChannelListener* listener, bool background) = 0;
    // Renames `from` to `to`. 13 target exists, 14 source missing, 16 refused.
    virtual void Rename(const Kavri::URI& from, const Kavri::URI& to, NetChannelListener* listener,
                        bool background) = 0;
    // Not supported by FTP: always 24.
    virtual void RemoteCopy(const Kavri::URI& from, const Kavri::URI& to, NetChannelListener* listener,
                            bool background) = 0;
    // A location holding only the path of the current directory. Sends nothing.
    virtual void GetCWD(Kavri::URI& directory, NetChannelListener* listener, bool background) = 0;
    // Moves the current directory to the one the server reports after entering `directory`. 14 missing.
    virtual void ChDir(const Kavri::URI& directory, NetChannelListener* listener, bool background) = 0;
    // Creates a directory. 13 exists, 16 refused, 23 invalid name.
    virtual void MkDir(const Kavri::URI& directory, NetChannelListener* listener, bool background) = 0;
    // Sets Unix permission bits (SITE CHMOD). 12 mode above 0777, 14 missing, 16 refused, 24 unsupported.
    virtual void ChMod(const Kavri::URI& location, int mode, NetChannelListener* listener, bool background) = 0;
    // Applies the permission bits of `from` to `to`. 0 when `from` shows no bits, 14 missing.
    virtual void CopyPermissions(const Kavri::URI& from, const Kavri::URI& to, NetChannelListener* listener,
                                 bool background) = 0;
    // Appends the entries of `directory` ("." and ".." never) to `entries`. `listingMode` 0 names only,
    // 1 the plain listing, 2 "LIST -al". 14 missing, 21 not a directory, 7 for a listing line over 64 KiB or
    // more than 1,000,000 entries (those delivered before stay). A line ends at LF (with a CR before it);
    // any other CR is part of the line. Each name is one plain component: an entry whose name holds "/",
    // CR, LF or NUL is dropped, and one status line counts the dropped ones; the "/" that "ls -F" puts
    // after a directory is stripped. A size or time that is no valid number or
    // date is left out (0).
    virtual void GetDirListing(const Kavri::URI& directory, std::vector<DirEntry>& entries, int listingMode,
                               NetChannelListener* listener, bool background) = 0;
    // Removes a file. 14 missing, 16 refused, 22 the root.
    virtual void RemoveFile(const Kavri::URI& file, NetChannelListener* listener, bool background) = 0;
    // Removes an empty directory. 14 missing, 16 refused, 20 not empty.
    virtual void RemoveDir(const Kavri::URI& directory, NetChannelListener* listener, bool background) = 0;
    // Applies (name, value) pairs in order, each up to its first NUL; 12 on a rejected value: the pairs before
    // it stay applied, the pairs after it are not looked at. A rejected text is listed as the property's value
    // (the field as the property's reading left it), except for the TLS properties "FTPS", "TLSVerify" and
    // "TLSCAFile": a rejected one keeps the last accepted value listed and in force, and OpenConnection fails
    // with 12 until an accepted value is set, so a mistyped security setting never connects in clear. Names are
    // compared exactly; any other name is listed as given and steers nothing. Settings made before
    // OpenConnection apply to the connect. Every CloseConnection puts the properties back to their defaults
    // and drops the host's own names, except the three TLS properties, which stay as the host set them, so a
    // reconnect keeps its protection. The first ten are listed from the start, the others once set:
    //   "CnTOut"    seconds to establish a connection; a text that reads as no number: 12. Default: "300".
    //   "OpTOut"    seconds for a whole operation, the steps it runs included; 0 none; read as "CnTOut".
    //               Default: "300".
    //   "IsPASV"    passive data connections; "false", "FALSE", "f", "F" or "0" active ones (with TLS passive
    //               all the same on libcurl 7.87 and later, said in the trace). Default: "true".
    //   "Port"      the active-mode address handed to libcurl, "-" libcurl chooses; a port outside 1-65535: 12.
    //               Default: "-".
    //   "XfrTyp"    "A" or "ASCII" ASCII transfers, anything else binary. Default: "I".
    //   "DirListUTC" measure the server clock at connect and shift LIST times to UTC; off as "IsPASV".
    //               Default: "true".
    //   "SrvTimeDiff" reported: the measured server clock difference beyond whole hours, in seconds; "nil"
    //               when not measured. Default: "nil".
    //   "PathnameCharacterSet" character set of path names on the server; a name iconv does not know is
    //               listed but not used. Default: "UTF-8".
    //   "FastFileExists" "yes": the existence test by a rename probe, else by a listing of the parent.
    //               Default: "yes".
    //   "RenameStyle" "style1": rename with a bare source name and a target relative to it, else full paths.
    //               Default: "style1".
    //   "StallTOut" seconds a transfer may move no byte or a reply take before the call fails with 5; 0 none;
    //               a text that reads as no number, or a negative one: 12. Default: "0".
    //   "MLSD"      "auto": where the server's FEAT lists MLST, listings of modes 1 and 2 use MLSD,
    //               FileNameExists, IsDirectory and the permission queries MLST, with the same entries and
    //               codes, times exact and in UTC, and the connect measures no clock; "off": LIST and the
    //               probes only, no FEAT; other values 12. Default: "auto".
    //   "FTPS"      "off", "explicit" (AUTH TLS required, protected data connections, no clear-text
    //               fallback) or "try" (TLS when offered, else clear: no protection against an active
    //               attacker); read at OpenConnection; other values 12. Default: "off".
    //   "TLSVerify" "true" (chain and host name verified) or "false" (any certificate: unsafe); other values
    //               12. Default: "true".
    //   "TLSCAFile" a readable PEM file of trusted CAs, "" the system's trust store; a path that cannot be
    //               read: 12. Default: "".
    //   "Resume"    "on": GetData and PutData start at their stream's position in the remote file too (see
    //               PutData); "off": a transfer covers the whole file; other values 12. Default: "off".
    //   "PutModTime" a UTC time YYYYMMDDHHMMSS (a real second, 1970 on; else 12, no time kept) that the next
    //               PutData gives its file with MFMT after its STOR or APPE succeeded, where FEAT lists MFMT (FEAT
    //               is sent for it whatever "MLSD" says). Serves that one upload, then is listed "".
    //               Default: "".
    //   "PutModTimeResult" reported: "set", "not offered" (FEAT lists no MFMT) or "refused" for the last
    //               upload given a time; the upload succeeded either way, and the latter two give a status
    //               line. "" while it runs or when it failed. Default: "".
    virtual void SetProperties(const PropertyList& properties, NetChannelListener* listener, bool background) = 0;
    // Replaces `properties` with every (name, value) pair, sorted by name.
    virtual void GetProperties(PropertyList& properties, NetChannelListener* listener, bool background) = 0;
};

}  // namespace KavriWirna

// The library's one export: a new, unconnected channel with default properties, or null when it cannot
// be allocated. Throws KavriWirna::WirnaException code 0 when its worker thread cannot be started, and
// code 1 (libcurl out of memory) or 0 when libcurl's process-wide initialisation, done by the first
// channel, fails; a later call tries that again.
// The caller owns the channel and deletes it. Deleting returns at once and cancels a running request; a
// background request still delivers its final event (RequestFailed, code 2) afterwards, on the worker
// thread, passing the pointer to the deleted channel: such a listener must outlive that event and must not
// call the channel it is given then. A host that waits for the final event before deleting is never affected.
extern "C" __attribute__((visibility("default"))) KavriWirna::NetChannel* createNetChannel();
