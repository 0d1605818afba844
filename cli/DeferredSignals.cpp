#include "DeferredSignals.h"

#include <cstdio>

namespace {

volatile std::sig_atomic_t received = 0;

void note(int signal)
{
    received = signal;
}

} // namespace

DeferredSignals::DeferredSignals()
{
    received = 0;
    struct sigaction action { };
    action.sa_handler = note;
    sigemptyset(&action.sa_mask);
    // The calls the signal interrupts go on as if it had not come.
    action.sa_flags = SA_RESTART;
    for (int i = 0; i < 3; ++i) {
        sigaction(Signals[i], &action, &before_[i]);
    }
}

DeferredSignals::~DeferredSignals()
{
    for (int i = 0; i < 3; ++i) {
        sigaction(Signals[i], &before_[i], nullptr);
    }
    const int signal = received;
    if (signal != 0) {
        std::fflush(stdout);
        std::fflush(stderr);
        std::raise(signal);
        received = 0; // ignored before: the tool goes on
    }
}

bool DeferredSignals::arrived()
{
    return received != 0;
}
