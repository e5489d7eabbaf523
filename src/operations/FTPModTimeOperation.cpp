#include "FTPModTimeOperation.h"

#include <vector>

#include "ReplyCodes.h"
#include "WirnaFTP/Brellix/TimeStamp.h"
#include "WirnaFTP/DirEntry.h"
#include "session/FTPNetChannelProcessor.h"
#include "session/ReplyLine.h"

namespace KavriWirna {

namespace {

constexpr int kFractionDigits = 7;  // a TimeStamp tick is 100 ns

long long FloorDivide(long long value, long long divisor) {
    return value / divisor - ((value % divisor != 0 && (value < 0) != (divisor < 0)) ? 1 : 0);
}

// Days from 1970-01-01 to the first day of `month` (1-12) of `year`, proleptic Gregorian.
long long DaysToMonthStart(long long year, long long month) {
    year -= month <= 2 ? 1 : 0;
    const long long era = FloorDivide(year, 400);
    const long long yearOfEra = year - era * 400;
    const long long dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5;
    const long long dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

}  // namespace

long long ParseMdtmReply(const std::string& line) {
    if (line.size() <= 4) return 0;
    // year, month, day, hour, minute, second: the digits each takes, then the fraction takes the rest.
    static const int kFieldDigits[] = {4, 2, 2, 2, 2, 2};
    long long fields[6] = {};
    long long fraction = 0;
    int fractionDigits = 0;
    size_t field = 0;
    int digitsInField = 0;
    for (size_t i = 4; i < line.size(); ++i) {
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
            fraction = fraction * 10 + digit;
        }
    }

    // Month 0 is December of the year before, day 0 the last day of the month before, and so on.
    const long long monthIndex = fields[1] - 1;
    const long long year = fields[0] + FloorDivide(monthIndex, 12);
    const long long month = monthIndex - FloorDivide(monthIndex, 12) * 12 + 1;
    const long long days = DaysToMonthStart(year, month) + fields[2] - 1;
    const long long seconds =
        days * 86400 + fields[3] * 3600 + fields[4] * 60 + fields[5] + Kavri::TimeStamp::kUnixEpochSeconds;
    for (int i = fractionDigits; i < kFractionDigits; ++i) fraction *= 10;
    return seconds * Kavri::TimeStamp::kTicksPerSecond + fraction;
}

FTPModTimeOperation::FTPModTimeOperation(FTPNetChannelProcessor& owner, const Kavri::URI& location, long long* ticks,
                                         NetChannelListener* caller)
    : FTPOperation(owner, location, caller, Target::Item), ticksOut(ticks) {
    *ticksOut = 0;
}

void FTPModTimeOperation::Execute() {
    HandlerRegistration<HeaderCallbackHandler> registration(session.headerHandlers, this);
    RunCommands({"MDTM " + itemName});
    // A reply that the server accepted but that carries no time ("202 Not implemented") says no more
    // than a refusal.
    if (!timeFound) TakeTimeFromListing();
}

bool FTPModTimeOperation::OnCommandRefused(int replyCode) {
    if (replyCode != Reply::CommandNotUnderstood) {
        if (!Exists(operationUri)) throw WirnaException(Error::NotFound);
    }
    TakeTimeFromListing();
    return true;
}

void FTPModTimeOperation::TakeTimeFromListing() {
    if (IsRoot()) throw WirnaException(Error::AccessDenied);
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
    if (!data || n == 0 || !IsCurrent()) return n;
    if (LeadingInteger(data, n) == Reply::FileStatus && n > 4) {
        *ticksOut = ParseMdtmReply(std::string(data, n));
        timeFound = true;
    }
    return n;
}

}  // namespace KavriWirna
