// Fuzz target: ListingLineSplitter fed in chunks. The first input byte gives the number of chunk sizes that
// follow (one byte each, used in turn; 0 feeds an empty chunk and then one byte); the rest is the listing
// text. However it is cut, the text must give the same lines as when fed whole, none empty, none with a line feed.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "listing/ListingLineSplitter.h"

namespace {

using Lines = std::vector<std::string>;

Lines Split(const char* text, size_t size, const std::vector<size_t>& chunkSizes) {
    Lines lines;
    KavriWirna::ListingLineSplitter splitter([&lines](const std::string& line) {
        if (line.empty() || line.find('\n') != std::string::npos) std::abort();
        lines.push_back(line);
    });
    size_t offset = 0;
    for (size_t turn = 0; offset < size; ++turn) {
        const size_t wanted = chunkSizes.empty() ? size : chunkSizes[turn % chunkSizes.size()];
        if (wanted == 0) splitter.Feed(text + offset, 0);
        const size_t chunk = std::min(std::max<size_t>(wanted, 1), size - offset);
        splitter.Feed(text + offset, chunk);
        offset += chunk;
    }
    splitter.Finish();
    return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const size_t sizeCount = std::min<size_t>(data[0], size - 1);
    const std::vector<size_t> chunkSizes(data + 1, data + 1 + sizeCount);
    const char* text = reinterpret_cast<const char*>(data + 1 + sizeCount);
    const size_t textSize = size - 1 - sizeCount;
    if (Split(text, textSize, chunkSizes) != Split(text, textSize, {textSize})) std::abort();
    return 0;
}
