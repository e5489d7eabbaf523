#include "ErrorText.h"

namespace wirnaftp {

namespace {

const char* MessageFor(int code) {
    using namespace KavriWirna::Error;
    switch (code) {
        case Unclassified: return "unexpected failure";
        case OutOfMemory: return "out of memory";
        case Cancelled: return "cancelled";
        case HostNotFound: return "server name not found";
        case ConnectionFailed: return "connection failed";
        case TimedOut: return "timed out";
        case LoginRefused: return "login refused: wrong user name or password";
        case UnexpectedReply: return "unexpected reply from the server";
        case AlreadyConnected: return "already connected";
        case NotConnected: return "not connected";
        case Busy: return "the channel is busy with another request";
        case InvalidArgument: return "invalid argument";
        case AlreadyExists: return "already exists";
        case NotFound: return "no such file or directory";
        case AccessDenied: return "access denied";
        case NoSpace: return "no space left on the server";
        case StreamFailure: return "local file failed";
        case TransferFailed: return "transfer failed";
        case DirectoryNotEmpty: return "directory not empty";
        case NotADirectory: return "not a directory";
        case IsADirectory: return "is a directory";
        case InvalidName: return "invalid name";
        case NotSupported: return "not supported";
        default: return "unknown failure";
    }
}

}  // namespace

std::string DescribeFailure(const KavriWirna::WirnaException& failure) {
    std::string text = std::string(MessageFor(failure.code)) + " (error " + std::to_string(failure.code) + ")";
    if (!failure.message.empty()) text += ": " + failure.message;
    return text;
}

}  // namespace wirnaftp
