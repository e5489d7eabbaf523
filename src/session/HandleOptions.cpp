#include "session/HandleOptions.h"

#include <algorithm>
#include <climits>
#include <cstdlib>

#include "session/FTPNetChannelProcessor.h"
#include "session/LibcurlVersionRules.h"

namespace KavriWirna {

namespace {

// Larger blocks than libcurl's defaults (16 KiB received, 64 KiB sent): fewer system calls, callbacks and
// wake-ups per byte. The receive buffer stays below 128 KiB, where glibc starts to map a block on its own.
// libcurl 7.88.1 frees that buffer after each perform, and hands a reply left unread by the perform before
// to the callbacks at the old buffer's address, the distance to the new buffer counted into its length:
// a mapped block that lands below the old one makes that length negative, and libcurl counts it down for
// good (ConnectionReuseTest holds that case; the callbacks refuse such a line without reading it).
constexpr long kReceiveBufferBytes = 100 << 10;  // as the curl program
constexpr long kSendBufferBytes = 2 << 20;  // libcurl's largest
// The control connection sits idle while a long transfer moves, and gateways drop idle connections after
// a few minutes, so the final reply would never come; libcurl owns the connection then and no NOOP can
// be sent, so TCP keeps it alive.
constexpr long kKeepAliveSeconds = 60;

unsigned LibcurlVersion() { return curl_version_info(CURLVERSION_NOW)->version_num; }

// TLS from the "ftps" scheme or the "FTPS" property, verified as "TLSVerify" and "TLSCAFile" say.
// Returns whether TLS was requested.
bool ApplyTlsOptions(CURL* handle, const ChannelProperties& settings, const Kavri::URI& server,
                     TlsSessionKeeper& keeper) {
    // "ftps" speaks TLS from the first byte (libcurl's port 990 unless given); libcurl then protects
    // the data connections as with AUTH TLS.
    const bool implicit = server.GetScheme() == "ftps";
    long use = CURLUSESSL_NONE;
    if (implicit || settings.ftps == ChannelProperties::Ftps::Explicit) use = CURLUSESSL_ALL;
    else if (settings.ftps == ChannelProperties::Ftps::Try) use = CURLUSESSL_TRY;
    curl_easy_setopt(handle, CURLOPT_USE_SSL, use);
    if (use == CURLUSESSL_NONE) return false;
    // libcurl would send "AUTH SSL" first.
    curl_easy_setopt(handle, CURLOPT_FTPSSLAUTH, static_cast<long>(CURLFTPAUTH_TLS));
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, settings.tlsVerify ? 1L : 0L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, settings.tlsVerify ? 2L : 0L);
    if (!settings.tlsCaFile.empty()) curl_easy_setopt(handle, CURLOPT_CAINFO, settings.tlsCaFile.c_str());
    // TLS 1.2 or later, at most 1.2 where the libcurl would fail session reuse with 1.3.
    const bool capped = CapsTlsAtVersion12(LibcurlVersion());
    const long highest = capped ? CURL_SSLVERSION_MAX_TLSv1_2 : CURL_SSLVERSION_MAX_DEFAULT;
    curl_easy_setopt(handle, CURLOPT_SSLVERSION, CURL_SSLVERSION_TLSv1_2 | highest);
    if (!settings.tlsVerify && capped && TlsSessionKeeper::Usable()) keeper.Attach(handle);
    return true;
}

// The time limits of the next libcurl run: what is left of the outermost operation's "OpTOut", the
// connect limit "CnTOut", and the stall limit "StallTOut" (no byte moved, no reply, for that long).
// Throws 5 when no time is left.
void ApplyTimeLimits(FTPNetChannelProcessor& session, CURL* handle) {
    const long left = session.OperationMillisLeft();
    if (left == 0) throw WirnaException(Error::TimedOut);
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, left == OperationDeadline::kNoLimit ? 0L : left);
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, static_cast<long>(session.Settings().connectTimeout));
    // The stall limit is libcurl's reply wait, the wait for an active data connection and its low-speed
    // check (below 1 byte/s for that long). libcurl refuses a reply wait above INT_MAX milliseconds and
    // would keep the previous one; 0 restores its defaults.
    const long stall = std::min(static_cast<long>(session.Settings().stallTimeout), static_cast<long>(INT_MAX / 1000));
    curl_easy_setopt(handle, CURLOPT_SERVER_RESPONSE_TIMEOUT, stall);
    curl_easy_setopt(handle, CURLOPT_ACCEPTTIMEOUT_MS, stall * 1000);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, stall > 0 ? 1L : 0L);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, stall);
}

}  // namespace

