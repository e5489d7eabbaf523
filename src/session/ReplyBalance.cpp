#include "ReplyBalance.h"

#include <strings.h>

#include <algorithm>

namespace KavriWirna {

namespace {
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
}  // namespace

void ReplyBalance::CommandSent(const char* data, size_t size) {
    if (!data) return;
    commandsSent_ += static_cast<size_t>(std::count(data, data + size, '\n'));
    loginCommandAwaited_ = size >= 5 && (strncasecmp(data, "USER ", 5) == 0 || strncasecmp(data, "PASS ", 5) == 0);
}

bool ReplyBalance::Accept(const char* line, size_t size) {
    if (unmatched_ || !ReplyAwaited()) {
        unmatched_ = true;
        return false;
    }
    const bool final = line && size > 3 && IsDigit(line[0]) && IsDigit(line[1]) && IsDigit(line[2]) && line[3] == ' ';
    if (!final || line[0] == '1') return true;
    const bool loggedIn = std::equal(line, line + 3, "230") || std::equal(line, line + 3, "202");
    if (loginCommandAwaited_ && line[0] == '2' && !loggedIn) {
        unmatched_ = true;
        return false;
    }
    ++finalReplies_;
    return true;
}

}  // namespace KavriWirna
