// What a request runner reports to while a request runs: the lines of the FTP dialogue and a transfer's
// figures. The program's status output is one; a channel of a parallel batch has its own view of the batch's line.
#pragma once

#include <cstddef>
#include <string>

namespace wirnaftp {

// What a progress bar names: the file, and its number in a batch of `count` files (from 0).
struct TransferLabel {
    std::string file;
    size_t index = 0;
    size_t count = 1;
};

class RequestStatus {
public:
    virtual ~RequestStatus() = default;

    virtual bool ShowsDialogue() const = 0;
    virtual bool ShowsProgress() const = 0;

    // One line of the FTP dialogue.
    virtual void StatusLine(const std::string& line) = 0;
    // A line on stderr about `what` that does not end its command, such as a retry or a time not kept,
    // printed where it breaks no progress line and no other thread's output.
    virtual void PrintNote(const std::string& what, const std::string& happened) = 0;
    // A transfer begins, reports its figures in bytes (`total` < 0 or 0 while unknown), and ends.
    virtual void BeginTransfer(const TransferLabel& label) = 0;
    virtual void Progress(double done, double total) = 0;
    virtual void EndTransfer() = 0;
};

}  // namespace wirnaftp
