/*
 * Measures how long a process waiting for the writer lock takes to get it once the holder lets go.
 * For each sample the parent takes the lock, forks a child that blocks in WriterLock::acquire,
 * sleeps for the hold, notes the time and releases. The child sends its own times back through a
 * pipe as a WaiterReport, and the parent turns the pair into a Handover. A sample that fails on
 * either side throws, which ends the whole series.
 */
#include "LockHandover.h"

#include "EsperaPelaTrava.h"
#include "FakeWindow.h"
#include "WriterLock.h"

#include <algorithm>
#include <ctime>
#include <random>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

// Both processes read the same clock.
std::int64_t monotonicNs()
{
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// User plus system time of the calling process, so the figure covers polling in user code and the
// system calls behind it.
std::int64_t cpuNs()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    auto ns = [](const timeval& t) { return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_usec * 1000; };
    return ns(usage.ru_utime) + ns(usage.ru_stime);
}

// Crosses the pipe as raw bytes, which works because both ends are the same program. An acquiredAt
// of 0 means the lock was not obtained.
struct WaiterReport {
    std::int64_t acquiredAt = 0;
    std::int64_t waitedNs = 0;
    std::int64_t cpuNs = 0;
};

[[noreturn]] void waitAndReport(const std::string& directory, int reportPipe)
{
    WaiterReport report;
    try {
        FakeWindow window(directory + "zorva");
        const std::int64_t cpuBefore = cpuNs();
        const std::int64_t start = monotonicNs();
        EsperaPelaTrava waiting(window);
        auto lock = WriterLock::acquire(directory, waiting);
        report.acquiredAt = monotonicNs();
        report.cpuNs = cpuNs() - cpuBefore;
        report.waitedNs = report.acquiredAt - start;
    } catch (const std::exception&) {
        report = {};
    }
    const bool sent = write(reportPipe, &report, sizeof report) == static_cast<ssize_t>(sizeof report);
    // _exit: the parent's clean-up must not run in this copy.
    _exit(sent && report.acquiredAt != 0 ? 0 : 1);
}

Handover oneHandover(const std::string& directory, std::chrono::milliseconds hold)
{
    FakeWindow window(directory + "zorva");
    EsperaPelaTrava waiting(window);
    // Taken before the fork, so the child is sure to find it held.
    auto lock = WriterLock::acquire(directory, waiting);
    int channel[2];
    if (pipe(channel) != 0) {
        throw std::runtime_error("pipe");
    }
    const pid_t waiter = fork();
    if (waiter < 0) {
        throw std::runtime_error("fork");
    }
    if (waiter == 0) {
        close(channel[0]);
        waitAndReport(directory, channel[1]);
    }
    // With the parent's write end closed, the read below sees end of file if the child dies
    // without reporting, instead of blocking forever.
    close(channel[1]);
    std::this_thread::sleep_for(hold);
    // Read before the reset, so the delay includes the release itself.
    const std::int64_t releasedAt = monotonicNs();
    lock.reset();

    WaiterReport report;
    const bool received = read(channel[0], &report, sizeof report) == static_cast<ssize_t>(sizeof report);
    close(channel[0]);
    int status = 0;
    waitpid(waiter, &status, 0);
    if (!received || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error("the waiting copy did not take the lock");
    }
    Handover handover;
    handover.delayMs = static_cast<double>(report.acquiredAt - releasedAt) / 1e6;
    handover.waitMs = static_cast<double>(report.waitedNs) / 1e6;
    // For example, 2 ms of processor time over a wait of 400 ms gives 0.5.
    handover.cpuPercent = 100.0 * static_cast<double>(report.cpuNs) / static_cast<double>(report.waitedNs);
    return handover;
}

} // namespace

std::vector<Handover> measureHandovers(const std::string& directory, int count, std::chrono::milliseconds hold)
{
    // A hold of random length, so that the release falls anywhere between
    // two of the waiter's polls rather than always at the same point.
    std::mt19937 random(12345);
    // Both ends are included: a hold of 300 ms becomes 300 to 400 ms. The fixed seed repeats the
    // same sequence in each call.
    std::uniform_int_distribution<int> extraMs(0, 100);
    std::vector<Handover> handovers;
    for (int i = 0; i < count; ++i) {
        handovers.push_back(oneHandover(directory, hold + std::chrono::milliseconds(extraMs(random))));
    }
    return handovers;
}

double median(std::vector<double> values)
{
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    // An even count averages the middle two: 4, 1, 3, 2 sorts to 1, 2, 3, 4 and gives (2 + 3) / 2
    // = 2.5.
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}
