/*
 * Reports a kept leftover to the installed listener, at most once per file name per process.
 */
#include "LeftoverNotice.h"

#include <mutex>
#include <set>

namespace {

std::mutex guard;
LeftoverListener listener;
std::set<std::string> told;

} // namespace

void listenForLeftoversKept(LeftoverListener newListener)
{
    const std::lock_guard<std::mutex> locked(guard);
    listener = std::move(newListener);
}

void tellLeftoverKept(const std::string& fileName, int errnoValue)
{
    LeftoverListener current;
    {
        const std::lock_guard<std::mutex> locked(guard);
        // With no listener the name stays unrecorded, so a later call can still report it.
        if (!listener || !told.insert(fileName).second) {
            return;
        }
        current = listener;
    }
    // Called with guard released, so the listener may call either function here without deadlock.
    current(fileName, errnoValue);
}
