// Cuts listing text, arriving in chunks of any size, into lines: each ends at a line feed, with a carriage
// return right before it as part of the line end; a carriage return anywhere else is part of the line.
// Not thread-safe; one splitter serves one transfer.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace KavriWirna {

class ListingLineSplitter {
public:
    // Receives each line without its line end, never empty. The text is valid during the call only.
    using LineHandler = std::function<void(const std::string& line)>;

    // The longest line taken: no listing format needs more, and a server that never ends a line must not
    // make the splitter hold the whole transfer.
    static constexpr size_t kMaxLineLength = 64 * 1024;

    explicit ListingLineSplitter(LineHandler onLine);

    // Hands every line that `data` completes to the handler and keeps an unfinished last line for the next
    // chunk, also when a line end is cut between chunks; an empty line is never delivered. False when a
    // line grows beyond kMaxLineLength: that line and the rest of `data` are not delivered, and neither is
    // anything fed later. An exception from the handler propagates, dropping that line and the rest of the
    // chunk.
    bool Feed(const char* data, size_t size);

    // Delivers the unfinished last line, if any: the end of a listing whose last line has no line feed
    // (a carriage return at its end is part of it). False, delivering nothing, as Feed.
    bool Finish();

private:
    void DeliverLine();
    // A line beyond the limit: nothing more is delivered.
    void Refuse();

    LineHandler onLine;
    std::string line;  // the line being collected; between chunks the unfinished last line
    bool overlong = false;
};

}  // namespace KavriWirna
