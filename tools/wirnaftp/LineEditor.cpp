/*
 * Reads command lines, with editing, history and completion through libedit when both standard
 * input and output are terminals, and with plain getline otherwise. The constructor makes that
 * choice once: a null editor_ means plain reading, and the destructor and ReadLine test for it.
 * libedit calls the static key and prompt functions with its own handle, from which they find
 * their state again through the client data pointer.
 */
#include "LineEditor.h"

#include <histedit.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>

#include "CommandLine.h"

namespace wirnaftp {

namespace {

constexpr int kHistorySize = 500;

}  // namespace

struct LineEditor::Editor {
    EditLine* line = nullptr;
    History* history = nullptr;
    HistEvent event{};
    std::string prompt;
    Completer completer;

    // Depends on EL_CLIENTDATA having been set: the constructor does so before it registers the
    // prompt or any key.
    static Editor& Of(EditLine* line) {
        void* self = nullptr;
        el_get(line, EL_CLIENTDATA, &self);
        return *static_cast<Editor*>(self);
    }
    static const char* Prompt(EditLine* line) { return Of(line).prompt.c_str(); }

    // Ctrl-C: the line typed so far is dropped.
    static unsigned char ClearLine(EditLine* line, int) {
        const LineInfo* typed = el_line(line);
        // el_deletestr removes characters before the cursor, so the cursor goes to the end first.
        // With "get a" and the cursor after "get", it moves 2 and then deletes 5.
        el_cursor(line, static_cast<int>(typed->lastchar - typed->cursor));
        el_deletestr(line, static_cast<int>(typed->lastchar - typed->buffer));
        return CC_REDISPLAY;
    }

    // TAB: the word before the cursor completed as far as every candidate agrees; the candidates listed when
    // more than one remains.
    static unsigned char Complete(EditLine* line, int) {
        Editor& self = Of(line);
        const LineInfo* typed = el_line(line);
        const std::string before(typed->buffer, typed->cursor);
        const LastWord word = LastWordOf(before);
        // The second argument is true when nothing but blanks precedes the word, so for "ge" but
        // not for the "a" of "get a", which starts at 4. A blank line gives npos and so also true.
        const std::vector<std::string> candidates = self.completer(word.text, before.find_first_not_of(" \t") >= word.start);
        if (candidates.empty()) return CC_REFRESH_BEEP;
        std::string common = candidates.front();
        for (const std::string& candidate : candidates) {
            // Shortens the common prefix candidate by candidate: "data1.txt" and "data2.txt" leave
            // "data". It may end up empty.
            size_t same = 0;
            while (same < common.size() && same < candidate.size() && common[same] == candidate[same]) ++same;
            common.resize(same);
        }
        std::string replacement = Quoted(common);
        // A single match is finished with a space, except after "/", where the person can go on
        // typing the path.
        if (candidates.size() == 1 && (common.empty() || common.back() != '/')) replacement += ' ';
        // Deletes the word as typed, its escapes included, since the replacement is quoted afresh.
        // Text after the cursor stays.
        el_deletestr(line, static_cast<int>(before.size() - word.start));
        el_insertstr(line, replacement.c_str());
        if (candidates.size() == 1) return CC_REDISPLAY;
        std::fputc('\n', stdout);
        for (const std::string& candidate : candidates) std::fprintf(stdout, "%s\n", candidate.c_str());
        return CC_REDISPLAY;
    }
};

LineEditor::LineEditor(const std::string& prompt, Completer completer) {
    if (isatty(STDIN_FILENO) != 1 || isatty(STDOUT_FILENO) != 1) return;
    editor_ = std::make_unique<Editor>();
    editor_->prompt = prompt;
    editor_->completer = std::move(completer);
    editor_->line = el_init("wirnaftp", stdin, stdout, stderr);
    editor_->history = history_init();
    history(editor_->history, &editor_->event, H_SETSIZE, kHistorySize);
    history(editor_->history, &editor_->event, H_SETUNIQUE, 1);
    el_set(editor_->line, EL_CLIENTDATA, editor_.get());
    el_set(editor_->line, EL_EDITOR, "emacs");
    el_set(editor_->line, EL_PROMPT, &Editor::Prompt);
    el_set(editor_->line, EL_HIST, history, editor_->history);
    // While a line is typed Ctrl-C is a key that clears it; while a command runs it is the signal that
    // cancels the command.
    el_set(editor_->line, EL_SETTY, "-d", "-isig", nullptr);
    // Named in wide strings, which libedit keeps as they are (it copies narrow ones and never frees them).
    el_wset(editor_->line, EL_ADDFN, L"wirnaftp-clear", L"clear the line", &Editor::ClearLine);
    el_wset(editor_->line, EL_ADDFN, L"wirnaftp-complete", L"complete a remote name", &Editor::Complete);
    el_set(editor_->line, EL_BIND, "^C", "wirnaftp-clear", nullptr);
    el_set(editor_->line, EL_BIND, "^I", "wirnaftp-complete", nullptr);
}

LineEditor::~LineEditor() {
    if (!editor_) return;
    history_end(editor_->history);
    // The Editor is freed only after this body, so the client data pointer stays valid while
    // libedit shuts down.
    el_end(editor_->line);
}

std::optional<std::string> LineEditor::ReadLine() {
    std::cout.flush();
    if (!editor_) {
        std::string line;
        if (!std::getline(std::cin, line)) return std::nullopt;
        return line;
    }
    int count = 0;
    const char* read = el_gets(editor_->line, &count);
    // Null or a count of zero is the end of input, -1 an error; both end the reading. The newline
    // moves later output off the prompt's line.
    if (!read || count <= 0) {
        std::fputc('\n', stdout);
        return std::nullopt;
    }
    std::string line(read, static_cast<size_t>(count));
    if (!line.empty() && line.back() == '\n') line.pop_back();
    // Blank lines are returned to the caller but kept out of the history.
    if (line.find_first_not_of(" \t") != std::string::npos)
        history(editor_->history, &editor_->event, H_ENTER, line.c_str());
    return line;
}

std::string LineEditor::Quoted(const std::string& word) {
    std::string quoted;
    for (const char c : word) {
        if (c == ' ' || c == '\t' || c == '\\' || c == '\'' || c == '"') quoted += '\\';
        quoted += c;
    }
    return quoted;
}

}  // namespace wirnaftp
