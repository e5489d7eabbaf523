#include "StandardOutput.h"

#include <limits.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <iostream>

namespace wirnaftp {

namespace {

constexpr size_t kBufferSize = 64 * 1024;

}  // namespace

StandardOutput& StandardOutput::Install() {
    // Never destroyed: std::cout is flushed at exit, after every object of main is gone.
    static StandardOutput* const output = new StandardOutput();
    std::cout.rdbuf(output);
    return *output;
}

StandardOutput::StandardOutput() : buffer_(kBufferSize), wakeFd_(eventfd(0, EFD_CLOEXEC)) {
    // A pipe takes a write of up to PIPE_BUF bytes at once whenever poll reports room; anything else takes
    // every write whole.
    struct stat status {};
    const bool pipe = fstat(STDOUT_FILENO, &status) == 0 && (S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode));
    chunk_ = pipe ? PIPE_BUF : kBufferSize;
    setp(buffer_.data(), buffer_.data() + buffer_.size());
}

void StandardOutput::Interrupt() {
    const uint64_t one = 1;
    if (write(wakeFd_, &one, sizeof one) < 0) {
        // The counter cannot overflow with one write per interrupt.
    }
}

void StandardOutput::Rearm() {
    uint64_t count = 0;
    pollfd wake{wakeFd_, POLLIN, 0};
    if (poll(&wake, 1, 0) == 1 && read(wakeFd_, &count, sizeof count) < 0) {
        // Nothing was pending after all.
    }
    failed_ = false;
    std::cout.clear();
}

StandardOutput::int_type StandardOutput::overflow(int_type c) {
    if (!WriteOut()) return traits_type::eof();
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
    return c;
}

int StandardOutput::sync() { return WriteOut() ? 0 : -1; }

bool StandardOutput::WriteOut() {
    const char* next = pbase();
    const char* const end = pptr();
    while (!failed_ && next < end) {
        pollfd fds[] = {{STDOUT_FILENO, POLLOUT, 0}, {wakeFd_, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            failed_ = true;
        } else if (fds[1].revents != 0) {
            failed_ = true;
        } else if (fds[0].revents != 0) {
            const size_t size = std::min(static_cast<size_t>(end - next), chunk_);
            const ssize_t written = write(STDOUT_FILENO, next, size);
            if (written > 0)
                next += written;
            else if (written < 0 && errno != EINTR && errno != EAGAIN)
                failed_ = true;
        }
    }
    setp(buffer_.data(), buffer_.data() + buffer_.size());
    return !failed_;
}

}  // namespace wirnaftp
