#include "FTPOpenOperation.h"

#include <cstdlib>
#include <ctime>
#include <map>
#include <sstream>

#include "CurlResults.h"
#include "ReplyCodes.h"
#include "session/FTPNetChannelProcessor.h"
#include "session/QuitCommand.h"

namespace KavriWirna {

namespace {
constexpr const char* kProbeName = "XYIZNWSK";
constexpr const char* kLowerCaseProbeName = "xyiznwsk";
// Larger blocks than libcurl's defaults (16 KiB received, 64 KiB sent): fewer system calls, callbacks and
// wake-ups per byte, which keeps bulk transfers fast also when other work competes for the processors.
// The receive buffer stays moderate: libcurl reads many blocks in a row before it reports progress, where
// a cancel is seen.
constexpr long kReceiveBufferBytes = 64 << 10;
constexpr long kSendBufferBytes = 2 << 20;  // libcurl's largest
}  // namespace

FTPOpenOperation::FTPOpenOperation(FTPNetChannelProcessor& owner, const Kavri::URI& server,
                                   NetChannelListener* caller)
    : FTPOperation(owner, server, caller, false, false) {
    if (!operationUri.IsDirectory()) operationUri.SetPath(operationUri.GetPath() + "/");
}

size_t FTPOpenOperation::OnHeader(const char* data, size_t size, size_t count) {
    return OnWorkingDirectoryReply(data, size, count);
}

void FTPOpenOperation::ConfigureHandle() {
    CURL* handle = curlHandle;
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &FTPNetChannelProcessor::CurlWriteCallback);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &session);
    curl_easy_setopt(handle, CURLOPT_READFUNCTION, &FTPNetChannelProcessor::CurlReadCallback);
    curl_easy_setopt(handle, CURLOPT_READDATA, &session);
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &FTPNetChannelProcessor::CurlHeaderCallback);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &session);
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &FTPNetChannelProcessor::CurlProgressCallback);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &session);
    curl_easy_setopt(handle, CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
    curl_easy_setopt(handle, CURLOPT_UPLOAD_BUFFERSIZE, kSendBufferBytes);
    curl_easy_setopt(handle, CURLOPT_SOCKOPTFUNCTION, &FTPNetChannelProcessor::CurlSocketCallback);
    curl_easy_setopt(handle, CURLOPT_SOCKOPTDATA, &session);
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, session.curlErrorBuffer);
    // libcurl fixes the passive command when it connects, so this is the one that counts (libcurl falls
    // back to PASV itself where EPSV is refused).
    curl_easy_setopt(handle, CURLOPT_FTP_USE_EPSV, 1L);
    // One "CWD" with the whole absolute path instead of one per level: a round trip per level saved.
    curl_easy_setopt(handle, CURLOPT_FTP_FILEMETHOD, static_cast<long>(CURLFTPMETHOD_SINGLECWD));
    curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    ApplyTimeLimits();
    curl_easy_setopt(handle, CURLOPT_VERBOSE, 1L);
    curl_easy_setopt(handle, CURLOPT_DEBUGFUNCTION, &FTPNetChannelProcessor::CurlDebugCallback);
    curl_easy_setopt(handle, CURLOPT_DEBUGDATA, &session);
    curl_easy_setopt(handle, CURLOPT_PORT, std::atol(operationUri.GetServerPort().c_str()));
    ConfigureTls();
    // The encoded form, so that "@", ":" or "%" in a user name or password survive.
    Kavri::URI server = operationUri;
    server.SetPath("");
    url = EncodedUrl(server);
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
}

void FTPOpenOperation::ConfigureTls() {
    CURL* handle = curlHandle;
    const ChannelProperties& settings = session.properties;
    // "ftps" speaks TLS from the first byte (libcurl's port 990 unless given); libcurl then protects
    // the data connections as with AUTH TLS.
    const bool implicit = operationUri.GetScheme() == "ftps";
    long use = CURLUSESSL_NONE;
    if (implicit || settings.ftps == ChannelProperties::Ftps::Explicit) use = CURLUSESSL_ALL;
    else if (settings.ftps == ChannelProperties::Ftps::Try) use = CURLUSESSL_TRY;
    session.tlsRequested = use != CURLUSESSL_NONE;
    curl_easy_setopt(handle, CURLOPT_USE_SSL, use);
    if (!session.tlsRequested) return;
    // libcurl would send "AUTH SSL" first.
    curl_easy_setopt(handle, CURLOPT_FTPSSLAUTH, static_cast<long>(CURLFTPAUTH_TLS));
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, settings.tlsVerify ? 1L : 0L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, settings.tlsVerify ? 2L : 0L);
    if (!settings.tlsCaFile.empty()) curl_easy_setopt(handle, CURLOPT_CAINFO, settings.tlsCaFile.c_str());
    curl_easy_setopt(handle, CURLOPT_SSLVERSION, TlsVersionRange());
}

