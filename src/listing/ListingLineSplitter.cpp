/*
 * Collects bytes in one buffer that outlives each call, so a line split over two chunks is joined
 * before the handler sees it. Feed must get the chunks in order, and Finish comes after the last
 * one.
 */
#include "listing/ListingLineSplitter.h"

#include <algorithm>

namespace KavriWirna {

namespace {
bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }
}  // namespace

ListingLineSplitter::ListingLineSplitter(LineHandler onLine) : onLine(std::move(onLine)) {}

bool ListingLineSplitter::Feed(const char* data, size_t size) {
    const char* const end = data + size;
    while (data != end && !overlong) {
        const char* lineEnd = std::find_if(data, end, IsLineEnd);
        // The length is tested before appending, so the buffer never exceeds the limit and the
        // subtraction cannot wrap: with 65000 bytes held, 536 more fit and 537 stop the splitter.
        if (static_cast<size_t>(lineEnd - data) > kMaxLineLength - line.size()) {
            overlong = true;
            line.clear();
            line.shrink_to_fit();
            break;
        }
        line.append(data, lineEnd);
        if (lineEnd == end) break;
        if (!line.empty()) DeliverLine();
        data = lineEnd + 1;
    }
    return !overlong;
}

void ListingLineSplitter::Finish() {
    if (!line.empty() && !overlong) DeliverLine();
}

void ListingLineSplitter::DeliverLine() {
    // Cleared on every exit, so that a handler's exception cannot join this line to the next one.
    struct ClearOnExit {
        std::string& text;
        ~ClearOnExit() { text.clear(); }
    } clear{line};
    onLine(line);
}

}  // namespace KavriWirna
