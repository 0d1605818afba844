/*
 * Turns the directory of output that a share run leaves behind into a ShareReport, and writes that
 * report as CSV rows, goal verdicts and a markdown section. readShareResults comes first: it sorts
 * the files by name, size and latency, takes medians from the timed runs, and turns traced system
 * calls into round trips by dividing each wait by the round trip of its own traced run. The
 * writers only read the finished report, whose ran flag tells them whether there is anything to
 * show. The ShareCommands table ties both halves together, giving the order, titles, minimums and
 * goals by command name.
 */
#include "ShareResults.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

namespace {

// The order of the table, the round trips the file formats need at least,
// by book size (a Search reads the small index whole; none is given for the
// program's own start, whose loading and Qt's start are not the formats'),
// and the time each command should take at most over a 40 ms link.
struct ShareCommand {
    // Matched exactly against the command word in the run's output and in the trace marks, so both
    // must spell it the same way.
    const char* name;
    const char* title;
    // Applies to a book of exactly 1,000 entries, the next one to exactly 10,000; minimumOf gives
    // no minimum for other sizes.
    long minimum1000;
    long minimum10000;
    // 0 means no goal: writeShareTimeGoal then leaves the command out of both the list of goals
    // and the check.
    double goalSecondsAt40Ms;
};

// Stands for "none given" inside the table only. minimumOf turns it into an empty optional, so no
// ratio is ever divided by it.
constexpr long NoMinimum = 0;
constexpr int GoalLatencyMs = 40;
constexpr long StartUpFromExecRoundTrips = 20;

// The position matters: orderOf uses it to sort the rows, and the goals and call lists are written
// in this order. A command missing here still gets its row, but last, under its raw name, without
// minimum or goal, and its calls are not listed.
constexpr ShareCommand ShareCommands[] = {
    { "StartUpFromExec", "Start-up from exec, the window's program", NoMinimum, NoMinimum, 0.8 },
    { "StartUp", "Start-up", 5, 5, 0 },
    { "Next", "Next", 5, 5, 0.3 },
    { "Search", "Search", 13, 17, 0.7 },
    { "AddNewSlot", "Add, new slot", 33, 41, 1.7 },
    { "AddReusedSlot", "Add, reused slot", 37, 45, 1.7 },
    { "Delete", "Delete", 15, 15, 1.1 },
};

// Search at 10,000 gives 17, Search at 5,000 gives nothing, and so does a command the table does
// not know.
std::optional<long> minimumOf(const std::string& command, std::int64_t size)
{
    for (const ShareCommand& c : ShareCommands) {
        if (command == c.name) {
            const long minimum = size == 1'000 ? c.minimum1000 : size == 10'000 ? c.minimum10000 : NoMinimum;
            return minimum == NoMinimum ? std::nullopt : std::optional<long>(minimum);
        }
    }
    return std::nullopt;
}

int orderOf(const std::string& command)
{
    for (std::size_t i = 0; i < std::size(ShareCommands); ++i) {
        if (command == ShareCommands[i].name) {
            return static_cast<int>(i);
        }
    }
    // One past the last index, so that unknown commands sort after the known ones.
    return static_cast<int>(std::size(ShareCommands));
}

// Takes its own copy because it sorts. There must be at least one value; readRunOutput makes a
// command's list only when it has a time to put in it. With an even number the two middle ones are
// averaged: 1, 2, 3, 4 gives 2.5.
double medianOf(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// What agenda_share_run printed: its round trip and the times by command.
struct RunOutput {
    std::optional<double> rtt;
    std::map<std::string, std::vector<double>> times;
};

// Understands two kinds of line, "rtt SECONDS" and "time COMMAND SECONDS", and passes over the
// rest. A later rtt replaces an earlier one, while times add up in a list. A file that cannot be
// opened gives an empty result, not an error.
RunOutput readRunOutput(const std::filesystem::path& path)
{
    RunOutput output;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string kind, command;
        double value = 0;
        if (!(words >> kind)) {
            continue;
        }
        if (kind == "rtt" && words >> value) {
            output.rtt = value;
        } else if (kind == "time" && words >> command >> value) {
            output.times[command].push_back(value);
        }
    }
    return output;
}

// The file's own name; "(directory)" for the book's directory.
std::string basenameOf(const std::string& path)
{
    if (path.ends_with('/')) {
        return "(directory)";
    }
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// One line of strace -f -T -y (its process and time taken off), its call
// unfinished or resumed already joined.
std::optional<std::pair<WaitedCall, double>> parseCall(const std::string& line)
{
    // Name, arguments, result, and the time that -T puts last in angle brackets. A line without
    // that time, such as a signal or an exit, does not match and is dropped. For example,
    // openat(AT_FDCWD</home>, "/b/a.idx", O_RDONLY) = 3</b/a.idx> <0.0412> becomes "openat a.idx"
    // with 0.0412 seconds: the path in the result is not repeated, as only the arguments are
    // searched.
    static const std::regex call(R"(^([a-z_0-9]+)\((.*)\)\s+=\s+.*<([0-9.]+)>\s*$)");
    std::smatch match;
    if (!std::regex_match(line, match, call)) {
        return std::nullopt;
    }
    std::string description = match[1];
    // The paths it names: quoted ones and those strace -y gives descriptors.
    static const std::regex path(R"re("(/[^"]*)"|<(/[^>]*)>)re");
    // Not the working directory strace -y shows for AT_FDCWD.
    static const std::regex workingDirectory(R"(AT_FDCWD<[^>]*>)");
    const std::string arguments = std::regex_replace(match[2].str(), workingDirectory, "AT_FDCWD");
    // A space before the first path and an arrow before later ones: a rename of /b/x.tmp to /b/x
    // reads "rename x.tmp → x".
    std::string separator = " ";
    for (auto it = std::sregex_iterator(arguments.begin(), arguments.end(), path); it != std::sregex_iterator(); ++it) {
        const std::string found = (*it)[1].matched ? (*it)[1].str() : (*it)[2].str();
        description += separator + basenameOf(found);
        separator = " → ";
    }
    // The round trips stay 0 here because the round trip time is not known yet; waitsOf works them
    // out from the seconds.
    return std::make_pair(WaitedCall { description, 0 }, std::stod(match[3]));
}

// A call of a trace: when it started (strace -ttt; 0 when not given), how
// long it took, and what it was.
struct TracedCall {
    double start = 0;
    double seconds = 0;
    std::string call;
};

// Calls that overlap in time waited side by side (the reads of one search
// level, made by threads of their own): they count as one wait, as long as
// the first began and the last ended.
std::vector<WaitedCall> waitsOf(std::vector<TracedCall> calls, double rtt)
{
    // Stable, so that calls without a start time, which all hold 0, keep the order of the trace.
    std::stable_sort(
        calls.begin(), calls.end(), [](const TracedCall& a, const TracedCall& b) { return a.start < b.start; });
    std::vector<WaitedCall> waits;
    for (std::size_t i = 0; i < calls.size();) {
        double end = calls[i].start + calls[i].seconds;
        std::size_t longest = i;
        std::size_t j = i + 1;
        // The end moves on as calls join, so a chain counts as one wait even when its first and
        // last calls do not overlap. Without timestamps all starts are 0 and everything would seem
        // to overlap, hence the test for a start above 0. With a round trip of 0.04 s, calls at
        // 10.00 and 10.01 of 0.04 s each end at 10.05: 0.05 / 0.04 rounds to 1, not 2.
        for (; j < calls.size() && calls[i].start > 0 && calls[j].start < end; ++j) {
            end = std::max(end, calls[j].start + calls[j].seconds);
            longest = calls[j].seconds > calls[longest].seconds ? j : longest;
        }
        // Named by the call that waited longest, with how many like it
        // waited beside it (the threads' own start and end wait for nothing).
        WaitedCall wait { calls[longest].call, std::lround((end - calls[i].start) / rtt) };
        // Compares with the plain name, so the suffix may only be added after counting. The call
        // that gave the name counts itself, hence a suffix from 2 on.
        const auto alike = std::count_if(calls.begin() + static_cast<std::ptrdiff_t>(i),
            calls.begin() + static_cast<std::ptrdiff_t>(j),
            [&](const TracedCall& call) { return call.call == wait.call; });
        if (alike > 1) {
            wait.call += " ×" + std::to_string(alike) + " side by side";
        }
        if (wait.roundTrips > 0) {
            waits.push_back(wait);
        }
        // j is at least i + 1, so the loop moves on even when nothing overlapped.
        i = j;
    }
    return waits;
}

// The waited calls between each command's marks in a trace.
std::map<std::string, std::vector<WaitedCall>> readTrace(const std::filesystem::path& path, double rtt)
{
    static const std::regex pidPrefix(R"(^\d+\s+)");
    static const std::regex unfinished(R"(\s*<unfinished \.\.\.>\s*$)");
    static const std::regex resumed(R"(^<\.\.\. [a-z_0-9]+ resumed>\s*)");
    static const std::regex timestamp(R"(^(\d+\.\d+)\s+)");
    const std::string mark = "/.agenda-bench-mark/";
    std::map<std::string, std::vector<TracedCall>> calls;
    // By process: the start of an unfinished call, and when it began.
    std::map<std::string, std::pair<std::string, double>> pending;
    // The command whose marks enclose the current line, empty between commands. There is one for
    // the whole trace, not one per process, so the calls of every thread and child count for it.
    std::string inside;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        std::smatch pid;
        std::string process;
        if (std::regex_search(line, pid, pidPrefix)) {
            // The match points into line, so the process is copied out before line is overwritten;
            // the start time below is read first for the same reason.
            process = pid.str();
            line = pid.suffix();
        }
        std::smatch stamp;
        double start = 0;
        if (std::regex_search(line, stamp, timestamp)) {
            start = std::stod(stamp[1]);
            line = stamp.suffix();
        }
        // A mark is a call that names a path such as "/.agenda-bench-mark/begin/Search": the phase
        // is "begin" and the command runs up to the closing quote, here Search. Any other phase
        // ends the command. The mark's own call is never counted.
        if (const std::size_t at = line.find(mark); at != std::string::npos) {
            const std::string rest = line.substr(at + mark.size());
            const std::size_t slash = rest.find('/');
            const std::string phase = rest.substr(0, slash);
            inside = phase == "begin" ? rest.substr(slash + 1, rest.find('"') - slash - 1) : std::string();
            continue;
        }
        if (std::regex_search(line, unfinished)) {
            // Kept by process, because lines of other processes may come between the two halves of
            // a call, while one process waits in one call at a time.
            pending[process] = { std::regex_replace(line, unfinished, ""), start };
            continue;
        }
        if (std::regex_search(line, stamp, resumed)) {
            // Joins the halves into one line that parseCall can read, and goes back to the time
            // the first half began. With the time of the resumed line, waitsOf would place the
            // call too late and miss what it overlapped.
            line = pending[process].first + stamp.suffix().str();
            start = pending[process].second;
        }
        // Tested only after the halves are stored and joined, so a call that began before the mark
        // and ended after it still counts, for the command in which it ended.
        if (inside.empty()) {
            continue;
        }
        if (auto parsed = parseCall(line)) {
            calls[inside].push_back({ start, parsed->second, parsed->first.call });
        }
    }
    std::map<std::string, std::vector<WaitedCall>> waits;
    for (auto& [command, traced] : calls) {
        // A command whose calls all rounded to 0 keeps an entry with an empty list, so it shows 0
        // round trips; one without any parsed call has no entry and shows none.
        waits[command] = waitsOf(std::move(traced), rtt);
    }
    return waits;
}

long totalOf(const std::vector<WaitedCall>& calls)
{
    long total = 0;
    for (const WaitedCall& call : calls) {
        total += call.roundTrips;
    }
    return total;
}

// The order of the members is the sort order: size first, then latency. readShareResults relies on
// it when it walks backwards to meet the largest latency of a size first.
struct Key {
    std::int64_t size;
    int latencyMs;
    auto operator<=>(const Key&) const = default;
};

// The whole name must match: "times-1000-40.txt" gives size 1000 and latency 40. The suffix is put
// into the pattern as it is, so callers escape its dot.
std::optional<Key> keyOf(const std::string& name, const std::string& prefix, const std::string& suffix)
{
    const std::regex pattern(prefix + R"(-(\d+)-(\d+))" + suffix);
    std::smatch match;
    if (!std::regex_match(name, match, pattern)) {
        return std::nullopt;
    }
    return Key { std::stoll(match[1]), std::stoi(match[2]) };
}

// The format must take exactly one double; a result longer than the buffer is cut short.
std::string text(const char* format, double value)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, value);
    return buffer;
}

// 0.0412 gives "41.2 ms" and 1.7 gives "1.70 s".
std::string duration(double seconds)
{
    return seconds < 1 ? text("%.1f ms", seconds * 1e3) : text("%.2f s", seconds);
}

// Inserts from the right, so the positions still to come do not shift: 1234567 becomes 1234,567
// and then 1,234,567. Meant for values from zero up.
std::string thousands(std::int64_t value)
{
    std::string digits = std::to_string(value);
    for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3) {
        digits.insert(static_cast<std::size_t>(at), ",");
    }
    return digits;
}

