#pragma once
// What the figures were measured on, for the report.

#include <string>

struct Machine {
    std::string cpu; // the model name of /proc/cpuinfo
    unsigned cores = 0; // logical processors
    std::string kernel;
    // The file system and the device of a directory, from /proc/self/mountinfo.
    static std::string storageOf(const std::string& directory);
    static Machine here();
};
