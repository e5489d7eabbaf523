// The base of every FTP command or transfer: resolves the caller's location into a server path and a
// libcurl URL, announces itself as the session's current operation while it exists, prepares the shared
// libcurl handle, and maps libcurl's results to error codes. Worker thread only.
#pragma once

#include <initializer_list>
#include <string>

#include <curl/curl.h>

#include "WirnaFTP/Brellix/URI.h"
#include "WirnaFTP/NetChannel.h"

namespace KavriWirna {

class FTPNetChannelProcessor;

class FTPOperation {
public:
    // The first form: an operation on `location`. A split operation addresses the location's parent
    // directory and names the item in `itemName`; `asDirectory` makes the location a directory.
    // Throws 12 for another server's location and 23 for a path with CR, LF or NUL; on a throw nothing
    // was announced to the session.
    FTPOperation(FTPNetChannelProcessor& session, const Kavri::URI& location, NetChannelListener* listener,
                 bool split, bool asDirectory);
    // The second form: an operation on the session's current directory.
    FTPOperation(FTPNetChannelProcessor& session, NetChannelListener* listener);
    virtual ~FTPOperation();
    FTPOperation(const FTPOperation&) = delete;
    FTPOperation& operator=(const FTPOperation&) = delete;

    // Runs the operation once; every failure is a thrown WirnaException.
    virtual void Execute() = 0;

    NetChannelListener* Listener() const { return listener; }

protected:
    // Resets the handle's per-operation options and applies the properties. 10 without a connection.
    void Prepare();
    // Returns for CURLE_OK; otherwise throws the mapped code (2 while a cancel is pending) with
    // protocolErrorCode and replyCode set.
    void CheckResult(CURLcode rc) const;
    // The mapped code of a libcurl result, without the cancel test.
    static int MapResult(CURLcode rc);
    // The location's absolute path on the server, UTF-8, resolved against the current directory.
    // Throws 23 when it holds CR, LF or NUL.
    std::string ResolvePath(const Kavri::URI& location) const;
    // Always throws: 16 when `absolutePath` exists, 14 when it does not.
    [[noreturn]] void RaiseNotFoundOrDenied();
    // True when `text` contains one of "<>*&?".
    static bool HasInvalidNameChars(const std::string& text);
    // Throws 23 when `text` holds a CR, LF or NUL byte, which would put another command on the wire.
    static void RefuseLineBreaks(const std::string& text);

    // Runs the handle with `commands` set as `option` (CURLOPT_POSTQUOTE or CURLOPT_QUOTE).
    CURLcode PerformWithCommands(CURLoption option, std::initializer_list<std::string> commands);
    CURLcode Perform();
    // True when `rc` says the data connection could not be set up (passive or active).
    bool DataConnectionFailed(CURLcode rc) const;
    // Sends "ABOR" and throws 5: the ending of a transfer whose data connection failed.
    [[noreturn]] void AbortDataConnection();

    // The working-directory reply handler: remembers the directory that a reply 257 names, while this
    // operation is current. 7 for a 257 without a usable path, 23 for one holding CR or LF.
    size_t OnWorkingDirectoryReply(const char* data, size_t size, size_t count);
    // Moves the session's current directory to the last directory remembered; 0 when it is refused.
    void ApplyReportedDirectory();

    bool IsCurrent() const;

    FTPNetChannelProcessor& session;
    NetChannelListener* listener;
    CURL*& curlHandle;            // the session's handle, read at every use
    Kavri::URI operationUri;      // the caller's location
    Kavri::URI urlUri;            // the location as libcurl's address
    std::string url;              // CURLOPT_URL
    std::string itemName;         // split operations: the last component in the server's character set
    std::string absolutePath;     // UTF-8; for split operations the parent directory's
    std::string activePortText;   // CURLOPT_FTPPORT, kept while the handle may use it
    std::string reportedDirectory;  // the directory of the last reply 257, UTF-8; empty when none came

private:
    void BuildUrl(bool split);
};

}  // namespace KavriWirna
