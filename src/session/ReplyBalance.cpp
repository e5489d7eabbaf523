#include "session/ReplyBalance.h"

#include <strings.h>

#include <algorithm>

#include "session/ReplyLine.h"

namespace KavriWirna {

namespace {

// The successes the commands of the login and of the directory query can get; a 2yz reply other than these
// answers another command. Other commands are not checked: servers differ in the successes they give.
struct Successes {
    const char* verb;
    const char* codes;  // three digits each
};
constexpr Successes kSuccesses[] = {{"USER", "230"}, {"PASS", "230202"}, {"PWD ", "257"}};

bool IsDueSuccess(const char* verb, const char* line) {
    for (const Successes& entry : kSuccesses) {
        if (strncasecmp(verb, entry.verb, 4) != 0) continue;
        for (const char* code = entry.codes; *code; code += 3)
            if (std::equal(code, code + 3, line)) return true;
        return false;
    }
    return true;
}

}  // namespace

void ReplyBalance::CommandSent(const char* data, size_t size) {
    if (!data) return;
    commandsSent_ += static_cast<size_t>(std::count(data, data + size, '\n'));
    // The verb, padded with spaces: "PWD\r\n" is "PWD ".
    size_t verbSize = 0;
    while (verbSize < 4 && verbSize < size && data[verbSize] != ' ' && data[verbSize] != '\r' && data[verbSize] != '\n')
        ++verbSize;
    std::copy(data, data + verbSize, awaitedVerb_);
    std::fill(awaitedVerb_ + verbSize, awaitedVerb_ + 4, ' ');
}

bool ReplyBalance::Accept(const char* line, size_t size) {
    if (overlong_) return false;
    if (unmatched_ || !ReplyAwaited()) {
        unmatched_ = true;
        return false;
    }
    replyBytes_ += size;
    if (replyBytes_ > kMaxReplyBytes) {
        overlong_ = true;
        return false;
    }
    const bool final = line && IsFinalReplyLine(line, size);
    if (final) replyBytes_ = 0;
    if (!final || line[0] == '1') return true;
    if (line[0] == '2' && !IsDueSuccess(awaitedVerb_, line)) {
        unmatched_ = true;
        return false;
    }
    ++finalReplies_;
    return true;
}

}  // namespace KavriWirna
