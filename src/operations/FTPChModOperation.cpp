/*
 * Builds the whole command text at construction, so Execute just sends it and a refusal is sorted
 * by the rule chosen there.
 */
#include "operations/FTPChModOperation.h"

#include <cstdint>
#include <cstdio>

#include "session/FTPNetChannelProcessor.h"

namespace KavriWirna {

namespace {

constexpr int kHighestMode = 0777;

std::string OctalDigits(int mode) {
    char digits[16];
    // Mode 0644 gives "644"; -1 gives "37777777777", whose 11 digits still fit the buffer.
    std::snprintf(digits, sizeof digits, "%o", static_cast<unsigned>(static_cast<std::uint32_t>(mode)));
    return digits;
}

}  // namespace

FTPChModOperation::FTPChModOperation(FTPNetChannelProcessor& owner, const Kavri::URI& location, int mode,
                                     NetChannelListener* caller)
    : FTPOperation(owner, location, caller, Target::Item), command("SITE CHMOD " + OctalDigits(mode) + " " + itemName) {
    // Bounds the mode from above; negative values pass.
    if (mode > kHighestMode) throw WirnaException(Error::InvalidArgument);
    FollowRefusalRule(RefusalOperation::ChMod);
}

void FTPChModOperation::Execute() { RunCommands({command}); }

}  // namespace KavriWirna
