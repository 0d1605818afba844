#pragma once
// Peak resident memory of our store's commands on one book, each size in a
// process of its own (this program, started again with --memory-run), so
// that neither the benchmark's own buffers nor another size count.

#include <cstdint>
#include <string>

struct PeakMemory {
    std::int64_t entries = 0;
    std::int64_t peakKiB = 0; // VmHWM
    bool measured = false;
};

// In the process started for it: runs each command a few times on the book
// in directory and prints the entries and the peak.
int runMemoryProbe(const std::string& directory);

// Starts the probe on directory and reads its answer.
PeakMemory measurePeakMemory(const std::string& directory);
