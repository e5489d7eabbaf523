/*
 * Moves file times between listings, the server and uploads, as whole seconds in UTC. Reading a
 * time yields none rather than a guess, so callers must handle an empty optional. An upload's time
 * travels through channel properties: one is set before the transfer, another read after it tells
 * how the server answered.
 */
#include "KeptTimes.h"

#include "ErrorText.h"

namespace wirnaftp {

using KavriWirna::NetChannel;
using KavriWirna::NetChannelListener;

namespace {

// Renders 0 as "19700101000000"; gmtime_r keeps the local time zone out of it.
std::string UtcDigits(std::time_t time) {
    std::tm utc{};
    gmtime_r(&time, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d%H%M%S", &utc);
    return text;
}

std::string Property(const Invocation& invocation, const std::string& name) {
    KavriWirna::PropertyList properties;
    invocation.requests.Run([&](NetChannel& channel, NetChannelListener* listener) {
        channel.GetProperties(properties, listener, true);
    });
    for (const auto& property : properties)
        if (property.first == name) return property.second;
    return "";
}

}  // namespace

std::optional<std::time_t> ExactTime(const KavriWirna::DirEntry& entry) {
    if (!entry.auxFlag || entry.type != KavriWirna::DirEntry::File) return std::nullopt;
    return static_cast<std::time_t>(entry.modTime.ToTime_t());
}

std::optional<std::time_t> ServerTime(const Invocation& invocation, const std::string& remote) {
    Kavri::TimeStamp first, modified, third;
    try {
        invocation.requests.Run([&](NetChannel& channel, NetChannelListener* listener) {
            channel.GetTimeStamp(Remote(remote), first, modified, third, listener, true);
        });
    } catch (const KavriWirna::WirnaException& failure) {
        // Only a failure that leaves the connection usable counts as "no time"; others go on to
        // the caller, which could not continue on this channel.
        if (!KavriWirna::Error::LeavesConnectionUsable(failure.code)) throw;
        return std::nullopt;
    }
    if (modified.ToInt64() == 0) return std::nullopt;
    return static_cast<std::time_t>(modified.ToTime_t());
}

void UploadWithTime(const Invocation& invocation, std::time_t modified, const std::function<void()>& upload) {
    invocation.requests.Run([&](NetChannel& channel, NetChannelListener* listener) {
        channel.SetProperties({{"PutModTime", UtcDigits(modified)}}, listener, true);
    });
    upload();
    // Read only after the upload returns; if it throws, no note is printed. Any result but "set"
    // and "refused", the empty string included, is reported as not offered.
    const std::string result = Property(invocation, "PutModTimeResult");
    if (result == "set") return;
    invocation.requests.PrintNote(invocation.where, "uploaded; its time is not kept: the server " +
                                                        std::string(result == "refused" ? "refused MFMT"
                                                                                        : "does not offer MFMT"));
}

}  // namespace wirnaftp
