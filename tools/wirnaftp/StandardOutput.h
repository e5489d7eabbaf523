// The standard output as a stream that an interrupt can always get out of: writes wait for room with poll
// and never block in the kernel, so Ctrl-C stops a download to a pipe whose reader has stopped reading.
// Write from one thread at a time; Interrupt may come from any thread.
#pragma once

#include <streambuf>
#include <vector>

namespace wirnaftp {

class StandardOutput : public std::streambuf {
public:
    // Takes over std::cout for the rest of the program.
    static StandardOutput& Install();

    // From now on writes fail at once and whatever waits to be written is dropped.
    void Interrupt();
    // Writes work again after an interrupt, for the next command of a shell.
    void Rearm();

private:
    StandardOutput();
    int_type overflow(int_type c) override;
    int sync() override;
    bool WriteOut();  // false once interrupted or on a write error

    std::vector<char> buffer_;
    int wakeFd_ = -1;  // an eventfd that turns readable on Interrupt
    size_t chunk_;     // the most one write may hand the kernel without blocking
    bool failed_ = false;
};

}  // namespace wirnaftp
