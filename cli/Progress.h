#pragma once
// A progress bar on standard error, for the tool's long commands: drawn only
// when standard error is a terminal and the work has lasted over a second,
// redrawn at most ten times a second, and erased when it ends.

#include <chrono>
#include <cstdint>
#include <string>

class ProgressBar {
public:
    explicit ProgressBar(std::string label);
    ~ProgressBar();
    ProgressBar(const ProgressBar&) = delete;
    ProgressBar& operator=(const ProgressBar&) = delete;

    void update(std::int64_t done, std::int64_t total);
    // Erases the bar before another line is written to standard error.
    void clear();

private:
    std::string label_;
    bool terminal_;
    bool drawn_ = false;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point lastDrawn_;
};
