/*
 * Gathers trace bytes in one buffer, shared by both directions, until a CR or LF ends the line and
 * publishes it.
 */
#include "session/ProtocolTrace.h"

#include <strings.h>

#include <algorithm>

namespace KavriWirna {

namespace {

bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }

// A sent PASS command is published as the bare command word.
bool CarriesPassword(const std::string& line) {
    return line.size() >= 4 && strncasecmp(line.c_str(), "PASS", 4) == 0 && (line.size() == 4 || line[4] == ' ');
}

}  // namespace

void ProtocolTrace::Feed(Direction direction, const char* data, size_t size,
                         const std::function<void(const std::string& line)>& publish) {
    const char* prefix = direction == Sent ? kSentPrefix : kReceivedPrefix;
    size_t pos = 0;
    while (pos < size) {
        if (IsLineEnd(data[pos])) {
            // The LF of a CRLF finds the carry empty, even when it opens the next chunk.
            if (!carry_.empty()) {
                std::string line;
                // Emptied before the call, so a throwing publish leaves no old text in the next
                // line.
                line.swap(carry_);
                publish(prefix + (direction == Sent && CarriesPassword(line) ? std::string("PASS") : line));
            }
            ++pos;
            continue;
        }
        size_t end = pos;
        while (end < size && !IsLineEnd(data[end])) ++end;
        // With 8190 bytes carried, 2 of 10 more are kept and the rest skipped.
        const size_t room = carry_.size() < kMaxLineLength ? kMaxLineLength - carry_.size() : 0;
        carry_.append(data + pos, std::min(end - pos, room));
        pos = end;
    }
}

}  // namespace KavriWirna
