#pragma once
// A progress bar for the long commands of zorva-book (check, backup, import
// of a large book), on standard error.
//
// It draws only when standard error is a terminal and the work has lasted
// over half a second, so quick commands, pipes and logs stay silent; it redraws at
// most ten times a second, fits the terminal's width, and finish() (or the
// destructor) clears its line, so that the messages after it start clean.
//
//   ProgressBar bar("Verificando", total);
//   for (...) { ...; bar.update(++done); }
//   bar.finish();

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

class ProgressBar {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    ProgressBar(std::string label, std::size_t total);
    // For the tests: another descriptor than standard error, another clock.
    ProgressBar(std::string label, std::size_t total, int fd, Clock clock);
    ~ProgressBar();
    ProgressBar(const ProgressBar&) = delete;
    ProgressBar& operator=(const ProgressBar&) = delete;

    void update(std::size_t done);
    // For work that tells its total as it goes (the book's ProgressReport).
    void update(std::size_t done, std::size_t total);
    // Clears the bar's line for a message (a wait for the lock); the next
    // update draws it again.
    void clear();
    void finish();

private:
    std::string line(std::size_t done) const;
    int width() const;
    void write(const std::string& text) const;

    std::string label_;
    std::size_t total_;
    int fd_;
    Clock clock_;
    bool terminal_;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point lastDraw_ {};
    bool drawn_ = false;
    bool finished_ = false;
};
