#include "listing/ListingLineSplitter.h"

#include <algorithm>

namespace KavriWirna {

namespace {
bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }
}  // namespace

ListingLineSplitter::ListingLineSplitter(LineHandler onLine) : onLine(std::move(onLine)) {}

void ListingLineSplitter::Feed(const char* data, size_t size) {
    const char* const end = data + size;
    while (data != end) {
        const char* lineEnd = std::find_if(data, end, IsLineEnd);
        line.append(data, lineEnd);
        if (lineEnd == end) return;
        if (!line.empty()) DeliverLine();
        data = lineEnd + 1;
    }
}

void ListingLineSplitter::Finish() {
    if (!line.empty()) DeliverLine();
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
