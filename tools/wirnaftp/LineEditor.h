// Reads the shell's command lines: on a terminal with line editing, history and completion (libedit), from
// anything else line by line with no prompt. Main thread only; one LineEditor at a time.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace wirnaftp {

class LineEditor {
public:
    // The words that may complete `prefix` (the word under the cursor, as typed, quotes and escapes
    // removed; `firstWord`: it is the command); each is inserted quoted as the shell's words are read.
    using Completer = std::function<std::vector<std::string>(const std::string& prefix, bool firstWord)>;

    LineEditor(const std::string& prompt, Completer completer);
    ~LineEditor();
    LineEditor(const LineEditor&) = delete;
    LineEditor& operator=(const LineEditor&) = delete;

    // The next line without its newline, or nothing at the end of the input. Ctrl-C on a terminal clears
    // the line being typed.
    std::optional<std::string> ReadLine();

    // Whether lines come from a terminal, with the editor.
    bool Interactive() const { return editor_ != nullptr; }

    // `word` as the shell reads it back: characters that would split it or quote are escaped with "\".
    static std::string Quoted(const std::string& word);

private:
    struct Editor;
    std::unique_ptr<Editor> editor_;
};

}  // namespace wirnaftp