// Both stretches must lie within calls; listOf checks that before it asks. The round trips must
// agree too, since the count is written after a single figure.
bool sameCalls(const std::vector<WaitedCall>& calls, std::size_t a, std::size_t b, std::size_t length)
{
    for (std::size_t k = 0; k < length; ++k) {
        if (calls[a + k].call != calls[b + k].call || calls[a + k].roundTrips != calls[b + k].roundTrips) {
            return false;
        }
    }
    return true;
}

// Repeats of one call, or of a pair of calls (the probes of a binary
// search), written once with their count.
std::string listOf(const std::vector<WaitedCall>& calls)
{
    auto one = [&](std::size_t i) { return "`" + calls[i].call + "` " + std::to_string(calls[i].roundTrips); };
    std::string list;
    for (std::size_t i = 0; i < calls.size();) {
        // Tries runs of one call and of a pair from here, and keeps the one that covers more
        // calls. A tie stays with the single call, tried first: A, A, A, A becomes "A ×4", not two
        // pairs, while A, B, A, B, A becomes "(A, B) ×2, A".
        std::size_t bestLength = 1, bestCount = 1;
        for (std::size_t length : { std::size_t { 1 }, std::size_t { 2 } }) {
            std::size_t count = 1;
            while (i + (count + 1) * length <= calls.size() && sameCalls(calls, i, i + count * length, length)) {
                ++count;
            }
            if (count > 1 && count * length > bestCount * bestLength) {
                bestLength = length;
                bestCount = count;
            }
        }
        if (!list.empty()) {
            list += ", ";
        }
        if (bestLength == 1) {
            list += one(i) + (bestCount > 1 ? " ×" + std::to_string(bestCount) : "");
        } else {
            list += "(" + one(i) + ", " + one(i + 1) + ") ×" + std::to_string(bestCount);
        }
        i += bestLength * bestCount;
    }
    // An empty list means that no call waited as long as half a round trip.
    return list.empty() ? "none" : list;
}

