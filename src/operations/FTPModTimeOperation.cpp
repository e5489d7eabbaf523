#include "operations/FTPModTimeOperation.h"

#include <cctype>
#include <vector>

#include "WirnaFTP/Brellix/TimeStamp.h"
#include "WirnaFTP/DirEntry.h"
#include "listing/CalendarDays.h"
#include "operations/ReplyCodes.h"
#include "session/FTPNetChannelProcessor.h"
#include "session/ReplyLine.h"

namespace KavriWirna {

namespace {

constexpr int kFractionDigits = 7;  // a TimeStamp tick is 100 ns

}  // namespace

// "213 20240229123015.5" fills the fields with 2024, 2, 29, 12, 30 and 15, and the fraction 5 is
// scaled to 5000000 ticks. `ticks` is written only on success.
bool ParseMdtmReply(const std::string& line, long long& ticks) {
    // year, month, day, hour, minute, second: the digits each takes, then the fraction takes the rest.
    static const int kFieldDigits[] = {4, 2, 2, 2, 2, 2};
    long long fields[6] = {};
    long long fraction = 0;
    int fractionDigits = 0;
    size_t field = 0;
    int digitsInField = 0;
    // Skips the three-digit code and its separator; a shorter line leaves the fields unfilled and
    // is refused below.
    size_t i = 4;
    for (; i < line.size(); ++i) {
        const char c = line[i];
        if (c == '.') continue;
        if (c < '0' || c > '9') break;
        const int digit = c - '0';
        if (field < 6) {
            fields[field] = fields[field] * 10 + digit;
            if (++digitsInField == kFieldDigits[field]) {
                ++field;
                digitsInField = 0;
            }
        } else if (fractionDigits++ < kFractionDigits) {
            // Digits past the seventh are dropped but still counted, so the scaling loop below
            // adds no zeros for them.
            fraction = fraction * 10 + digit;
        }
    }
    // A trailing CR LF passes, while a letter directly after the digits does not.
    if (field < 6 || (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i])))) return false;
    const long long year = fields[0];
    const long long month = fields[1];
    if (year < 1 || month < 1 || month > 12) return false;
    // Second 60 is let through for leap seconds and counts as the start of the next minute.
    if (fields[2] < 1 || fields[2] > DaysInMonth(year, month) || fields[3] > 23 || fields[4] > 59 || fields[5] > 60)
        return false;

    const long long days = DaysFromCivil(year, month, fields[2]);
    const long long seconds =
        days * 86400 + fields[3] * 3600 + fields[4] * 60 + fields[5] + Kavri::TimeStamp::kUnixEpochSeconds;
    for (int k = fractionDigits; k < kFractionDigits; ++k) fraction *= 10;
    ticks = seconds * Kavri::TimeStamp::kTicksPerSecond + fraction;
    return true;
}

FTPModTimeOperation::FTPModTimeOperation(FTPNetChannelProcessor& owner, const Kavri::URI& location, long long* ticks,
                                         NetChannelListener* caller)
    : FTPOperation(owner, location, caller, Target::Item), ticksOut(ticks) {
    *ticksOut = 0;
    FollowRefusalRule(RefusalOperation::ModTime);
}

void FTPModTimeOperation::Execute() {
    HandlerRegistration<HeaderCallbackHandler> registration(session.HeaderHandlers(), this);
    // A refused "MDTM" that the refusal rule lets go on leaves the time to the parent's listing.
    if (!RunCommands({"MDTM " + itemName})) TakeTimeFromListing();
    if (timeInvalid) throw WirnaException(Error::UnexpectedReply);
    // A reply that the server accepted but that carries no time ("202 Not implemented") says no more
    // than a refusal.
    if (!timeFound) TakeTimeFromListing();
}

void FTPModTimeOperation::TakeTimeFromListing() {
    ApplyRootRule(RootOperation::ModTime);
    Kavri::URI parent = operationUri;
    const std::string name = parent.RemoveLastPathComponent();
    std::vector<DirEntry> entries;
    session.GetDirListing(parent, entries, 1, nullptr, false);
    for (const DirEntry& entry : entries) {
        if (entry.uri.GetPath() == name) {
            *ticksOut = entry.modTime.ToInt64();
            timeFound = true;
            return;
        }
    }
    throw WirnaException(Error::NotFound);
}

size_t FTPModTimeOperation::OnHeader(const char* data, size_t size, size_t count) {
    const size_t n = size * count;
    if (!data || n == 0) return n;
    if (LeadingInteger(data, n) != Reply::FileStatus) return n;
    long long ticks = 0;
    if (ParseMdtmReply(std::string(data, n), ticks)) {
        *ticksOut = ticks;
        timeFound = true;
    } else {
        // An exception must not pass through libcurl's C code, so the failure is only noted here
        // and Execute throws it.
        timeInvalid = true;
    }
    return n;
}

}  // namespace KavriWirna
