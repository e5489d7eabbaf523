// The base of every FTP command or transfer: resolves the caller's location into a server path and a
// libcurl URL, announces itself as the session's current operation while it exists, holds what its
// performs ask of the handle (OperationOptions), and settles libcurl's results by the result table
// (CurlResults.h) and the operation's refusal rule (RefusalRules.h). Worker thread only.
#pragma once

#include <functional>
#include <initializer_list>
#include <ios>
#include <optional>
#include <string>

#include <curl/curl.h>

#include "WirnaFTP/Brellix/URI.h"
#include "WirnaFTP/NetChannel.h"
#include "listing/MachineListingParser.h"
#include "operations/CurlResults.h"
#include "operations/CurlSList.h"
#include "operations/RefusalRules.h"
#include "operations/RootRules.h"
#include "session/OperationOptions.h"

namespace KavriWirna {

class FTPNetChannelProcessor;

// What an operation addresses, fixed per class: it decides absolutePath, itemName and options.url.
enum class Target {
    Location,    // the location as given (a file, or whatever it names)
    Directory,   // the location as a directory: "/" appended to its path where missing
    Item,        // the location's last component, named in `itemName`, in its parent directory
    ServerRoot,  // the server's root, where libcurl enters no directory (raw commands, the connect)
    Commands,    // the location as given, named only in the commands the operation sends: libcurl's address
                 // is the server's root, so a name that no URL may carry (a control character) is accepted
};

class FTPOperation {
public:
    // The first form: an operation on `location`, addressed as `target` says.
    // Throws 12 for another server's location and 23 for a CR, LF or NUL in any part of it, or in the
    // bytes its path becomes on the wire, and for a control character in the bytes of the URL's path, user
    // name or password (which libcurl refuses); on a throw nothing was announced to the session.
    FTPOperation(FTPNetChannelProcessor& session, const Kavri::URI& location, NetChannelListener* listener,
                 Target target);
    // The second form: an operation on the session's current directory.
    FTPOperation(FTPNetChannelProcessor& session, NetChannelListener* listener);
    virtual ~FTPOperation();
    FTPOperation(const FTPOperation&) = delete;
    FTPOperation& operator=(const FTPOperation&) = delete;

    // Runs the operation once; every failure is a thrown WirnaException.
    virtual void Execute() = 0;

    NetChannelListener* Listener() const { return listener; }
    // The byte count of the running upload for the progress figures, 0 when unknown or no upload.
    virtual double UploadTotal() const { return 0; }
    // The download total for the progress figures, from libcurl's `reported` one (0 when unknown).
    virtual double DownloadTotal(double reported) const { return reported; }
    // The bytes of the file that lie before the transfer's first one, where a transfer resumes ("Resume"):
    // counted in the bytes done, so that the figures show the whole file.
    double ResumedBytes() const { return static_cast<double>(resumedAt); }

protected:
    // Applies the properties and the time left (ApplySessionOptions). 10 without a connection, 5 when the
    // outermost operation's time has run out (nothing is sent then).
    void Prepare();
    // The one course of a libcurl result, as the result table (CurlResults.h) says for `phase`: true for
    // CURLE_OK; false where the operation's refusal rule lets it go on; otherwise it throws: 2 while a
    // cancel is pending (a dropped connection released first), the code of `decisiveReply` after that
    // reply, then the cell's course, with the refusal rule for the courses Refusal and Rule.
    bool Settle(Phase phase, CURLcode rc);
    // Refusals are sorted by `operation`'s rows of the refusal table (RefusalRules.h); `probe`, for the
    // rows of course Probe, is the operation's own probe: it throws the code it finds and returns where
    // it finds none. Without this call a refusal fails with the result table's code.
    void FollowRefusalRule(RefusalOperation operation, std::function<void()> probe = nullptr);
    // Returns for CURLE_OK; otherwise throws the command phase's code (2 while a cancel is pending), with
    // protocolErrorCode and replyCode set: for a result an operation has sorted itself.
    void CheckResult(CURLcode rc) const;
    // The location's absolute path on the server, UTF-8, resolved against the current directory; a path
    // that names a directory ("/", ".", "sub/..") ends in "/". Throws 23 when any part of the location,
    // as given, holds CR, LF or NUL.
    std::string ResolvePath(const Kavri::URI& location) const;
    // The byte a transfer starts at, recorded for the progress figures: 0 unless "Resume" is on, else
    // `position`, the stream's (-1: the stream cannot tell, 18). 24 for a position past 0 in ASCII mode,
    // where the server counts offsets in bytes the transfer converts. Nothing is sent.
    curl_off_t ResumeOffset(std::streamoff position);
    // Throws 12 when `location` names another server than the connection's.
    void RefuseForeignLocation(const Kavri::URI& location) const;
    // Always throws: 16 when `absolutePath` exists, 14 when it does not.
    [[noreturn]] void RaiseNotFoundOrDenied();
    // The same for `location`: a refusal sorted by whether anything exists there.
    [[noreturn]] void RaiseNotFoundOrDenied(const Kavri::URI& location);
    // Whether anything exists at `location`, by the session's existence query; its failures propagate.
    bool Exists(const Kavri::URI& location);
    // What one "MLST" says of the location, where the session uses machine listings: true with the
    // type, size, time and permission bits that `facts` marks as given in `entry`; false for any answer
    // but one fact line of the path asked (a refusal, which may mean "missing" or "parent closed", is for
    // the caller's own sorting; facts of another path go the way of a refusal). Throws 23 as ToServerCharset, 5 when no reply came in the time left. A non-null
    // `replyCode` receives the reply's code (0 when nothing was sent).
    bool QueryFacts(DirEntry& entry, MachineListingParser::Facts& facts, int* replyCode = nullptr);
    // The same for the absolute path `path` (UTF-8).
    bool QueryFacts(std::string path, DirEntry& entry, MachineListingParser::Facts& facts, int* replyCode = nullptr);
    // True when `text` contains one of "<>*&?".
    static bool HasInvalidNameChars(const std::string& text);
    // Throws 23 when `text` holds a CR, LF or NUL byte, which would put another command on the wire.
    static void RefuseLineBreaks(const std::string& text);
    // `text` (UTF-8, a name or a path) in the server's character set: the bytes of every name in a command.
    // Each "/"-separated component is converted on its own, so "/" stays "/". 23 when that character set
    // cannot hold it, or when the result holds CR, LF or NUL.
    std::string ToServerCharset(const std::string& text) const;
    // True when `bytes`, as they go out, can be given to libcurl in a URL: libcurl refuses a URL whose
    // path, user name or password decodes to a control character (below 0x20).
    static bool FitsInUrl(const std::string& bytes);
    // `location` as a URL for libcurl, its path in the server's character set; 23 as ToServerCharset,
    // and when the path does not fit in a URL (FitsInUrl).
    std::string EncodedUrl(const Kavri::URI& location) const;
    // "CWD" into `path` (UTF-8), in the server's character set; 23 as ToServerCharset.
    std::string CwdCommand(const std::string& path) const;

