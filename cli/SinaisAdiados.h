#pragma once
// SIGINT, SIGTERM and SIGHUP while the tool holds the book's writer lock.
// Ended at once, the tool would leave the lock behind (another machine then
// waits on it) and the change half made. Between the construction and the
// destruction of a SinaisAdiados such a signal is only noted: a wait for the
// lock gives up at its next pass (chegou()), a change runs to its end, the
// lock is released, and then the destructor ends the tool as the signal
// would have, with the action it had before (a signal ignored stays so).

#include <csignal>

class SinaisAdiados {
public:
    SinaisAdiados();
    ~SinaisAdiados();
    SinaisAdiados(const SinaisAdiados&) = delete;
    SinaisAdiados& operator=(const SinaisAdiados&) = delete;

    // Whether one of the signals came meanwhile.
    static bool chegou();

private:
    static constexpr int Sinais[] = { SIGINT, SIGTERM, SIGHUP };
    struct sigaction anteriores_[3] {};
};
