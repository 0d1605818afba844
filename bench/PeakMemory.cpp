/*
 * Measures peak memory by starting this program again on one book and reading two numbers from its
 * output, the entry count and the peak. The new process runs Rounds rounds of the commands before
 * it prints them.
 */
#include "PeakMemory.h"

#include "BenchBook.h"
#include "OurContender.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>

namespace {

constexpr int Rounds = 5;

// stoll skips the blanks after the label and stops before the unit. Without a VmHWM line the
// result is -1.
std::int64_t peakResidentKiB()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmHWM:")) {
            return std::stoll(line.substr(6));
        }
    }
    return -1;
}

std::string quoted(const std::string& text)
{
    return "'" + text + "'";
}

} // namespace

int runMemoryProbe(const std::string& directory)
{
    // The index holds 4 bytes per entry, so 4,000,000 bytes mean 1,000,000 entries.
    const auto entries = static_cast<std::int64_t>(std::filesystem::file_size(directory + "ZORVA.MDI") / 4);
    Random random(entries);
    OurContender store(directory);
    for (int round = 0; round < Rounds; ++round) {
        const std::string name = randomNewName(entries, random);
        // The same name is added and then deleted, so each round starts from the same number of
        // entries.
        store.add(name);
        store.prepareDelete(name);
        store.remove(name);
        store.search(randomPrefix(entries, random));
        store.prepareNext();
        store.next();
        store.startUp();
    }
    std::cout << entries << " " << peakResidentKiB() << std::endl;
    return 0;
}

PeakMemory measurePeakMemory(const std::string& directory)
{
    // Resolved here because inside the shell that popen starts, /proc/self would mean another
    // process.
    const std::string self = std::filesystem::read_symlink("/proc/self/exe");
    const std::string command = quoted(self) + " --memory-run=" + quoted(directory);
    PeakMemory result;
    std::unique_ptr<FILE, int (*)(FILE*)> probe(popen(command.c_str(), "r"), pclose);
    long long entries = 0;
    long long peak = 0;
    // Both numbers must arrive; otherwise measured stays false and the report leaves the size out.
    if (probe && std::fscanf(probe.get(), "%lld %lld", &entries, &peak) == 2) {
        result = { entries, peak, true };
    }
    return result;
}