bool ApplyConnectionOptions(FTPNetChannelProcessor& session, CURL* handle, const Kavri::URI& server,
                            TlsSessionKeeper& tlsSessions) {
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
    curl_easy_setopt(handle, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(handle, CURLOPT_TCP_KEEPIDLE, kKeepAliveSeconds);
    curl_easy_setopt(handle, CURLOPT_TCP_KEEPINTVL, kKeepAliveSeconds);
    // libcurl fixes the passive command when it connects, so this is the one that counts (libcurl falls
    // back to PASV itself where EPSV is refused).
    curl_easy_setopt(handle, CURLOPT_FTP_USE_EPSV, 1L);
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    ApplyTimeLimits(session, handle);
    curl_easy_setopt(handle, CURLOPT_VERBOSE, 1L);
    curl_easy_setopt(handle, CURLOPT_DEBUGFUNCTION, &FTPNetChannelProcessor::CurlDebugCallback);
    curl_easy_setopt(handle, CURLOPT_DEBUGDATA, &session);
    curl_easy_setopt(handle, CURLOPT_PORT, std::atol(server.GetServerPort().c_str()));
    return ApplyTlsOptions(handle, session.Settings(), server, tlsSessions);
}

void ApplySessionOptions(FTPNetChannelProcessor& session, CURL* handle, bool tlsRequested) {
    ApplyTimeLimits(session, handle);
    bool passive = session.Settings().passiveMode;
    if (!passive && tlsRequested && ActiveModeLacksTls(LibcurlVersion())) {
        passive = true;
        session.SetStatusText(" * active mode with TLS is unsound in this libcurl: passive data connection");
    }
    if (passive) {
        curl_easy_setopt(handle, CURLOPT_FTPPORT, nullptr);
        curl_easy_setopt(handle, CURLOPT_FTP_USE_EPSV, 1L);
    } else {
        // libcurl copies the text.
        curl_easy_setopt(handle, CURLOPT_FTPPORT, session.Settings().activePort.c_str());
        curl_easy_setopt(handle, CURLOPT_FTP_USE_EPRT, 1L);
    }
}

void ApplyPerformOptions(CURL* handle, const OperationOptions& options, bool freshConnection) {
    curl_easy_setopt(handle, CURLOPT_URL, options.url.c_str());
    curl_easy_setopt(handle, CURLOPT_NOBODY, options.body ? 0L : 1L);
    curl_easy_setopt(handle, CURLOPT_UPLOAD, options.upload ? 1L : 0L);
    curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST,
                     options.customRequest.empty() ? nullptr : options.customRequest.c_str());
    curl_easy_setopt(handle, CURLOPT_DIRLISTONLY, options.namesOnly ? 1L : 0L);
    curl_easy_setopt(handle, CURLOPT_TRANSFERTEXT, options.textMode ? 1L : 0L);
    curl_easy_setopt(handle, CURLOPT_CRLF, options.crlf ? 1L : 0L);
    curl_easy_setopt(handle, CURLOPT_RESUME_FROM_LARGE, options.resumeFrom);
    curl_easy_setopt(handle, CURLOPT_APPEND, options.append ? 1L : 0L);
    // One "CWD" with the whole absolute path instead of one per level: a round trip per level saved.
    curl_easy_setopt(handle, CURLOPT_FTP_FILEMETHOD,
                     static_cast<long>(options.stayInDirectory ? CURLFTPMETHOD_NOCWD : CURLFTPMETHOD_SINGLECWD));
    curl_easy_setopt(handle, CURLOPT_FORBID_REUSE, 0L);
    curl_easy_setopt(handle, CURLOPT_FRESH_CONNECT, freshConnection ? 1L : 0L);
}

void EndConnectionAfterPerform(CURL* handle) { curl_easy_setopt(handle, CURLOPT_FORBID_REUSE, 1L); }

void ApplyFarewellOptions(CURL* handle, long replySeconds) {
    curl_easy_setopt(handle, CURLOPT_VERBOSE, 0L);
    curl_easy_setopt(handle, CURLOPT_DEBUGFUNCTION, nullptr);
    curl_easy_setopt(handle, CURLOPT_DEBUGDATA, nullptr);
    // Without a function and its data libcurl passes reply lines to nobody; the function alone, called
    // without the session, would refuse them and abort the QUIT.
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, nullptr);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, nullptr);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, nullptr);
    curl_easy_setopt(handle, CURLOPT_READDATA, nullptr);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, nullptr);
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 1L);
    curl_easy_setopt(handle, CURLOPT_TIMEOUT, replySeconds);
    curl_easy_setopt(handle, CURLOPT_SERVER_RESPONSE_TIMEOUT, replySeconds);
}

}  // namespace KavriWirna
