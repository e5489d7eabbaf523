/*
 * Cuts a line into words in one pass over its characters. Words reports an unfinished quote or
 * escape through `open` and does not throw, so SplitWords can refuse such a line while LastWordOf
 * takes it as a word still being typed.
 */
#include "CommandLine.h"

#include "Commands.h"

namespace wirnaftp {

namespace {

struct Word {
    std::string text;
    size_t start;
};

// The words of `line`; an unfinished quote or escape at the end is `open`, and `ended` says whether the
// line ends after a blank that is no part of a word.
std::vector<Word> Words(const std::string& line, bool& open, bool& ended) {
    std::vector<Word> words;
    bool inWord = false;
    char quote = 0;
    open = false;
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (!quote && (c == ' ' || c == '\t')) {
            inWord = false;
            continue;
        }
        // A word begins at its first raw character, an opening quote included: get "a b" gives
        // "get" at 0 and "a b" at 4, and a bare pair of quotes gives an empty word.
        if (!inWord) {
            words.push_back({"", i});
            inWord = true;
        }
        std::string& text = words.back().text;
        if (quote) {
            if (c == quote)
                quote = 0;
            else if (c == '\\' && quote == '"' && i + 1 < line.size() && (line[i + 1] == '"' || line[i + 1] == '\\'))
                text += line[++i];
            else
                text += c;
        } else if (c == '\'' || c == '"') {
            quote = c;
        } else if (c == '\\') {
            if (i + 1 == line.size()) {
                open = true;
                break;
            }
            text += line[++i];
        } else {
            text += c;
        }
    }
    open = open || quote != 0;
    ended = !inWord;
    return words;
}

}  // namespace

std::vector<std::string> SplitWords(const std::string& line) {
    bool open = false, ended = false;
    std::vector<std::string> words;
    for (Word& word : Words(line, open, ended)) words.push_back(std::move(word.text));
    if (open) throw UsageError("the line ends inside a quote or after a \\");
    return words;
}

LastWord LastWordOf(const std::string& line) {
    bool open = false, ended = false;
    const std::vector<Word> words = Words(line, open, ended);
    // An empty line ends here too, so words.back() below has a word to return.
    if (ended) return {"", line.size()};
    return {words.back().text, words.back().start};
}

}  // namespace wirnaftp
