#include "listing/ListingLineSplitter.h"

#include <algorithm>

namespace KavriWirna {

ListingLineSplitter::ListingLineSplitter(LineHandler onLine) : onLine(std::move(onLine)) {}

bool ListingLineSplitter::Feed(const char* data, size_t size) {
    // A line may be held with one byte more than the limit: the carriage return of its line end.
    constexpr size_t kHeldLength = kMaxLineLength + 1;
    const char* const end = data + size;
    while (data != end && !overlong) {
        const char* lineEnd = std::find(data, end, '\n');
        if (static_cast<size_t>(lineEnd - data) > kHeldLength - line.size()) {
            Refuse();
            break;
        }
        line.append(data, lineEnd);
        if (lineEnd == end) break;
        data = lineEnd + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.size() > kMaxLineLength) {
            Refuse();
            break;
        }
        if (!line.empty()) DeliverLine();
    }
    return !overlong;
}

bool ListingLineSplitter::Finish() {
    if (line.size() > kMaxLineLength) Refuse();
    if (!line.empty() && !overlong) DeliverLine();
    return !overlong;
}

void ListingLineSplitter::Refuse() {
    overlong = true;
    line.clear();
    line.shrink_to_fit();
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