// Gives 0 both for an unknown command and for one without a goal; the caller skips either.
double goalOf(const std::string& command)
{
    for (const ShareCommand& c : ShareCommands) {
        if (command == c.name) {
            return c.goalSecondsAt40Ms;
        }
    }
    return 0;
}

// The times at 40 ms against the goal of each command that has one.
void writeShareTimeGoal(std::ostream& out, const ShareReport& share)
{
    out << "- On the share at " << GoalLatencyMs << " ms, each command within its time (";
    const char* separator = "";
    for (const ShareCommand& c : ShareCommands) {
        if (c.goalSecondsAt40Ms > 0) {
            out << separator << c.title << " ≤ " << duration(c.goalSecondsAt40Ms);
            separator = ", ";
        }
    }
    out << "; start-up from exec in at most " << StartUpFromExecRoundTrips << " round trips): ";
    // Collected apart because the verdict is written before the misses it depends on.
    std::ostringstream misses;
    bool any = false;
    for (const ShareRow& row : share.rows) {
        const double goal = goalOf(row.command);
        if (row.latencyMs != GoalLatencyMs || goal <= 0) {
            continue;
        }
        // Tells "nothing to check" from "nothing missed", which would otherwise both leave misses
        // empty and read as met.
        any = true;
        if (row.medianSeconds > goal) {
            misses << "  - " << shareTitleOf(row.command) << ", " << thousands(row.size) << ": "
                   << duration(row.medianSeconds) << " for " << duration(goal) << "\n";
        }
        // A second limit for this command alone, so one row can add two misses. A row without a
        // count is held to its time only.
        if (row.command == "StartUpFromExec" && row.roundTrips && *row.roundTrips > StartUpFromExecRoundTrips) {
            misses << "  - " << shareTitleOf(row.command) << ", " << thousands(row.size) << ": " << *row.roundTrips
                   << " round trips for " << StartUpFromExecRoundTrips << "\n";
        }
    }
    out << (!any ? "not measured in this run\n" : misses.str().empty() ? "**met**\n" : "**missed**\n") << misses.str();
}

} // namespace