long FTPOpenOperation::TlsVersionRange() {
    // Servers that require TLS session reuse on data connections accept each TLS 1.3 session ticket
    // once. libcurl before 8.12 keeps only the newest ticket per server and reads none on an upload's
    // data connection, so the data connection after an upload would be refused; TLS 1.2 resumes one
    // session any number of times.
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    const bool singleTicket = info->version_num < 0x080c00;
    return CURL_SSLVERSION_TLSv1_2 | (singleTicket ? CURL_SSLVERSION_MAX_TLSv1_2 : CURL_SSLVERSION_MAX_DEFAULT);
}

void FTPOpenOperation::Execute() {
    if (curlHandle) throw WirnaException(Error::AlreadyConnected);
    const std::string scheme = operationUri.GetScheme();
    if (scheme != "ftp" && scheme != "ftps") throw WirnaException(Error::InvalidArgument);
    // The start directory is entered relative to the login directory.
    std::string startPath = operationUri.GetPath();
    if (!startPath.empty() && startPath[0] == '/') startPath.erase(0, 1);
    const std::string enter = startPath.empty() ? std::string() : "CWD " + ToServerCharset(startPath);

    HandlerRegistration<HeaderCallbackHandler> registration(session.headerHandlers, this);
    curlHandle = curl_easy_init();
    if (!curlHandle) throw WirnaException(Error::OutOfMemory);
    CURLcode rc;
    try {
        ConfigureHandle();
        rc = enter.empty() ? PerformWithCommands(CURLOPT_POSTQUOTE, {"PWD"})
                           : PerformWithCommands(CURLOPT_POSTQUOTE, {"PWD", enter, "PWD"});
    } catch (...) {
        ReleaseUnusableHandle(curlHandle);
        throw;
    }

    int failure = ConnectErrorFor(rc);
    // libcurl reports a 421 (the server closing, e.g. a TLS-only one to a clear-text client) as a time-out.
    if (failure == Error::TimedOut && session.lastReplyCode == Reply::ServiceNotAvailable)
        failure = Error::ConnectionFailed;
    if (failure != kSortAsOperation) {
        WirnaException refused(failure);
        refused.protocolErrorCode = rc;
        refused.replyCode = session.lastReplyCode;
        refused.protocolErrorText = FailureDetailFor(rc, curlHandle);
        ReleaseUnusableHandle(curlHandle);
        if (session.IsCancelRequested()) throw WirnaException(Error::Cancelled);
        throw refused;
    }

    try {
        // The login directory (or the entered one) as the server reported it.
        ApplyReportedDirectory();
        if (rc == CURLE_QUOTE_ERROR) RaiseNotFoundOrDenied(operationUri);
        CheckResult(rc);
    } catch (...) {
        QuitAndRelease();
        throw;
    }

    if (session.GetDirListUTC()) {
        session.listTimeOffset = 0;
        session.serverClockSkew = FTPNetChannelProcessor::kClockNotMeasured;
        const long long difference = MeasureServerClock();
        // "OpTOut" bounds the whole connect, the probe included; the probe's steps swallow their failures,
        // so a time that ran out in them is the connect's failure here.
        if (session.OperationMillisLeft() == 0) {
            QuitAndRelease();
            throw WirnaException(Error::TimedOut);
        }
        session.SetServerClockDifference(difference);
    }
}

long long FTPOpenOperation::MeasureServerClock() {
    std::stringstream source("a");
    Kavri::URI probe;
    probe.SetPath(kProbeName);
    long long difference = FTPNetChannelProcessor::kClockNotMeasured;
    long long now = 0;
    bool uploaded = false;
    for (bool lowerCaseTried = false;;) {
        try {
            session.PutData(source, probe, false, nullptr, false);
            uploaded = true;
            now = static_cast<long long>(std::time(nullptr)) / 60 * 60;
            break;
        } catch (const WirnaException& refused) {
            const bool nameRefused = refused.code == 15 || refused.code == Error::AccessDenied ||
                                     refused.code == Error::InvalidName;
            if (!nameRefused || lowerCaseTried) break;
            probe.SetPath(kLowerCaseProbeName);
            lowerCaseTried = true;
            source.clear();
            source.seekg(0);
        }
    }
    if (!uploaded) return difference;

    try {
        // Keyed by bare name, which also leaves the directory's links unprobed: only the probe's line counts.
        std::map<std::string, DirEntry> entries;
        session.ListEntries(operationUri, &entries, 1, 1, nullptr, false);
        const auto found = entries.find(probe.GetFilename(false));
        if (found != entries.end()) difference = now - found->second.modTime.ToTime_t();
    } catch (const WirnaException&) {
        // The listing failed: nothing measured.
    }
    try {
        session.RemoveFile(probe, nullptr, false);
    } catch (const WirnaException&) {
        // The probe file could not be removed; the connect still stands.
    }
    return difference;
}

}  // namespace KavriWirna
