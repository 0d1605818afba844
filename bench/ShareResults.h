#pragma once
// The share mode's figures, as bench/share-bench.sh leaves them in its
// results directory: the times of agenda_share_run at each latency and book
// size, and one run of each command traced with strace -f -ttt -T -y. The
// round trips a command waits for are counted from the trace: each system
// call waited its time divided by one round trip (fstat on the mount,
// measured in the same run), rounded, and calls that overlapped in time
// (made side by side by threads) waited as long as all of them together
// took; the calls that wait none are left out.

#include <cstdint>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

struct WaitedCall {
    std::string call; // "openat ZORVA.MDI", "renameat2 TEMP.TMP → ZORVA.MDI"
    long roundTrips = 0;
};

struct ShareRow {
    std::string command; // as agenda_share_run names it: "AddNewSlot"
    std::int64_t size = 0;
    int latencyMs = 0;
    double medianSeconds = 0;
    int runs = 0;
    std::optional<long> roundTrips; // counted from the trace
    int countedAtMs = 0; // the latency of that trace
    std::optional<double> timeOverRtt; // (time − time at 0 ms) ÷ (RTT − RTT at 0 ms)
    std::optional<long> minimum; // what the file formats need
};

struct ShareReport {
    bool ran = false;
    std::string skipped; // why not, when it did not run
    std::map<int, double> roundTripSeconds; // measured, by latency
    std::vector<ShareRow> rows;
    // The calls of the traced run at the largest latency, by command and size.
    std::map<std::pair<std::string, std::int64_t>, std::vector<WaitedCall>> calls;
};

// An empty directory name or one without results gives a report that did not run.
ShareReport readShareResults(const std::string& directory);
// The title of a share command ("Add, new slot").
std::string shareTitleOf(const std::string& command);

void writeShareCsvRows(std::ostream& out, const ShareReport& share);
// The goal's line in the list of goals.
void writeShareGoal(std::ostream& out, const ShareReport& share);
void writeShareMarkdown(std::ostream& out, const ShareReport& share);
