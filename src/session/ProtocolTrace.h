// Turns libcurl's protocol trace into status lines: one line per complete dialogue line, prefixed
// " < " (received) or " > " (sent); a password sent with PASS is never part of a line.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace KavriWirna {

class ProtocolTrace {
public:
    enum Direction { Received, Sent };
    // A carried partial line is cut at this many bytes, so a server that never ends a line cannot grow memory.
    static constexpr size_t kMaxLineLength = 8192;
    static constexpr const char* kReceivedPrefix = " < ";
    static constexpr const char* kSentPrefix = " > ";

    // Splits `size` bytes at CR and LF; every complete non-empty line goes to `publish`, a trailing partial
    // line is carried to the next call and completed there (taking that call's direction). An exception
    // from `publish` propagates and drops the rest of the chunk.
    void Feed(Direction direction, const char* data, size_t size,
              const std::function<void(const std::string& line)>& publish);
    const std::string& Carry() const { return carry_; }

private:
    std::string carry_;
};

}  // namespace KavriWirna
