// The words of a shell line: split at blanks, with '...' and "..." quoting and "\" escaping one character,
// as a POSIX shell reads them but without any expansion.
#pragma once

#include <string>
#include <vector>

namespace wirnaftp {

// Throws UsageError for a quote that is not closed or a "\" at the end.
std::vector<std::string> SplitWords(const std::string& line);

// The word being typed at the end of `line` (empty after a blank) with its quotes and escapes removed, and
// where it starts in `line`.
struct LastWord {
    std::string text;
    size_t start = 0;
};
LastWord LastWordOf(const std::string& line);

}  // namespace wirnaftp
