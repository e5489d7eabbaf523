#include "FTPChModOperation.h"

#include <cstdint>
#include <cstdio>

#include "session/FTPNetChannelProcessor.h"

namespace KavriWirna {

namespace {

constexpr int kHighestMode = 0777;
constexpr int kFirstRefusal = 450;
constexpr int kFirstUnknownCommandReply = 500;
constexpr int kLastUnknownCommandReply = 504;

std::string OctalDigits(int mode) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%o", static_cast<unsigned>(static_cast<std::uint32_t>(mode)));
    return digits;
}

}  // namespace

FTPChModOperation::FTPChModOperation(FTPNetChannelProcessor& owner, const Kavri::URI& location, int mode,
                                     NetChannelListener* caller)
    : FTPOperation(owner, location, caller, true, false), command("SITE CHMOD " + OctalDigits(mode) + " " + itemName) {
    if (mode > kHighestMode) throw WirnaException(Error::InvalidArgument);
}

void FTPChModOperation::Execute() { RunCommands({command}); }

bool FTPChModOperation::OnCommandRefused(int replyCode) {
    if (replyCode >= kFirstUnknownCommandReply && replyCode <= kLastUnknownCommandReply)
        throw WirnaException(Error::NotSupported);
    if (replyCode < kFirstRefusal) return false;
    RaiseNotFoundOrDenied(operationUri);
}

}  // namespace KavriWirna
