// Cuts listing text, arriving in chunks of any size, into lines: the maximal runs of bytes that are neither
// carriage return nor line feed. Not thread-safe; one splitter serves one transfer.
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
    // chunk. Any run of line-end bytes separates lines, also across chunks, so no empty line is ever
    // delivered. False when a line grows beyond kMaxLineLength: that line and the rest of `data` are not
    // delivered, and neither is anything fed later. An exception from the handler propagates, dropping
    // that line and the rest of the chunk.
    bool Feed(const char* data, size_t size);

    // Delivers the unfinished last line, if any: the end of a listing whose last line has no line end.
    void Finish();

private:
    void DeliverLine();

    LineHandler onLine;
    std::string line;  // the line being collected; between chunks the unfinished last line
    bool overlong = false;
};

}  // namespace KavriWirna