    // The course of an operation that sends commands and transfers nothing: Prepare, then `commands`
    // sent once libcurl has entered the URL's directory, the result settled in the command phase (Settle's
    // answer: false where the refusal rule lets the operation go on).
    bool RunCommands(std::initializer_list<std::string> commands);

    // The performs send no CWD and leave libcurl's remembered directory as it is: for commands that name
    // absolute paths and do not move the server's directory.
    void StayInDirectory();
    // One perform with `options`, sending `commands` once libcurl has entered the URL's directory.
    CURLcode Perform(std::initializer_list<std::string> commands = {});
    // Sends "QUIT" (its result ignored), releases the handle and leaves the session not connected.
    void QuitAndRelease();

public:
    // The URL of `server`'s root: libcurl enters no directory for it, and forgets the one it believes it
    // is in, so the next operation enters its own directory afresh. `server` was checked when connecting.
    static std::string ServerRootUrl(const Kavri::URI& server, const std::string& charset);
    // The URL of `server` with the path "/" alone, for options with stayInDirectory: libcurl enters no
    // directory and keeps the one it remembers.
    static std::string InPlaceUrl(const Kavri::URI& server, const std::string& charset);

protected:

    // The working-directory reply handler: remembers where a reply 257 moves the current directory, while
    // this operation is current; the move itself waits for the operation's success (ApplyReportedDirectory),
    // so a reconnect's own "PWD" inside a failing operation moves nothing. Throws 7 for a 257 without a
    // usable path and 0 for a directory the URI refuses; from the header callback either throw stops the
    // transfer, which then fails with 2 (CURLE_WRITE_ERROR). A path holding CR, LF or NUL is refused with
    // 23 by ApplyReportedDirectory.
    size_t OnWorkingDirectoryReply(const char* data, size_t size, size_t count);
    // Moves the session's current directory to the last directory reported; 23 when one was refused.
    void ApplyReportedDirectory();

    // Where the location resolves to the server's root directory, applies `operation`'s rule for it
    // (RootRules.h): throws the rule's code, or returns true, with true stored in a non-null `answer`
    // where the rule answers. False for any other location.
    bool ApplyRootRule(RootOperation operation, bool* answer = nullptr) const;

    FTPNetChannelProcessor& session;
    NetChannelListener* listener;
    Kavri::URI operationUri;      // the caller's location
    Kavri::URI urlUri;            // the location as libcurl's address
    OperationOptions options;     // what this operation's performs ask of the handle; the URL by Target
    std::string itemName;         // Target::Item: the last component in the server's character set
    std::string absolutePath;     // UTF-8; for Target::Item the parent directory's, "/" for the server root
    Kavri::URI reportedDirectory;   // the current directory as the last reply 257 moves it
    bool directoryReported = false;
    bool directoryRefused = false;
    curl_off_t resumedAt = 0;     // ResumeOffset's answer
    // A last reply that decides a failure's code whatever the result, before the table: {reply, code}.
    struct {
        int reply = 0;
        int code = 0;
    } decisiveReply;

private:
    // A failure with `code` for the result `rc`: protocolErrorCode, replyCode and the detail set.
    WirnaException Failure(int code, CURLcode rc) const;
    // The operation's refusal rule for a refusal with `reply`: throws the rule's code; true where the
    // operation goes on, false where it fails with the result table's code.
    bool ApplyRefusalRule(int reply);
    void BuildUrl(Target target);
    // Target::Item: absolutePath becomes the parent directory's, itemName the last component ("/" for the root).
    void SplitItem();

    std::optional<RefusalOperation> refusalOperation;  // FollowRefusalRule's
    std::function<void()> refusalProbe;
};

}  // namespace KavriWirna
