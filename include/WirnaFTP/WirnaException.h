// The one exception type of the library: a numeric error code and optional detail fields.
// Thrown and caught by value; copies carry every field. The host owns the messages for the codes.
#pragma once

#include <string>

#include "Brellix/URI.h"

namespace KavriWirna {

namespace Error {
// The error codes. Where several could apply to one refusal, the more specific wins:
// NotFound (14) when the path is missing, IsADirectory (22) when a file operation meets a directory,
// then AccessDenied (16) for a path that exists but is refused, and NoSpace (17) only for an upload
// refused with reply 552.
enum Code : int {
    Unclassified = 0,       // an unexpected failure: thread primitives, foreign exceptions, libcurl 40, 41, 44
    OutOfMemory = 1,        // memory ran out, in the library or in libcurl (result 27)
    Cancelled = 2,          // Cancel was called for the request, or libcurl was stopped by a callback
    HostNotFound = 3,       // the server's name (or a proxy's) could not be resolved
    ConnectionFailed = 4,   // the connection or operation failed and nothing more specific is known; also every
                            // TLS failure (protocolErrorText "TLS: ..." says what: AUTH TLS or PROT P refused,
                            // the handshake of the control or of a data connection, untrusted, expired or
                            // other-host certificate), never followed by clear text
    TimedOut = 5,           // a time limit ran out, or the data connection could not be set up ("ABOR" was sent)
    LoginRefused = 6,       // the server refused the user name or password
    UnexpectedReply = 7,    // the server answered in a way the protocol does not allow here
    AlreadyConnected = 9,   // OpenConnection on a connected channel
    NotConnected = 10,      // an operation that needs a connection, on a channel without one
    Busy = 11,              // another request is queued or running, or the worker used a call it may not use
    InvalidArgument = 12,   // a bad argument: another server's location, a bad property value, a mode above 0777,
                            // a resumed download past the end of the file, a resumed upload whose position is
                            // not the size of the server's file
    AlreadyExists = 13,     // the target of MkDir or Rename exists
    NotFound = 14,          // the file or directory does not exist
    AccessDenied = 16,      // the path exists but the server refuses the operation on it
    NoSpace = 17,           // an upload was refused for lack of storage (reply 552)
    StreamFailure = 18,     // the host's stream was not good, or failed during the transfer, or cannot tell its
                            // position for a resumed transfer
    TransferFailed = 19,    // the transfer broke off or arrived incomplete
    DirectoryNotEmpty = 20, // RemoveDir of a directory that still has entries
    NotADirectory = 21,     // a listing of a path that is not a directory
    IsADirectory = 22,      // a file operation on a directory, or on "/"
    InvalidName = 23,       // an empty path, a name with one of "<>*&?", a CR, LF or NUL byte in any part of a
                            // location (user name and password too) or in the bytes a name becomes in the
                            // server's character set; a control character in the user name, the password or
                            // the bytes of a path that libcurl takes in a URL (NetChannel.h says which); nothing
                            // is sent, the connection stays
    NotSupported = 24,      // RemoteCopy, PutData with option true, SITE CHMOD refused with 500 to 504, a resumed
                            // transfer in ASCII mode, or one whose "REST" the server refuses
};

// Whether a failure leaves the connection usable, a column of the codes above: true where the failure
// concerns only what the call named (its path, its stream, its arguments), so that the channel stays
// connected and its next call goes on (after a broken transfer over a new connection that the channel opens
// itself); false where the connection, the login, the server's replies or a time limit failed, for a cancel
// (it drops the connection), and where nothing tells.
struct CodeRule {
    Code code;
    bool connectionUsable;
};
inline constexpr CodeRule kCodeRules[] = {
    {Unclassified, false},     {OutOfMemory, false},      {Cancelled, false},       {HostNotFound, false},
    {ConnectionFailed, false}, {TimedOut, false},         {LoginRefused, false},    {UnexpectedReply, false},
    {AlreadyConnected, true},  {NotConnected, false},     {Busy, true},             {InvalidArgument, true},
    {AlreadyExists, true},     {NotFound, true},          {AccessDenied, true},     {NoSpace, true},
    {StreamFailure, true},     {TransferFailed, true},    {DirectoryNotEmpty, true}, {NotADirectory, true},
    {IsADirectory, true},      {InvalidName, true},       {NotSupported, true},
};

// The connectionUsable column for `code`; false for a code the table does not hold.
constexpr bool LeavesConnectionUsable(int code) {
    for (const CodeRule& rule : kCodeRules)
        if (rule.code == code) return rule.connectionUsable;
    return false;
}
}  // namespace Error

struct WirnaException {
    explicit WirnaException(int errorCode) : code(errorCode) {}

    int code;
    const char* extraText = "";  // carried for the host, never set by this library
    Kavri::URI extraUri;         // carried for the host, never set by this library
    int extraCode = 0;           // carried for the host, never set by this library
    std::string message;         // free text about the failure
    int protocolErrorCode = 0;   // errno of a failed thread primitive, or the libcurl result code
    int replyCode = 0;           // the last FTP reply code, set together with a libcurl result
    std::string protocolErrorText;  // what protocolErrorCode holds
    const char* sourceFile = nullptr;  // the source file that raised the failure, where recorded
    int sourceLine = 0;
};

}  // namespace KavriWirna
