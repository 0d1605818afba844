#pragma once
// What this machine's kernel says of a process, for the writer lock's
// judgement of a holder that runs here: read from /proc/PID/stat through
// FileSystem::readProcessFile, every result checked, nothing thrown. A
// process that is gone when it is looked at, even in the middle of the
// read, or that has ended and waits only to be reaped (a zombie), has
// ended.

#include <cstdint>
#include <string>
#include <sys/types.h>

struct LocalProcess {
    enum class State {
        Running,
        Ended,
        Unknown, // the kernel would not say (another user's process hidden, a malformed answer)
    };
    State state = State::Unknown;
    std::uint64_t startTime = 0; // clock ticks since boot: tells it from a later process with its number
    std::string command; // the kernel's name of its program (at most 15 bytes)
    uid_t user = 0; // the user it runs as

    static LocalProcess read(pid_t pid);
};
