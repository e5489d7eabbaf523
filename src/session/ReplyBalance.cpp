#include "ReplyBalance.h"

#include <algorithm>

namespace KavriWirna {

namespace {
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
}  // namespace

void ReplyBalance::CommandSent(const char* data, size_t size) {
    if (data) commandsSent_ += static_cast<size_t>(std::count(data, data + size, '\n'));
}

bool ReplyBalance::Accept(const char* line, size_t size) {
    if (unmatched_ || !ReplyAwaited()) {
        unmatched_ = true;
        return false;
    }
    const bool final = line && size > 3 && IsDigit(line[0]) && IsDigit(line[1]) && IsDigit(line[2]) && line[3] == ' ';
    if (final && line[0] != '1') ++finalReplies_;
    return true;
}

}  // namespace KavriWirna
