// The one policy from libcurl results to the channel's error codes: a row per result, a column per phase
// of an operation, each cell naming the course the failure takes and its code.
#pragma once

#include <string>

#include <curl/curl.h>

namespace KavriWirna {

// CURLE_TOO_LARGE, which libcurl's headers name from 8.6 on: a reply line longer than libcurl takes, and
// a reply longer than the session takes (ReplyBalance::kMaxReplyBytes).
constexpr CURLcode kCurlTooLarge = static_cast<CURLcode>(100);

// Where in an operation a libcurl result arose.
enum class Phase {
    Connect,   // the connect, which establishes the connection, logs in and enters the start directory
    Command,   // commands sent once libcurl has entered the URL's directory, no data moved
    Transfer,  // a download or an upload over a data connection
    Listing,   // a directory listing over a data connection
};

// What a failed result leads to.
enum class Course {
    Fail,        // the operation fails with the code
    Drop,        // the connect drops a connection that never became usable (no QUIT) and fails with the code
    AbortData,   // the data connection could not be set up: "ABOR", then 5
    NotEntered,  // libcurl could not enter the URL's directory: 14 or 16 by whether it exists
    Refusal,     // for a last reply of 450 or more the operation's refusal rule; otherwise Fail
    Rule,        // the operation's refusal rule whatever the last reply; Fail when it settles nothing
};

struct ResultOutcome {
    Course course;
    int code;  // the error code of Fail and Drop, and of the other courses where they end in a failure
};

// What a failed `result` (not CURLE_OK) leads to in `phase`, after a last reply with code `lastReply`.
ResultOutcome OutcomeFor(CURLcode result, int lastReply, Phase phase);
// True for the results of a TLS failure, whose protocolErrorText starts with "TLS:".
bool IsTlsFailure(CURLcode result);
// The protocolErrorText of a failure with `result`: for TLS results what failed, as "TLS: ..." (the
// certificate checks read `handle`'s verification result); "libcurl result code" for the others.
// `dataProtectionAsked`: "PROT P" went out on this login, so AUTH TLS was accepted and a refusal or a
// handshake that fails is the data connection's.
std::string FailureDetailFor(CURLcode result, CURL* handle, bool dataProtectionAsked);

}  // namespace KavriWirna
