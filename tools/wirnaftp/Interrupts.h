// Ctrl-C (SIGINT) and SIGTERM for a program with threads that must not be interrupted at random points:
// the signals are blocked in every thread and taken by one watcher thread, which may lock and notify.
// Block runs on the main thread before any other thread starts; one Interrupts object at a time.
#pragma once

#include <functional>

namespace wirnaftp {

class Interrupts {
public:
    // Blocks SIGINT and SIGTERM in the calling thread; threads started afterwards inherit the mask.
    static void Block();

    // Hands the first signal to `handler`, on the watcher thread. A second signal, or any signal once this
    // object is gone, ends the program at once with exit status 128 + the signal's number.
    // `repeatable`: every SIGINT goes to the handler (a shell, where Ctrl-C cancels each command in turn);
    // SIGTERM still ends the program at once when a signal was taken before.
    explicit Interrupts(std::function<void(int signal)> handler, bool repeatable = false);
    ~Interrupts();
    Interrupts(const Interrupts&) = delete;
    Interrupts& operator=(const Interrupts&) = delete;

    // The signal handed to the handler since the start or the last Rearm, or 0.
    static int Received();
    static void Rearm();
};

}  // namespace wirnaftp
