#include "FTPNetChannelProcessor.h"

#include <strings.h>

#include <cmath>

#include "operations/CurlResults.h"
#include "operations/CurlSList.h"
#include "operations/FTPCloseOperation.h"
#include "operations/FTPLiteral.h"
#include "operations/FTPOpenOperation.h"
#include "HandleOptions.h"
#include "QuitCommand.h"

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
    headerHandlers.Add(this);
    progressHandlers.Add(this);
    debugHandlers.Add(this);
}

FTPNetChannelProcessor::~FTPNetChannelProcessor() {
    if (!curlHandle) return;
    // Nothing may reach this session any more, and a silent server may hold the worker only briefly:
    // libcurl's own QUIT at cleanup would wait up to two minutes for the reply.
    ApplyFarewellOptions(curlHandle, kQuitReplySeconds);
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
    if (curlHandle) throw WirnaException(Error::AlreadyConnected);
    properties.CheckConnectable();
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
    if (!curlHandle) return;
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
    if (!properties.machineListings) return false;
    int reply = 0;
    if (!login.featuresAsked) SendLiteral("FEAT", reply);
    if (!login.utf8Asked && login.features.OffersUTF8() && NamesUtf8(properties.pathnameCharset)) {
        login.utf8Asked = true;
        SendLiteral("OPTS UTF8 ON", reply);
    }
    if (!login.mlstFactsAsked && login.features.OffersMLST()) {
        login.mlstFactsAsked = true;
        // The facts the machine listing parser reads.
        const std::string command =
            login.features.MlstOptsCommand({"type", "size", "sizd", "modify", "perm", "unix.mode", "unique"});
        std::string text;
        if (!command.empty()) SendLiteral(command, reply, text);
        login.features.ReadMlstOptsReply(text);
    }
    return login.features.OffersMLST();
}

bool FTPNetChannelProcessor::ListsByMachine() {
    return UsesMachineListings() && (!login.features.ListsFacts() || login.features.SendsFact("unix.mode"));
}

CURLcode FTPNetChannelProcessor::Perform(const OperationOptions& options,
                                        std::initializer_list<std::string> commands) {
    const CommandsAfterEntering set(curlHandle, commands);
    CURLcode rc = CURLE_OK;
    for (int run = 0; run < 2; ++run) {
        ApplyPerformOptions(curlHandle, options, freshConnectNext_ || run > 0);
        replies_.Start();
        readingFeatures_ = false;
        rc = transferDriver.Perform(curlHandle, [this] { return StopsForCancel(); });
        // libcurl 7.88 keeps the connection after a failed POSTQUOTE command even when the failure came in the
        // middle of its reply (a reply over libcurl's header limit, a stall). Its reply reader then still
        // points into the receive buffer that this perform freed, and would read on there at the next use
        // of the connection, its QUIT included: such a connection is closed without another word.
        if (replies_.ReplyAwaited()) transferDriver.Sever(curlHandle);
        // libcurl closes most connections that timed out, but not every one.
        freshConnectNext_ = rc == CURLE_OPERATION_TIMEDOUT;
        if (DataConnectionTlsFailed(rc)) {
            // The transfer command's outcome was never read, whatever the replies balance says: the
            // connection is not used again.
            freshConnectNext_ = true;
            return CURLE_SSL_CONNECT_ERROR;
        }
        if (!replies_.Unmatched() || replies_.CommandsSent() > 0) break;
    }
    if (replies_.Overlong()) return kCurlTooLarge;
    return replies_.Unmatched() ? CURLE_WEIRD_SERVER_REPLY : rc;
}

bool FTPNetChannelProcessor::DataConnectionTlsFailed(CURLcode rc) const {
    return rc != CURLE_OK && login.dataHandshakeUnfinished && !IsTlsFailure(rc) && rc != CURLE_OPERATION_TIMEDOUT &&
           rc != CURLE_ABORTED_BY_CALLBACK && rc != CURLE_WRITE_ERROR && rc != CURLE_READ_ERROR;
}

void FTPNetChannelProcessor::QuitAndRelease() {
    replies_.Start();
    SayQuitAndRelease(curlHandle, transferDriver, FTPOperation::ServerRootUrl(serverUri_, properties.pathnameCharset));
    SetConnected(false);
}

void FTPNetChannelProcessor::DropConnection() { EndConnectionAfterPerform(curlHandle); }

void FTPNetChannelProcessor::SetProperties(const PropertyList& list, NetChannelListener*, bool) {
    properties.Apply(list);
}

void FTPNetChannelProcessor::GetProperties(PropertyList& list, NetChannelListener*, bool) { properties.Report(list); }

void FTPNetChannelProcessor::ResetProperties() {
    properties.Reset();
    SetServerClockDifference(kClockNotMeasured);
}

void FTPNetChannelProcessor::SetServerClockDifference(long long seconds) {
    if (seconds == kClockNotMeasured) {
        listTimeOffset = 0;
        properties.SetText(ChannelProperties::kServerTimeDiff, "nil");
        return;
    }
    const long long hours = static_cast<long long>(std::floor(static_cast<double>(seconds) / 3600.0 + 0.5));
    listTimeOffset = hours * 3600 * Kavri::TimeStamp::kTicksPerSecond;
    properties.SetText(ChannelProperties::kServerTimeDiff, std::to_string(seconds - hours * 3600));
}

}  // namespace KavriWirna
