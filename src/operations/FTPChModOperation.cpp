#include "operations/FTPChModOperation.h"

#include <cstdint>
#include <cstdio>

#include "operations/ReplyCodes.h"
#include "session/FTPNetChannelProcessor.h"

namespace KavriWirna {

namespace {

constexpr int kHighestMode = 0777;

std::string OctalDigits(int mode) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%o", static_cast<unsigned>(static_cast<std::uint32_t>(mode)));
    return digits;
}

}  // namespace

FTPChModOperation::FTPChModOperation(FTPNetChannelProcessor& owner, const Kavri::URI& location, int mode,
                                     NetChannelListener* caller)
    : FTPOperation(owner, location, caller, Target::Item), command("SITE CHMOD " + OctalDigits(mode) + " " + itemName) {
    if (mode > kHighestMode) throw WirnaException(Error::InvalidArgument);
}

void FTPChModOperation::Execute() { RunCommands({command}); }

bool FTPChModOperation::OnRefused(int replyCode) {
    if (replyCode >= Reply::CommandNotUnderstood && replyCode <= Reply::CommandNotImplementedForParameter)
        throw WirnaException(Error::NotSupported);
    RaiseNotFoundOrDenied(operationUri);
}

}  // namespace KavriWirna