// An unknown command is shown under its own name, so its row still reads.
std::string shareTitleOf(const std::string& command)
{
    for (const ShareCommand& c : ShareCommands) {
        if (command == c.name) {
            return c.title;
        }
    }
    return command;
}

// Does not report a missing run as an error: ran stays unset and skipped holds the reason, which
// writeShareMarkdown prints.
ShareReport readShareResults(const std::string& directory)
{
    ShareReport report;
    if (directory.empty() || !std::filesystem::is_directory(directory)) {
        report.skipped = "not run (make bench runs it unless BENCH_SHARE=0; the quick mode never does)";
        return report;
    }
    // Takes precedence over any figures in the directory; only its first line is used as the
    // reason.
    if (std::ifstream skipped(std::filesystem::path(directory) / "skipped.txt"); skipped) {
        std::getline(skipped, report.skipped);
        return report;
    }
    // Timed and traced runs are kept apart, since each measured its own round trip. Files come in
    // no set order, so the traces are only noted here and read once every round trip is known.
    std::map<Key, RunOutput> timed, traced;
    std::map<Key, std::filesystem::path> traces;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
        const std::string name = entry.path().filename().string();
        if (auto key = keyOf(name, "times", R"(\.txt)")) {
            timed[*key] = readRunOutput(entry.path());
        } else if (auto key = keyOf(name, "trace", R"(\.out)")) {
            traced[*key] = readRunOutput(entry.path());
        } else if (auto key = keyOf(name, "trace", R"(\.txt)")) {
            traces[*key] = entry.path();
        }
    }
    // The calls of each traced run, counted with its own round trip.
    std::map<Key, std::map<std::string, std::vector<WaitedCall>>> counted;
    for (const auto& [key, path] : traces) {
        // A trace whose .out file is absent finds an empty entry here and is passed over, as are
        // traces at 0 ms.
        if (auto rtt = traced[key].rtt; rtt && key.latencyMs > 0) {
            counted[key] = readTrace(path, *rtt);
        }
    }
    for (const auto& [key, output] : timed) {
        if (output.rtt) {
            // One figure per latency: where several sizes were timed, the largest size is visited
            // last and its round trip stays.
            report.roundTripSeconds[key.latencyMs] = *output.rtt;
        }
    }
    // Rows come from timed runs alone; a command that was only traced gets no row.
    for (const auto& [key, output] : timed) {
        for (const auto& [command, times] : output.times) {
            ShareRow row;
            row.command = command;
            row.size = key.size;
            row.latencyMs = key.latencyMs;
            row.medianSeconds = medianOf(times);
            row.runs = static_cast<int>(times.size());
            row.minimum = minimumOf(command, key.size);
            // Counted at this latency, or (at 0 ms, where a round trip is too
            // short to tell from the work) at the largest one traced.
            for (auto it = counted.rbegin(); it != counted.rend(); ++it) {
                // Backwards over the keys means largest latency first. A 0 ms row thus takes the
                // count of the slowest traced link of its size, or of the next one down if the
                // command is not in that trace.
                const bool usable
                    = it->first.size == key.size && (it->first.latencyMs == key.latencyMs || key.latencyMs == 0);
                if (usable && it->second.count(command)) {
                    row.roundTrips = totalOf(it->second.at(command));
                    // Differs from latencyMs where the count was borrowed; writeShareGoal uses
                    // this to avoid judging one count twice.
                    row.countedAtMs = it->first.latencyMs;
                    break;
                }
            }
            // Takes off the work done without latency, using the 0 ms run of the same size. With
            // 0.62 s at 40 ms and 0.02 s at 0 ms, and round trips of 0.0405 s and 0.0005 s, it
            // gives 0.6 / 0.04 = 15. The last test keeps the divisor above zero.
            const auto base = timed.find({ key.size, 0 });
            if (key.latencyMs > 0 && base != timed.end() && base->second.times.count(command) && output.rtt
                && base->second.rtt && *output.rtt > *base->second.rtt) {
                row.timeOverRtt = (row.medianSeconds - medianOf(base->second.times.at(command)))
                    / (*output.rtt - *base->second.rtt);
            }
            report.rows.push_back(row);
        }
    }
    std::sort(report.rows.begin(), report.rows.end(), [](const ShareRow& a, const ShareRow& b) {
        return std::make_tuple(orderOf(a.command), a.size, a.latencyMs)
            < std::make_tuple(orderOf(b.command), b.size, b.latencyMs);
    });
    if (!counted.empty()) {
        // The largest latency over all sizes. A size not traced at that latency has no call list,
        // though its rows may still have counts.
        int largest = 0;
        for (const auto& [key, calls] : counted) {
            largest = std::max(largest, key.latencyMs);
        }
        for (const auto& [key, calls] : counted) {
            if (key.latencyMs == largest) {
                for (const auto& [command, list] : calls) {
                    // The key has no latency, so lists of a second latency would overwrite these.
                    report.calls[{ command, key.size }] = list;
                }
            }
        }
    }
    report.ran = !report.rows.empty();
    if (!report.ran) {
        report.skipped = "the share run left no figures in " + directory;
    }
    return report;
}

