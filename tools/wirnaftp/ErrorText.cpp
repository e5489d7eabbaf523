#include "ErrorText.h"

#include <algorithm>
#include <iostream>
#include <iterator>

#include <curl/curl.h>

#include "TerminalText.h"

namespace wirnaftp {

namespace {

// Indexed by the code. 8 and 15 are never raised; they still read as something a person understands.
const char* const kMessages[] = {
    /* 0 */ "unexpected failure inside the FTP library",
    /* 1 */ "out of memory",
    /* 2 */ "cancelled",
    /* 3 */ "server name not found",
    /* 4 */ "connection failed",
    /* 5 */ "timed out, or the data connection could not be set up",  // "timed out" while connecting
    /* 6 */ "login refused: wrong user name or password",
    /* 7 */ "the server answered in a way the protocol does not allow",
    /* 8 */ "unknown failure",
    /* 9 */ "already connected",
    /* 10 */ "not connected",
    /* 11 */ "the channel is busy with another request",
    /* 12 */ "invalid argument or property value",
    /* 13 */ "the target already exists",
    /* 14 */ "no such file or directory",
    /* 15 */ "unknown failure",
    /* 16 */ "access denied",
    /* 17 */ "no space left on the server",
    /* 18 */ "reading or writing the local file failed",
    /* 19 */ "the transfer broke off or arrived incomplete",
    /* 20 */ "directory not empty",
    /* 21 */ "not a directory",
    /* 22 */ "is a directory",
    /* 23 */ "invalid name",
    /* 24 */ "not supported by this server",
};
static_assert(std::size(kMessages) == KavriWirna::Error::NotSupported + 1, "one message per code 0 to 24");

const char* MessageFor(int code) {
    if (code < 0 || code >= static_cast<int>(std::size(kMessages))) return "unknown failure";
    return kMessages[code];
}

// What a person can do about a TLS failure, by its libcurl result and the command it answered; empty for other
// failures. The library's text for the failure ("TLS: ...") says which check failed.
std::string TlsAdvice(const KavriWirna::WirnaException& failure, const std::string& lastVerb) {
    if (failure.code != KavriWirna::Error::ConnectionFailed) return {};
    const bool controlConnection = lastVerb.empty() || lastVerb == "AUTH";
    switch (failure.protocolErrorCode) {
        case CURLE_USE_SSL_FAILED:
            if (lastVerb == "PROT")
                return "the server protects no data connection; use it without --tls only on a network you trust";
            return "the server offers no TLS; use it without --tls only on a network you trust";
        case CURLE_PEER_FAILED_VERIFICATION:
            return "pass the CA that signed the server's certificate with --cacert FILE, connect by the name "
                   "the certificate was made for, or have an out-of-date certificate renewed";
        case CURLE_SSL_CACERT_BADFILE: return "check the file given with --cacert";
        case CURLE_SSL_CONNECT_ERROR:
            if (!controlConnection) return "the server's TLS for data connections failed; ask its administrator";
            return "check that the server speaks TLS on this port (ftps:// expects TLS from the first byte)";
        default: return {};
    }
}

bool HoldsControlCharacter(const std::string& text) {
    return std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

struct TimeLimits {
    long operation = -1;  // unknown
    long stall = 0;
};
TimeLimits& Limits() {
    static TimeLimits limits;
    return limits;
}

// The codes whose message names no cause that the server's words could not make plainer.
bool ServerTellsMore(int code) {
    using namespace KavriWirna::Error;
    return code == ConnectionFailed || code == LoginRefused || code == UnexpectedReply || code == AccessDenied ||
           code == NoSpace || code == NotSupported || code == Unclassified;
}

}  // namespace

std::string DescribeFailure(const KavriWirna::WirnaException& failure, const std::string& subject,
                            const Dialogue& dialogue) {
    const std::string& serverSaid = dialogue.reply;
    const bool connecting = dialogue.connecting;
    using namespace KavriWirna::Error;
    // A 421 is the server ending the session, whatever code libcurl's reading of it sorts to.
    const bool ended = failure.replyCode == 421 && (failure.code == ConnectionFailed || failure.code == TimedOut);
    const bool said = !serverSaid.empty() && failure.replyCode != 0 && (ended || ServerTellsMore(failure.code));
    std::string text = MessageFor(failure.code);
    // The server's reason stands in for a guess at it.
    if (said && failure.code == LoginRefused) text = "login refused";
    if (ended) text = "the server ended the session";
    // No data connection exists yet while connecting: a time-out there is the server's. Without a limit on the
    // whole operation, libcurl's time-out after the connect is the stall limit's.
    if (connecting && !ended && failure.code == TimedOut) text = "timed out";
    const TimeLimits& limits = Limits();
    if (!connecting && !ended && failure.code == TimedOut && failure.protocolErrorCode == CURLE_OPERATION_TIMEDOUT &&
        limits.operation == 0 && limits.stall > 0)
        text = "timed out: no data for " + std::to_string(limits.stall) + " s";
    // The library refuses such a name wherever it would go into a URL; the person sees which rule it broke.
    if (failure.code == InvalidName && HoldsControlCharacter(subject)) text = "the name holds a control character";
    text += " (error " + std::to_string(failure.code);
    if (failure.replyCode != 0) text += ", reply " + std::to_string(failure.replyCode);
    text += ")";
    if (!failure.message.empty()) text += ": " + failure.message;
    // What failed, where the library says more than the code: the TLS failures.
    if (failure.protocolErrorText.rfind("TLS: ", 0) == 0) text += ": " + failure.protocolErrorText;
    if (said) text += "; the server says: " + serverSaid;
    const std::string advice = TlsAdvice(failure, dialogue.lastVerb);
    if (!advice.empty()) text += "; " + advice;
    return text;
}

void SetTimeLimits(long operation, long stall) { Limits() = {operation, stall}; }

void PrintError(const std::string& what, const std::string& happened) {
    std::cerr << "wirnaftp: " << Escaped(what) << ": " << Escaped(happened) << '\n';
}

}  // namespace wirnaftp
