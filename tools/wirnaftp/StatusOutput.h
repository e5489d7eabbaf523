// What a person sees on stderr while requests run: the FTP dialogue with -v, and a progress bar for
// transfers when stderr is a terminal, or one line for a batch over several channels. Used by one thread at a
// time.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <iosfwd>
#include <string>

#include "RequestStatus.h"

namespace wirnaftp {

class StatusOutput : public RequestStatus {
public:
    // `dialogue`: show every status line; `progressBar`: draw the bar (only sensible on a terminal).
    StatusOutput(std::ostream& out, bool dialogue, bool progressBar);

    bool ShowsDialogue() const override { return dialogue_; }
    bool ShowsProgress() const override { return progressBar_; }

    // One line of the FTP dialogue, printed above the bar with control characters escaped.
    void StatusLine(const std::string& line) override;
    // Runs `print`, which writes whole lines to the same stream, with the bar taken away meanwhile.
    void PrintAbove(const std::function<void()>& print);
    void PrintNote(const std::string& what, const std::string& happened) override;

    // A transfer's figures in bytes (`total` < 0 or 0 while unknown), after its label. Redrawn at most ten
    // times a second, as wide as the terminal allows; the last figures are always drawn by EndTransfer.
    void BeginTransfer(const TransferLabel& label) override;
    void Progress(double done, double total) override;
    // Draws the final figures, if any arrived, and leaves the bar's line behind.
    void EndTransfer() override;

    // A batch of `files` files over several channels: one line for all of them, the files done, the bytes
    // moved and the rate, e.g. "files 37/100  370.0 KiB  1.2 MiB/s", redrawn as a transfer's bar is.
    void BeginBatch(size_t files);
    void BatchProgress(size_t filesDone, double bytes);
    void EndBatch() { EndTransfer(); }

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
    bool batch_ = false;  // the line is a batch's: done_ counts bytes, filesDone_ files of label_.count
    size_t filesDone_ = 0;
    size_t width_ = 0;
    Clock::time_point started_;
    Clock::time_point lastDraw_;
};

}  // namespace wirnaftp