void writeShareCsvRows(std::ostream& out, const ShareReport& share)
{
    for (const ShareRow& row : share.rows) {
        // The run of commas leaves empty the columns for which a share row has no figure. Missing
        // values further on still write their comma, so the columns after them stay in place.
        out << row.command << "," << row.size << ",share," << row.latencyMs << ","
            << text("%.6g", row.medianSeconds * 1e6) << ",,,,,,,,,,";
        if (row.roundTrips) {
            out << *row.roundTrips;
        }
        out << ",";
        if (row.minimum) {
            out << *row.minimum;
        }
        out << ",";
        if (row.roundTrips && row.minimum) {
            out << text("%.4g", static_cast<double>(*row.roundTrips) / static_cast<double>(*row.minimum));
        }
        out << "\n";
    }
}

void writeShareGoal(std::ostream& out, const ShareReport& share)
{
    out << "- On the share, every command within 1.25× of its minimum round trips: ";
    if (!share.ran) {
        out << "not measured in this run\n";
        return;
    }
    std::ostringstream misses;
    bool any = false;
    int largest = 0;
    for (const ShareRow& row : share.rows) {
        largest = std::max(largest, row.countedAtMs);
    }
    for (const ShareRow& row : share.rows) {
        // Judges only rows counted at their own latency, and only at the largest. The 0 ms rows
        // borrow the same count and would list each miss again.
        if (row.roundTrips && row.minimum && row.latencyMs == largest && row.countedAtMs == largest) {
            any = true;
            const double ratio = static_cast<double>(*row.roundTrips) / static_cast<double>(*row.minimum);
            // Exactly 1.25 still meets the goal. For Search at 1,000, with a minimum of 13, 16
            // round trips pass (1.23) and 17 miss (1.31).
            if (ratio > 1.25) {
                misses << "  - " << shareTitleOf(row.command) << ", " << thousands(row.size) << ", " << row.latencyMs
                       << " ms: " << *row.roundTrips << " for " << *row.minimum << " (" << text("%.2f×", ratio)
                       << ")\n";
            }
        }
    }
    out << (!any ? "not counted in this run\n" : misses.str().empty() ? "**met**\n" : "**missed**\n") << misses.str();
    if (!misses.str().empty()) {
        out << "  - Why: the minimum counts the calls the formats need, one each; what ours waits for beyond it is "
               "each a guarantee: the lock's holder name flushed on the server, the lock read back before its "
               "removal (a release never removes another copy's lock), the files' sizes asked of the server once "
               "they are open under the lock, the cleared record flushed with the free slot, and the look-ups "
               "sshfs itself makes before a create or a rename.\n";
    }
    // Adds a goal line of its own; a report that did not run has returned above and gets neither
    // verdict.
    writeShareTimeGoal(out, share);
}

