#pragma once
// SIGINT, SIGTERM and SIGHUP while the tool holds the book's writer lock.
// Ended at once, the tool would leave the lock behind (another machine then
// waits on it) and the change half made. Between the construction and the
// destruction of DeferredSignals such a signal is only noted: a wait for the
// lock gives up at its next pass (arrived()), a change runs to its end, the
// lock is released, and then the destructor ends the tool as the signal
// would have, with the action it had before (a signal ignored stays so).

#include <csignal>

class DeferredSignals {
public:
    DeferredSignals();
    ~DeferredSignals();
    DeferredSignals(const DeferredSignals&) = delete;
    DeferredSignals& operator=(const DeferredSignals&) = delete;

    // Whether one of the signals came meanwhile.
    static bool arrived();

private:
    static constexpr int Signals[] = { SIGINT, SIGTERM, SIGHUP };
    struct sigaction before_[3] {};
};
