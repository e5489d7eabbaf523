// What a person sees on stderr while requests run: the FTP dialogue with -v, and a progress bar for
// transfers when stderr is a terminal. Used by the program's main thread only.
#pragma once

#include <chrono>
#include <cstddef>
#include <iosfwd>
#include <string>

namespace wirnaftp {

// What a progress bar names: the file, and its number in a batch of `count` files (from 0).
struct TransferLabel {
    std::string file;
    size_t index = 0;
    size_t count = 1;
};

class StatusOutput {
public:
    // `dialogue`: show every status line; `progressBar`: draw the bar (only sensible on a terminal).
    StatusOutput(std::ostream& out, bool dialogue, bool progressBar);

    bool ShowsDialogue() const { return dialogue_; }
    bool ShowsProgress() const { return progressBar_; }

    // One line of the FTP dialogue, printed above the bar with control characters escaped.
    void StatusLine(const std::string& line);

    // A transfer's figures in bytes (`total` < 0 or 0 while unknown), after its label. Redrawn at most ten times a second, as wide as the terminal
    // allows; the last figures are always drawn by EndTransfer.
    void BeginTransfer(const TransferLabel& label);
    void Progress(double done, double total);
    // Draws the final figures, if any arrived, and leaves the bar's line behind.
    void EndTransfer();

private:
    using Clock = std::chrono::steady_clock;

    static size_t TerminalWidth();  // of stderr
    void Draw();
    void Erase();

    std::ostream& out_;
    const bool dialogue_;
    const bool progressBar_;
    bool transferring_ = false;
    bool drawn_ = false;  // the bar's line is on the screen
    double done_ = -1;    // < 0: no figures yet
    double total_ = -1;
    TransferLabel label_;
    size_t width_ = 0;
    Clock::time_point started_;
    Clock::time_point lastDraw_;
};

}  // namespace wirnaftp
