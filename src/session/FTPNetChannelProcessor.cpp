#include "session/FTPNetChannelProcessor.h"

#include <strings.h>

#include <cmath>

#include "operations/CurlResults.h"
#include "operations/CurlSList.h"
#include "operations/FTPCloseOperation.h"
#include "operations/FTPLiteral.h"
#include "operations/FTPOpenOperation.h"
#include "session/HandleOptions.h"

namespace KavriWirna {

namespace {
// How long a deleted channel waits for the server's answer to its QUIT; libcurl's cleanup may wait as
// long again for its own, so a silent server holds the ending worker twice this at most.
constexpr long kQuitReplySeconds = 2;

// The spellings the host's Transcoder reads as UTF-8 itself.
bool NamesUtf8(const std::string& charset) {
    return strcasecmp(charset.c_str(), "UTF-8") == 0 || strcasecmp(charset.c_str(), "UTF8") == 0;
}
}  // namespace

FTPNetChannelProcessor::FTPNetChannelProcessor(NetChannel* outerChannel) : RequestProcessor(outerChannel) {
    ResetProperties();
    headerHandlers_.Add(this);
    progressHandlers_.Add(this);
    debugHandlers_.Add(this);
}

FTPNetChannelProcessor::~FTPNetChannelProcessor() {
    if (!connection_) return;
    // Nothing may reach this session any more, and a silent server may hold the worker only briefly:
    // libcurl's own QUIT at cleanup would wait up to two minutes for the reply.
    ApplyFarewellOptions(connection_->handle, kQuitReplySeconds);
    QuitAndRelease();
}

void FTPNetChannelProcessor::GetCurrentLocation(std::string& text) {
    MutexLock lock(locationMutex_);
    text = locationText_;
}

void FTPNetChannelProcessor::GetProtocolName(std::string& name) { name = "FTP"; }

void FTPNetChannelProcessor::SetCurrentDirUri(const Kavri::URI& directory) {
    currentDirUri_ = directory;
    Kavri::URI shown = directory;
    shown.SetUsername("");
    shown.SetPassword("");
    std::string text = shown.ToString(false);
    MutexLock lock(locationMutex_);
    locationText_ = std::move(text);
}

void FTPNetChannelProcessor::OpenConnection(const Kavri::URI& server, NetChannelListener* listener, bool) {
    if (connection_) throw WirnaException(Error::AlreadyConnected);
    properties_.CheckConnectable();
    serverUri_ = server;
    Kavri::URI directory = serverUri_;
    directory.SetQuery("", true);
    directory.SetFragment("");
    SetCurrentDirUri(directory);
    FTPOpenOperation(*this, serverUri_, listener).Execute();
    SetConnected(true);
}

void FTPNetChannelProcessor::CloseConnection(NetChannelListener* listener, bool) {
    // Without a connection there is nothing to close; the refused location of a failed connect may still
    // be the current directory, which the operation would refuse to address.
    if (!connection_) return;
    FTPCloseOperation(*this, listener).Execute();
}

void FTPNetChannelProcessor::GetCWD(Kavri::URI& directory, NetChannelListener*, bool) {
    directory = Kavri::URI();
    directory.SetParts("", "", "", currentDirUri_.GetPath(), "", "");
}

void FTPNetChannelProcessor::RemoteCopy(const Kavri::URI&, const Kavri::URI&, NetChannelListener*, bool) {
    throw WirnaException(Error::NotSupported);
}

void FTPNetChannelProcessor::SendLiteral(const std::string& command, int& replyCode) {
    FTPLiteral(*this, command, &replyCode).Execute();
}

void FTPNetChannelProcessor::SendLiteral(const std::string& command, int& replyCode, std::string& replyText) {
    FTPLiteral(*this, command, &replyCode, &replyText).Execute();
}

bool FTPNetChannelProcessor::UsesMachineListings() {
    // Without a connection the operation's own Prepare refuses with 10.
    if (!properties_.machineListings || !connection_) return false;
    const bool offered = ServerOffers("MLST");
    int reply = 0;
    LoginState& login = connection_->login;
    if (!login.utf8Asked && login.features.OffersUTF8() && NamesUtf8(properties_.pathnameCharset)) {
        login.utf8Asked = true;
        SendLiteral("OPTS UTF8 ON", reply);
    }
    if (!login.mlstFactsAsked && offered) {
        login.mlstFactsAsked = true;
        // The facts the machine listing parser reads.
        const std::string command =
            login.features.MlstOptsCommand({"type", "size", "sizd", "modify", "perm", "unix.mode", "unique"});
        std::string text;
        if (!command.empty()) SendLiteral(command, reply, text);
        login.features.ReadMlstOptsReply(text);
    }
    return offered;
}

bool FTPNetChannelProcessor::ServerOffers(std::string_view keyword) {
    if (!connection_) return false;
    int reply = 0;
    if (!connection_->login.featuresAsked) SendLiteral("FEAT", reply);
    return connection_->login.features.Offers(keyword);
}

bool FTPNetChannelProcessor::ListsByMachine() {
    if (!UsesMachineListings() || connection_->login.machineListingRefused) return false;
    const ServerFeatures& features = connection_->login.features;
    return !features.ListsFacts() || features.SendsFact("unix.mode");
}

CURLcode FTPNetChannelProcessor::Perform(const OperationOptions& options,
                                        std::initializer_list<std::string> commands) {
    CURL* const handle = connection_->handle;
    const CommandsAfterEntering set(handle, commands);
    CURLcode rc = CURLE_OK;
    for (int run = 0; run < 2; ++run) {
        ApplyPerformOptions(handle, options, connection_->freshConnectNext || run > 0);
        perform_ = PerformState();
        rc = connection_->driver.Perform(handle, [this] { return StopsForCancel(); }, properties_.stallTimeout);
        // libcurl 7.88 keeps the connection after a failed POSTQUOTE command even when the failure came in the
        // middle of its reply (a reply over libcurl's header limit, a stall). Its reply reader then still
        // points into the receive buffer that this perform freed, and would read on there at the next use
        // of the connection, its QUIT included: such a connection is closed without another word.
        if (perform_.replies.ReplyAwaited()) connection_->driver.Sever(handle);
        // libcurl closes most connections that timed out, but not every one.
        connection_->freshConnectNext = rc == CURLE_OPERATION_TIMEDOUT;
        if (DataConnectionTlsFailed(rc)) {
            // The transfer command's outcome was never read, whatever the replies balance says: the
            // connection is not used again.
            connection_->freshConnectNext = true;
            return CURLE_SSL_CONNECT_ERROR;
        }
        if (!perform_.replies.Unmatched() || perform_.replies.CommandsSent() > 0) break;
    }
    if (perform_.replies.Overlong()) return kCurlTooLarge;
    return perform_.replies.Unmatched() ? CURLE_WEIRD_SERVER_REPLY : rc;
}

void FTPNetChannelProcessor::BeginConnection(const Kavri::URI& server) {
    connection_ = std::make_unique<Connection>();
    try {
        connection_->tlsRequested =
            ApplyConnectionOptions(*this, connection_->handle, server, connection_->tlsSessions);
    } catch (...) {
        DropUnusableConnection();
        throw;
    }
}

void FTPNetChannelProcessor::DropUnusableConnection() {
    connection_->ShutDownControlSocket();
    // Released with the session's pointer already null: the callbacks of libcurl's own QUIT at the
    // release find no connection.
    const std::unique_ptr<Connection> ending = std::move(connection_);
}

bool FTPNetChannelProcessor::DataConnectionTlsFailed(CURLcode rc) const {
    return rc != CURLE_OK && connection_->login.dataHandshakeUnfinished && !IsTlsFailure(rc) && rc != CURLE_OPERATION_TIMEDOUT &&
           rc != CURLE_ABORTED_BY_CALLBACK && rc != CURLE_WRITE_ERROR && rc != CURLE_READ_ERROR;
}

void FTPNetChannelProcessor::QuitAndRelease() {
    perform_ = PerformState();
    connection_->SayQuit(FTPOperation::InPlaceUrl(serverUri_, properties_.pathnameCharset));
    // Released with the session's pointer already null, as in DropUnusableConnection.
    const std::unique_ptr<Connection> ending = std::move(connection_);
    SetConnected(false);
}

void FTPNetChannelProcessor::PrepareForOperation() {
    if (!connection_) throw WirnaException(Error::NotConnected);
    ApplySessionOptions(*this, connection_->handle, connection_->tlsRequested);
}

std::string FTPNetChannelProcessor::FailureDetail(CURLcode rc) const {
    if (!connection_) return FailureDetailFor(rc, nullptr, false);
    return FailureDetailFor(rc, connection_->handle, connection_->login.dataProtectionAsked);
}

void FTPNetChannelProcessor::DropConnection() {
    if (connection_) EndConnectionAfterPerform(connection_->handle);
}

void FTPNetChannelProcessor::SetProperties(const PropertyList& list, NetChannelListener*, bool) {
    properties_.Apply(list);
}

void FTPNetChannelProcessor::GetProperties(PropertyList& list, NetChannelListener*, bool) { properties_.Report(list); }

void FTPNetChannelProcessor::ResetProperties() {
    properties_.Reset();
    SetServerClockDifference(kClockNotMeasured);
}

void FTPNetChannelProcessor::SetServerClockDifference(long long seconds) {
    if (seconds == kClockNotMeasured) {
        listTimeOffset_ = 0;
        properties_.SetText(ChannelProperties::kServerTimeDiff, "nil");
        return;
    }
    const long long hours = static_cast<long long>(std::floor(static_cast<double>(seconds) / 3600.0 + 0.5));
    listTimeOffset_ = hours * 3600 * Kavri::TimeStamp::kTicksPerSecond;
    properties_.SetText(ChannelProperties::kServerTimeDiff, std::to_string(seconds - hours * 3600));
}

}  // namespace KavriWirna