void writeShareMarkdown(std::ostream& out, const ShareReport& share)
{
    out << "\n### On a network share\n\n";
    if (!share.ran) {
        out << "Not measured in this run: " << share.skipped << ".\n";
        return;
    }
    out << "The book on an sshfs mount (`dir_cache=no`, cache timeouts 0, `direct_io`) of a directory that an "
           "sshd of the benchmark's own exports from another network namespace, over a link of "
           "`vde_switch --hub` and `wirefilter -d` between the two; our commands run in a process of their own "
           "(`agenda_share_run`) in the client's namespace. The round trip measured on the mount (one fstat):";
    for (const auto& [latency, rtt] : share.roundTripSeconds) {
        out << " " << latency << " ms link: " << text("%.2f ms", rtt * 1e3) << ";";
    }
    out << "\n\n*Time* is the median of the runs. *Round trips* are counted, not estimated from the time: one run "
           "of each command is traced with `strace -f -ttt -T -y`, and each system call counts its time divided by "
           "the round trip measured in that run, rounded (a call that did not wait counts 0; calls that overlapped "
           "in time, made side by side by threads of their own, count once, for as long as they took together); "
           "at 0 ms the count "
           "of the largest latency is shown. *Time ÷ RTT* checks it from the times alone: (time − time at 0 ms) "
           "÷ (round trip − round trip at 0 ms). The *minimum* is what the file formats need (the lock, the "
           "files opened, read, written, flushed and renamed; a Search reading the small index whole), with "
           "the files opened one at a time: a command that opens them side by side, as ours now does on a "
           "share, can come under it. *Start-up "
           "from exec* is the program itself (`zorva`, on Qt's offscreen platform) copied beside the book and "
           "started from the share as an office runs it, timed from its exec to its first wait for input, when "
           "the first entry is on screen; its round trips count its system calls only, not the pages of the "
           "program read from the share as it runs.\n\n"
        << "| Command | Entries | Latency | Time | Round trips | Time ÷ RTT | Minimum | Ratio to minimum |\n"
        << "|---|---:|---:|---:|---:|---:|---:|---:|\n";
    for (const ShareRow& row : share.rows) {
        out << "| " << shareTitleOf(row.command) << " | " << thousands(row.size) << " | " << row.latencyMs << " ms | "
            << duration(row.medianSeconds) << " (" << row.runs << " runs) | "
            << (row.roundTrips ? std::to_string(*row.roundTrips) : "—") << " | "
            << (row.timeOverRtt ? text("%.1f", *row.timeOverRtt) : "—") << " | "
            << (row.minimum ? std::to_string(*row.minimum) : "—") << " | ";
        if (row.roundTrips && row.minimum) {
            out << text("%.2f×", static_cast<double>(*row.roundTrips) / static_cast<double>(*row.minimum));
        } else {
            out << "—";
        }
        out << " |\n";
    }
    if (!share.calls.empty()) {
        out << "\n#### The round trips each command waits for\n\n"
               "From the traced run at the largest latency: each system call that waited, with the files it "
               "names and its round trips, in order.\n\n";
        // Goes through the table on the outside so that the lists follow its order, as the rows
        // do.
        for (const ShareCommand& c : ShareCommands) {
            for (const auto& [key, calls] : share.calls) {
                if (key.first == c.name) {
                    out << "- " << c.title << ", " << thousands(key.second) << " entries (" << totalOf(calls)
                        << "): " << listOf(calls) << "\n";
                }
            }
        }
    }
}
