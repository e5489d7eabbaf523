#include "Interrupts.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <mutex>
#include <thread>

namespace wirnaftp {

namespace {

// Shared with the watcher thread, which is detached and runs until the process ends: nothing here has a
// destructor that could run under it at exit (the handler lives on the heap while an Interrupts object does).
std::mutex watchMutex;
std::function<void(int)>* watchHandler = nullptr;  // under watchMutex
int received = 0;                                  // under watchMutex
bool repeatSigint = false;                         // under watchMutex

sigset_t WatchedSignals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    return signals;
}

[[noreturn]] void EndAtOnce(int signal) {
    static const char kMessage[] = "\nwirnaftp: interrupted again, quitting\n";
    if (write(STDERR_FILENO, kMessage, sizeof kMessage - 1) < 0) {
        // Nothing left to tell anyone.
    }
    _exit(128 + signal);
}

void Watch() {
    const sigset_t signals = WatchedSignals();
    for (;;) {
        int signal = 0;
        if (sigwait(&signals, &signal) != 0) continue;
        std::lock_guard<std::mutex> lock(watchMutex);
        if (!watchHandler || (received != 0 && !(repeatSigint && signal == SIGINT))) EndAtOnce(signal);
        received = signal;
        (*watchHandler)(signal);
    }
}

}  // namespace

void Interrupts::Block() {
    const sigset_t signals = WatchedSignals();
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

Interrupts::Interrupts(std::function<void(int signal)> handler, bool repeatable) {
    static std::once_flag started;
    std::lock_guard<std::mutex> lock(watchMutex);
    repeatSigint = repeatable;
    watchHandler = new std::function<void(int)>(std::move(handler));
    std::call_once(started, [] { std::thread(Watch).detach(); });
}

Interrupts::~Interrupts() {
    std::lock_guard<std::mutex> lock(watchMutex);
    delete watchHandler;
    watchHandler = nullptr;
}

int Interrupts::Received() {
    std::lock_guard<std::mutex> lock(watchMutex);
    return received;
}

void Interrupts::Rearm() {
    std::lock_guard<std::mutex> lock(watchMutex);
    received = 0;
}

}  // namespace wirnaftp
