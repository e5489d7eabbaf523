// The FTP session of one channel, its state by lifetime: the properties and where the session is (the
// server and current directory) for the channel's life, the connection (Connection) while there is one,
// one perform's reply matching, and the stack of running FTP operations; plus the libcurl callback
// plumbing. FTP operations reach it through its public functions only. Runs on the channel's worker
// thread only, except GetCurrentLocation and GetProtocolName.
#pragma once

#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <curl/curl.h>

#include "engine/Mutex.h"
#include "private/FTPNetChannel.h"
#include "private/RequestProcessor.h"
#include "session/CallbackHandlerList.h"
#include "session/CallbackHandlers.h"
#include "session/ChannelProperties.h"
#include "session/Connection.h"
#include "session/OperationDeadline.h"
#include "session/OperationOptions.h"
#include "session/ProtocolTrace.h"
#include "session/ReplyBalance.h"

namespace KavriWirna {

class FTPOperation;

class FTPNetChannelProcessor : public RequestProcessor<FTPNetChannel, FTPNetChannel, WirnaException>,
                               public HeaderCallbackHandler,
                               public ProgressCallbackHandler,
                               public DebugCallbackHandler {
public:
    // `outerChannel` is the delegator that owns this session; listeners receive it.
    explicit FTPNetChannelProcessor(NetChannel* outerChannel);
    // Runs on the worker thread after shutdown. A live connection is closed (QUIT with a bounded wait),
    // with every callback detached first so nothing is published for a request that no longer exists.
    ~FTPNetChannelProcessor() override;
    FTPNetChannelProcessor(const FTPNetChannelProcessor&) = delete;
    FTPNetChannelProcessor& operator=(const FTPNetChannelProcessor&) = delete;

    // Any thread: the current directory without user name and password.
    void GetCurrentLocation(std::string& text) override;
    void GetProtocolName(std::string& name) override;

    // The twenty channel operations, run by requests on the worker thread (background is ignored).
    void OpenConnection(const Kavri::URI& server, NetChannelListener* listener, bool background) override;
    void CloseConnection(NetChannelListener* listener, bool background) override;
    void GetData(const Kavri::URI& file, std::ostream& sink, NetChannelListener* listener, bool background) override;
    void PutData(std::istream& source, const Kavri::URI& file, bool option, NetChannelListener* listener,
                 bool background) override;
    void FileNameExists(const Kavri::URI& location, bool& exists, NetChannelListener* listener,
                        bool background) override;
    void IsDirectory(const Kavri::URI& location, bool& isDirectory, NetChannelListener* listener,
                     bool background) override;
    void GetFileSize(const Kavri::URI& file, long long& size, NetChannelListener* listener, bool background) override;
    void GetTimeStamp(const Kavri::URI& location, Kavri::TimeStamp& first, Kavri::TimeStamp& modified,
                      Kavri::TimeStamp& third, NetChannelListener* listener, bool background) override;
    void Rename(const Kavri::URI& from, const Kavri::URI& to, NetChannelListener* listener, bool background) override;
    void RemoteCopy(const Kavri::URI& from, const Kavri::URI& to, NetChannelListener* listener,
                    bool background) override;
    void GetCWD(Kavri::URI& directory, NetChannelListener* listener, bool background) override;
    void ChDir(const Kavri::URI& directory, NetChannelListener* listener, bool background) override;
    void MkDir(const Kavri::URI& directory, NetChannelListener* listener, bool background) override;
    void ChMod(const Kavri::URI& location, int mode, NetChannelListener* listener, bool background) override;
    void CopyPermissions(const Kavri::URI& from, const Kavri::URI& to, NetChannelListener* listener,
                         bool background) override;
    void GetDirListing(const Kavri::URI& directory, std::vector<DirEntry>& entries, int listingMode,
                       NetChannelListener* listener, bool background) override;
    void RemoveFile(const Kavri::URI& file, NetChannelListener* listener, bool background) override;
    void RemoveDir(const Kavri::URI& directory, NetChannelListener* listener, bool background) override;
    void SetProperties(const PropertyList& properties, NetChannelListener* listener, bool background) override;
    void GetProperties(PropertyList& properties, NetChannelListener* listener, bool background) override;

    // Internal operations through which FTP operations run others.
    // The permission bits of `location`'s entry in its parent's listing.
    virtual void GetPermissions(const Kavri::URI& location, int& mode, NetChannelListener* listener, bool background);
    // Fills `entryMap` with the entries of `directory`, keyed by bare name (keyByName 1) or full path.
    virtual void ListEntries(const Kavri::URI& directory, std::map<std::string, DirEntry>* entryMap, int listingMode,
                             int keyByName, NetChannelListener* listener, bool background);
    // Sends one command as it is; `replyCode` is the code of the server's final reply line (0 if none).
    virtual void SendLiteral(const std::string& command, int& replyCode);
    // The same, with `replyText` holding the lines of the command's reply (FTPLiteral bounds them).
    void SendLiteral(const std::string& command, int& replyCode, std::string& replyText);

    // Whether listings and queries use MLSD and MLST: "MLSD" is "auto" and the server's FEAT lists MLST.
    // Sends FEAT when this login has not had it yet (libcurl may have logged in again inside an
    // operation), then "OPTS UTF8 ON" once per login where the server lists UTF8 and path names are UTF-8.
    // With "MLSD" "off" false, and nothing is sent. Where MLST's fact list names a fact the library reads
    // without sending it by default, "OPTS MLST" asks for them, once per login.
    bool UsesMachineListings();
    // Whether the server's FEAT lists `keyword` (any case), FEAT sent when this login has not had it yet,
    // whatever "MLSD" says. False when not connected.
    bool ServerOffers(std::string_view keyword);
    // Whether listings use MLSD: UsesMachineListings, and MLSD gives the permission bits, as far as the
    // server says (a fact list that names no fact says nothing), and the login has not seen MLSD refused
    // as unknown. Otherwise listings use LIST.
    bool ListsByMachine();

    // The one way to run the handle: `options` applied whole, then `commands` sent once libcurl has entered
    // the URL's directory (CommandsAfterEntering; 1 when the list cannot be built). A connection that met a
    // cancel, a time-out or a reply answering no command is not used again, nor one that still owes a reply
    // when the perform ends. A reply answering no command gives CURLE_WEIRD_SERVER_REPLY; when it came before
    // the first command (replies left unread by an earlier perform) nothing was sent, and the perform runs
    // once more on a new connection. A data connection whose TLS handshake failed gives
    // CURLE_SSL_CONNECT_ERROR (DataConnectionTlsFailed), and that connection is not used again either.
    CURLcode Perform(const OperationOptions& options, std::initializer_list<std::string> commands = {});
    // The connect's start: a new connection with the connection's options for `server` (ApplyConnectionOptions).
    // Throws 1 when libcurl cannot make a handle, 5 when no time is left; nothing is kept then.
    void BeginConnection(const Kavri::URI& server);
    // Ends a connection that never became usable, without QUIT (Connection::ShutDownControlSocket).
    void DropUnusableConnection();
    // QUIT on the connection libcurl holds, at the server's root, then the connection released.
    void QuitAndRelease();
    bool HasConnection() const { return connection_ != nullptr; }
    // Before an operation's first perform: its time limits and data connection mode (ApplySessionOptions).
    // 10 without a connection, 5 when the outermost operation's time has run out (nothing is sent then).
    void PrepareForOperation();
    // The code at the start of the last reply line received on this connection, 0 before the first.
    int LastReplyCode() const { return connection_ ? connection_->lastReplyCode : 0; }
    // libcurl's transfer type on the current login: the letter of its last "TYPE", 0 before one.
    char LoginTransferType() const { return connection_ ? connection_->login.transferType : 0; }
    // What is known of the current login; only while connected.
    LoginState& Login() { return connection_->login; }
    // The protocolErrorText of a failure with `rc` on this connection (FailureDetailFor).
    std::string FailureDetail(CURLcode rc) const;
    // The connection ends with the running perform instead of being kept for the next one. Callbacks only.
    void DropConnection();
    // True, with the connection dropped, when a cancel is pending: the callbacks' way to stop a transfer.
    bool StopsForCancel();
    // One line of listing text as the trace shows received lines; throws code 2 while a cancel is pending.
    // The listing publishes the lines it splits itself, so its text is cut into lines once.
    void TraceReceivedLine(std::string_view line);

    // The properties as operations read them: the typed fields, never the text table.
    const ChannelProperties& Settings() const { return properties_; }
    // Properties back to their defaults, with the measured server clock forgotten.
    void ResetProperties();
    // The one writer of the measured server clock: stores the difference `seconds` (kClockNotMeasured:
    // none, offset 0) as the whole-hour listing offset, and reports the rest as "SrvTimeDiff" ("nil").
    void SetServerClockDifference(long long seconds);

    // The stack of running FTP operations; callbacks serve the innermost (last) one. The outermost one
    // starts the "OpTOut" limit that every operation nested in it shares.
    void PushOperation(FTPOperation* operation) {
        if (runningOperations_.empty()) deadline_.Start(properties_.operationTimeout);
        runningOperations_.push_back(operation);
    }
    void PopOperation() { runningOperations_.pop_back(); }
    FTPOperation* CurrentOperation() const { return runningOperations_.empty() ? nullptr : runningOperations_.back(); }
    // What is left of the outermost operation's limit, as OperationDeadline::RemainingMillis says it.
    long OperationMillisLeft() const { return deadline_.RemainingMillis(); }
    // The whole-hour server clock offset in TimeStamp ticks that LIST times are shifted by
    // (SetServerClockDifference).
    long long ListTimeOffset() const { return listTimeOffset_; }

    // The current directory; moved only by the connect, by the server's reply to "PWD".
    const Kavri::URI& CurrentDirUri() const { return currentDirUri_; }
    void SetCurrentDirUri(const Kavri::URI& directory);
    const Kavri::URI& ServerUri() const { return serverUri_; }

    // libcurl's forwarding functions; the user data is always the session.
    static size_t CurlWriteCallback(char* data, size_t size, size_t count, void* session);
    static size_t CurlReadCallback(char* buffer, size_t size, size_t count, void* session);
    static size_t CurlHeaderCallback(char* data, size_t size, size_t count, void* session);
    static int CurlProgressCallback(void* session, curl_off_t downloadTotal, curl_off_t downloadNow,
                                    curl_off_t uploadTotal, curl_off_t uploadNow);
    static int CurlDebugCallback(CURL* handle, curl_infotype type, char* data, size_t size, void* session);
    static int CurlSocketCallback(void* session, curl_socket_t socket, curlsocktype purpose);

    // The handlers of the running operations, each registered while its callbacks may come
    // (HandlerRegistration).
    CallbackHandlerList<HeaderCallbackHandler>& HeaderHandlers() { return headerHandlers_; }
    CallbackHandlerList<ReadCallbackHandler>& ReadHandlers() { return readHandlers_; }
    CallbackHandlerList<WriteCallbackHandler>& WriteHandlers() { return writeHandlers_; }
    CallbackHandlerList<DebugCallbackHandler>& DebugHandlers() { return debugHandlers_; }

    // The session's own handlers: the reply code, progress publication, the trace.
    size_t OnHeader(const char* data, size_t size, size_t count) override;
    int OnProgress(double downloadTotal, double downloadNow, double uploadTotal, double uploadNow) override;
    int OnDebug(CURL* handle, curl_infotype type, char* data, size_t size) override;

    static constexpr int kClockNotMeasured = -99999;

private:
    // True when `rc` ends a run in which a data connection's TLS handshake began and never finished, while
    // the result names no TLS failure: libcurl falls back from EPSV to PASV when that handshake fails after
    // the transfer command went out, and ends with whatever the misread replies make of it.
    bool DataConnectionTlsFailed(CURLcode rc) const;
    // What a command sent or a reply line received tells of the login: TYPE, a new USER, FEAT's reply.
    void ReadLogin(LoginState& login, curl_infotype type, const char* data, size_t size);

    // What the host set: lives as long as the channel, back to the defaults at every close.
    ChannelProperties properties_;
    // Where the session is: the server of the last connect and the current directory.
    Kavri::URI serverUri_;
    Kavri::URI currentDirUri_;
    Mutex locationMutex_;
    std::string locationText_ GUARDED_BY(locationMutex_);  // GetCurrentLocation's text, read by host threads
    long long listTimeOffset_ = 0;  // SetServerClockDifference

    // The connection, from the connect's new handle until it ends; null exactly while there is none.
    std::unique_ptr<Connection> connection_;

    // What one perform has seen; afresh at every perform.
    struct PerformState {
        ReplyBalance replies;
        bool readingFeatures = false;  // the reply lines arriving answer FEAT
    };
    PerformState perform_;

    // The running operations: the stack (callbacks serve the innermost) and the outermost one's "OpTOut".
    std::vector<FTPOperation*> runningOperations_;
    OperationDeadline deadline_;

    ProtocolTrace trace_;
    CallbackHandlerList<HeaderCallbackHandler> headerHandlers_;
    CallbackHandlerList<ReadCallbackHandler> readHandlers_;
    CallbackHandlerList<WriteCallbackHandler> writeHandlers_;
    CallbackHandlerList<ProgressCallbackHandler> progressHandlers_;
    CallbackHandlerList<DebugCallbackHandler> debugHandlers_;
};

}  // namespace KavriWirna
