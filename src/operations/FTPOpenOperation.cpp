#include "FTPOpenOperation.h"

#include <cstdlib>
#include <ctime>
#include <sstream>
#include <vector>

#include "session/FTPNetChannelProcessor.h"

namespace KavriWirna {

namespace {
constexpr const char* kProbeName = "XYIZNWSK";
constexpr const char* kLowerCaseProbeName = "xyiznwsk";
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
    // The encoded form, so that "@", ":" or "%" in a user name or password survive.
    Kavri::URI server = operationUri;
    server.SetPath("");
    url = server.ToEncodedString(session.GetPathnameCharset());
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
}

void FTPOpenOperation::Execute() {
    if (curlHandle) throw WirnaException(Error::AlreadyConnected);
    if (operationUri.GetScheme() != "ftp") throw WirnaException(Error::InvalidArgument);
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
        curl_easy_cleanup(curlHandle);
        curlHandle = nullptr;
        throw;
    }

    int failure = -1;
    switch (rc) {
        case CURLE_LOGIN_DENIED:
            failure = Error::LoginRefused;
            break;
        case CURLE_OPERATION_TIMEDOUT:
            failure = Error::TimedOut;
            break;
        case CURLE_COULDNT_CONNECT:
        case CURLE_WEIRD_SERVER_REPLY:
        case CURLE_RECV_ERROR:
            failure = Error::ConnectionFailed;
            break;
        default:
            break;
    }
    if (failure >= 0) {
        curl_easy_cleanup(curlHandle);
        curlHandle = nullptr;
        if (session.IsCancelRequested()) throw WirnaException(Error::Cancelled);
        WirnaException refused(failure);
        refused.protocolErrorCode = rc;
        refused.replyCode = session.lastReplyCode;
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
        const std::string name = probe.GetFilename(false);
        std::vector<DirEntry> entries;
        session.GetDirListing(operationUri, entries, 1, nullptr, false);
        for (const DirEntry& entry : entries) {
            if (entry.uri.GetPath() == name) {
                difference = now - entry.modTime.ToTime_t();
                break;
            }
        }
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
