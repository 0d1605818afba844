#pragma once
// How a copy waiting for another's writer lock behaves: two processes, one
// holding the lock for a while, the other waiting in WriterLock::acquire
// with the default timing. Measures the waiter's processor time over its
// wait and the delay from the release to its acquisition.

#include <chrono>
#include <string>
#include <vector>

struct Handover {
    double delayMs = 0; // from the holder's release to the waiter holding the lock
    double cpuPercent = 0; // the waiter's processor time over its wait, in % of one core
    double waitMs = 0;
};

// directory ends in '/'.
std::vector<Handover> measureHandovers(const std::string& directory, int count, std::chrono::milliseconds hold);

double median(std::vector<double> values);
