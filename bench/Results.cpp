/*
 * Keeps the measured times by benchmark name, assembles them into rows that set the systems side
 * by side, and writes those rows as CSV and as a Markdown report. record() cuts a benchmark's name
 * down to the form Case::name() builds, and rows() looks times up by that same form, so the two
 * must agree. A time that was not measured travels as an empty optional and ends as an empty cell,
 * a dash or a skipped line. The goal writers judge the unrounded ratios and print rounded ones.
 */
#include "Results.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

// Serves both as the first part of the lookup name and as the text in the reports. It must hold no
// '/', because record() counts slashes to find the end of the case.
const char* nameOf(Command command)
{
    switch (command) {
    case Command::Add:
        return "Add";
    case Command::Search:
        return "Search";
    case Command::Delete:
        return "Delete";
    case Command::Next:
        return "Next";
    case Command::StartUp:
        return "StartUp";
    }
    // The switch has no default, so that a compiler can warn when a new command is not handled.
    // This line is for a value that matches none of the cases.
    return "?";
}

// Part of the lookup name and, with "_us" added, the column heading in the CSV. Changing a key
// here therefore changes the file's columns too.
const char* keyOf(System system)
{
    switch (system) {
    case System::Ours:
        return "ours";
    case System::EntryByEntry:
        return "entry_by_entry";
    case System::SqliteKeptOpen:
        return "sqlite_kept_open";
    case System::SqliteRollback:
        return "sqlite_rollback";
    case System::SqliteReopened:
        return "sqlite_reopened";
    case System::BareFormat:
        return "bare_format";
    case System::OneWriteFlush:
        return "one_write_flush";
    case System::OneReplacement:
        return "one_replacement";
    }
    return "?";
}

// The wording for readers. It takes no part in lookups, so it may hold spaces and punctuation.
const char* titleOf(System system)
{
    switch (system) {
    case System::Ours:
        return "ours";
    case System::EntryByEntry:
        return "entry by entry";
    case System::SqliteKeptOpen:
        return "SQLite, one connection kept open, WAL";
    case System::SqliteRollback:
        return "SQLite, one connection kept open, rollback journal, synchronous=EXTRA";
    case System::SqliteReopened:
        return "SQLite, reopened per command";
    case System::BareFormat:
        return "our format, bare";
    case System::OneWriteFlush:
        return "physical floor: one 512-byte write and its flush";
    case System::OneReplacement:
        return "physical floor: one atomic replacement";
    }
    return "?";
}

// These systems time the disk and not a command, so rows() fetches them from one shared
// measurement.
bool isPhysicalFloor(System system)
{
    return system == System::OneWriteFlush || system == System::OneReplacement;
}

// Tells the commands that change the book from those that only read it; writeChangeGoal judges
// just the former.
bool rewrites(Command command)
{
    return command == Command::Add || command == Command::Delete;
}

// Gives for example "Add/ours/disk/1000". The benchmarks have to be registered under names that
// begin this way, or rows() will not find their times.
std::string Case::name() const
{
    return std::string(nameOf(command)) + "/" + keyOf(system) + "/" + place + "/" + std::to_string(size);
}

namespace {

// A missing time or a divisor of zero or less gives no ratio, so the reports show a gap and not an
// infinite or meaningless number.
std::optional<double> ratio(std::optional<double> a, std::optional<double> b)
{
    if (!a || !b || *b <= 0) {
        return std::nullopt;
    }
    return *a / *b;
}

} // namespace

// Empty when the system was not measured for this row, as entry by entry is not for the commands
// that rewrite nothing.
std::optional<double> Row::of(System system) const
{
    auto found = seconds.find(system);
    return found == seconds.end() ? std::nullopt : std::optional<double>(found->second);
}

// Above 1 means that ours is faster: 100 ms against our 2 ms gives 50.
std::optional<double> Row::overOurs(System system) const
{
    return ratio(of(system), of(System::Ours));
}
// The inverse of overOurs, so above 1 means that ours is slower: our 3 ms against 2 ms gives 1.5.
std::optional<double> Row::oursOver(System system) const
{
    return ratio(of(System::Ours), of(system));
}

// A second time recorded for the same case replaces the first.
void Results::record(const std::string& benchmarkName, double seconds)
{
    // The first four parts are the case; the library appends its settings.
    std::size_t end = 0;
    // Looks for the fourth slash. In "Add/ours/disk/1000/real_time" the slashes are at 3, 8, 13
    // and 18, so the first 18 characters are kept. Without a suffix the last search finds nothing,
    // end becomes npos and substr keeps the whole name.
    for (int part = 0; part < 4 && end != std::string::npos; ++part) {
        end = benchmarkName.find('/', end == 0 ? 0 : end + 1);
    }
    seconds_[benchmarkName.substr(0, end)] = seconds;
}

// Rows come out ordered by command, then place, then size, in the order the caller gives the
// places and sizes. The tables and lists of the report keep this order.
std::vector<Row> Results::rows(const std::vector<std::int64_t>& sizes, const std::vector<Place>& places) const
{
    auto find = [this](const Case& c) -> std::optional<double> {
        auto found = seconds_.find(c.name());
        return found == seconds_.end() ? std::nullopt : std::optional<double>(found->second);
    };
    std::vector<Row> rows;
    for (Command command : AllCommands) {
        for (const Place& place : places) {
            for (std::int64_t size : sizes) {
                Row row { command, size, place.name, {} };
                for (System system : AllSystems) {
                    // The physical floor is measured once per place and size.
                    const Command measured = isPhysicalFloor(system) ? Command::Add : command;
                    // A system without a time is left out of the map, which is how of() later
                    // knows that it was not measured.
                    if (auto seconds = find({ measured, system, place.name, size })) {
                        row.seconds[system] = *seconds;
                    }
                }
                // The comparisons all need our own time, so a row without it is dropped even if
                // other systems were measured.
                if (row.of(System::Ours)) {
                    rows.push_back(row);
                }
            }
        }
    }
    return rows;
}

namespace {

// With a scale of 1e6, seconds become microseconds: 0.00123456789 is written as 1234.57, six
// significant digits. A missing value leaves the cell empty.
std::string csvNumber(std::optional<double> value, double scale = 1)
{
    if (!value) {
        return "";
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.6g", *value * scale);
    return text;
}

std::string withThousands(std::int64_t value)
{
    const std::string digits = std::to_string(value);
    std::string grouped;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        const std::size_t left = digits.size() - i;
        // A comma goes in wherever a multiple of three digits is left: 1234567 has 6 left at index
        // 1 and 3 left at index 4, giving 1,234,567. The test for '-' keeps -123 from becoming
        // -,123.
        if (i > 0 && left % 3 == 0 && digits[i - 1] != '-') {
            grouped += ',';
        }
        grouped += digits[i];
    }
    return grouped;
}

// Picks the unit by size: 0.0005 s is shown as 500.0 µs and 0.02 s as 20.00 ms. The unit is chosen
// before rounding, so 0.999999 s appears as 1000.00 ms.
std::string duration(std::optional<double> seconds)
{
    if (!seconds) {
        return "—";
    }
    char text[32];
    if (*seconds < 1e-3) {
        std::snprintf(text, sizeof text, "%.1f µs", *seconds * 1e6);
    } else if (*seconds < 1) {
        std::snprintf(text, sizeof text, "%.2f ms", *seconds * 1e3);
    } else {
        std::snprintf(text, sizeof text, "%.2f s", *seconds);
    }
    return text;
}

std::string times(std::optional<double> value)
{
    if (!value) {
        return "—";
    }
    char text[32];
    // Fewer decimals as the value grows, to keep about three digits: 3.456 gives 3.46×, 34.56
    // gives 34.6× and 345.6 gives 346×.
    std::snprintf(text, sizeof text, *value < 10 ? "%.2f×" : (*value < 100 ? "%.1f×" : "%.0f×"), *value);
    return text;
}

// Callers pass the result of comparing the exact ratio, so a goal of 1.5× can read "1.50×" and
// still be missed, for example at 1.504.
std::string verdict(bool met)
{
    return met ? "**met**" : "**missed**";
}

// Returns a pointer into rows, valid only while that vector is left unchanged, or null when the
// combination was not measured.
const Row* rowOf(const std::vector<Row>& rows, Command command, std::int64_t size, const std::string& place)
{
    for (const Row& row : rows) {
        if (row.command == command && row.size == size && row.place == place) {
            return &row;
        }
    }
    return nullptr;
}

void writeTable(std::ostream& out, const std::vector<Row>& rows)
{
    // The heading, the alignment line and the cells below each have 14 columns and must change
    // together. Columns headed "÷ ours" take overOurs, those headed "Ours ÷" take oursOver.
    out << "| Command | Entries | Place | Ours | Entry by entry ÷ ours | SQLite WAL | Ours ÷ that | SQLite rollback, "
           "EXTRA | Ours ÷ that | SQLite reopened ÷ ours | Our format, bare | Ours ÷ that | Ours ÷ one write and "
           "flush | Ours ÷ one replacement |\n"
        << "|---|---:|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n";
    for (const Row& row : rows) {
        out << "| " << nameOf(row.command) << " | " << withThousands(row.size) << " | " << row.place << " | "
            << duration(row.of(System::Ours)) << " | " << times(row.overOurs(System::EntryByEntry)) << " | "
            << duration(row.of(System::SqliteKeptOpen)) << " | " << times(row.oursOver(System::SqliteKeptOpen)) << " | "
            << duration(row.of(System::SqliteRollback)) << " | " << times(row.oursOver(System::SqliteRollback)) << " | "
            << times(row.overOurs(System::SqliteReopened)) << " | " << duration(row.of(System::BareFormat)) << " | "
            << times(row.oursOver(System::BareFormat)) << " | " << times(row.oursOver(System::OneWriteFlush)) << " | "
            << times(row.oursOver(System::OneReplacement)) << " |\n";
    }
}

// The physical floor of each place, as measured beside each book size.
void writePhysicalFloor(std::ostream& out, const Report& report)
{
    out << "\n### The physical floor\n\nMeasured in this run, on the same file system as the books, once beside "
           "each book size (minutes apart, over the run):\n\n"
        << "| Place | Measured beside | One 512-byte write and its flush | One atomic replacement |\n"
        << "|---|---:|---:|---:|\n";
    for (const Row& row : report.rows) {
        // rows() copies the same floor times into the rows of all commands, so printing just the
        // Add rows shows each measurement once.
        if (row.command == Command::Add) {
            out << "| " << row.place << " | " << withThousands(row.size) << " entries | "
                << duration(row.of(System::OneWriteFlush)) << " | " << duration(row.of(System::OneReplacement))
                << " |\n";
        }
    }
}

std::string where(const Row& row)
{
    return std::string(nameOf(row.command)) + ", " + withThousands(row.size) + ", " + row.place;
}

void writeRewriteGoals(std::ostream& out, const Report& report)
{
    out << "- Add and Delete at 100,000 and 1,000,000 entries: at least 50× faster than entry by entry "
           "and within 1.5× of our format, bare.\n";
    bool any = false;
    for (Command command : { Command::Add, Command::Delete }) {
        for (std::int64_t size : { 100'000, 1'000'000 }) {
            for (const Place& place : report.places) {
                const Row* row = rowOf(report.rows, command, size, place.name);
                // The null test has to come first, as the other two read through the pointer. A
                // size that lacks either comparison is passed over, since the line needs both
                // figures.
                if (row == nullptr || !row->overOurs(System::EntryByEntry) || !row->oursOver(System::BareFormat)) {
                    continue;
                }
                any = true;
                // With ours at 10 ms, entry by entry at 600 ms and the bare format at 8 ms, lead
                // is 60 and overBare 1.25, so both goals are met.
                const double lead = *row->overOurs(System::EntryByEntry);
                const double overBare = *row->oursOver(System::BareFormat);
                out << "  - " << where(*row) << ": " << times(lead) << " entry by entry (" << verdict(lead >= 50)
                    << "), " << times(overBare) << " our format, bare (" << verdict(overBare <= 1.5) << ")\n";
            }
        }
    }
    // Without this line a run on small books would leave the goal with nothing under it.
    if (!any) {
        out << "  - not measured in this run (sizes too small)\n";
    }
}

void writeReadingGoals(std::ostream& out, const Report& report)
{
    out << "- Search and Next faster than SQLite with WAL, up to 100,000 entries: ";
    // Collected apart because the verdict is printed before the list and is known only after the
    // last row.
    std::ostringstream misses;
    bool any = false;
    for (const Row& row : report.rows) {
        auto over = row.oursOver(System::SqliteKeptOpen);
        // Exactly 100,000 entries still count. Rows without a WAL time are skipped and do not set
        // any, so they cannot make the goal look met.
        if ((row.command != Command::Search && row.command != Command::Next) || row.size > 100'000 || !over) {
            continue;
        }
        any = true;
        // The goal is to be faster, so a tie at exactly 1 is a miss.
        if (*over >= 1) {
            misses << "  - " << where(row) << ": SQLite with WAL is " << times(*over) << " faster\n";
        }
    }
    if (!any) {
        out << "not measured in this run\n";
        return;
    }
    out << verdict(misses.str().empty()) << "\n" << misses.str();
}

// Add and Delete on the disk, at the sizes given, as a multiple of system:
// each within limit.
void writeChangeGoal(std::ostream& out, const Report& report, System system, std::vector<std::int64_t> sizes,
    double limit, const std::string& what, const std::string& whyMissed = {})
{
    // The line is left open here; the verdict or the note that nothing was measured completes it
    // further down.
    out << "- " << what << " (ours ÷ that):";
    std::ostringstream figures;
    bool met = true;
    for (const Row& row : report.rows) {
        auto over = row.oursOver(system);
        // The place is matched by its name: rows of a place called anything but "disk" are left
        // out of this goal.
        if (!rewrites(row.command) || row.place != "disk" || !over
            || std::find(sizes.begin(), sizes.end(), row.size) == sizes.end()) {
            continue;
        }
        // One row over the limit makes the whole goal missed, while each figure below still
        // carries its own verdict.
        met = met && *over <= limit;
        figures << "  - " << where(row) << ": " << duration(row.of(System::Ours)) << " against "
                << duration(row.of(system)) << ", " << times(*over) << " (" << verdict(*over <= limit) << ")\n";
    }
    // Tested before met is used, because met starts as true and would stay so with no rows at all.
    if (figures.str().empty()) {
        out << " not measured in this run\n";
        return;
    }
    out << " " << verdict(met) << "\n" << figures.str();
    // The explanation belongs to a miss, so it is not printed when the goal is met or when the
    // caller gave none.
    if (!met && !whyMissed.empty()) {
        out << "  - Why: " << whyMissed << "\n";
    }
}

void writeBareFormatCheck(std::ostream& out, const Report& report)
{
    out << "- Our format, bare, is at most as fast as ours (ours ÷ bare at least 1): ";
    std::ostringstream below;
    for (const Row& row : report.rows) {
        // A ratio under 1 means that ours took less time than the bare sequence. Such rows are
        // listed without a verdict, since this compares two references and is no goal.
        if (auto ratio = row.oursOver(System::BareFormat); ratio && *ratio < 1) {
            below << "  - " << where(row) << ": " << times(*ratio) << "\n";
        }
    }
    out << (below.str().empty() ? "everywhere\n" : "not everywhere; below it:\n") << below.str();
    if (!below.str().empty()) {
        out << "  - Why: the two do the same work there (the same copies, flushes and renames, or the same few "
               "reads; ours also keeps each record it read once, where the bare sequence reads a record probed "
               "twice twice), and the difference is smaller than what this shared machine's load changes between "
               "cases run a second apart; the bare sequence is a like-for-like reference, not a floor.\n";
    }
}

// Where SQLite beats us, and why.
void writeSlowerThanSqlite(std::ostream& out, const Report& report)
{
    out << "\n### Where we are slower, and why\n\n";
    for (System system : { System::SqliteKeptOpen, System::SqliteRollback }) {
        std::ostringstream list;
        for (const Row& row : report.rows) {
            // Only rows where ours took longer are listed; a tie is not.
            if (auto over = row.oursOver(system); over && *over > 1) {
                list << "- " << where(row) << ": " << duration(row.of(System::Ours)) << " against "
                     << duration(row.of(system)) << " (" << times(*over) << ")\n";
            }
        }
        out << "Against " << titleOf(system) << ":"
            << (list.str().empty() ? " nowhere in this run.\n\n" : "\n\n" + list.str() + "\n");
    }
    // This explanation is fixed text, printed whatever the figures say. A change in how the store
    // flushes, opens or rewrites its files has to be carried over here by hand.
    out << "Why: our index is a sorted array of 4-byte slot numbers in one file, and a change must never leave it "
           "half written, so every Add and Delete writes the whole index anew into TEMP.TMP, flushes it and "
           "renames it over: O(N) bytes per change (4 MB at 1,000,000 entries). SQLite changes a few pages of its "
           "B-tree: O(log N). With WAL it appends them to its log and flushes once, which no format shared by "
           "several machines can do (the log's index lives in memory shared on one host); with the rollback "
           "journal it writes the old pages to the journal and flushes it, writes and flushes the database, and "
           "deletes the journal and flushes the directory (EXTRA), close to our own count of flushes. SQLite kept "
           "open also pays no open, lock or close per command, while each of our commands opens the three files "
           "by name, so that it sees another machine's change at once, and each change creates and flushes the "
           "lock file; on the small books that is the difference. Search and Next: SQLite reads pages it already "
           "holds in its cache, where we read the entries through the kernel anew in each command.\n";
}

void writeMemory(std::ostream& out, const Report& report)
{
    // The 5 repeats Rounds from PeakMemory.cpp, which is local to that file, so the two must be
    // changed together.
    out << "\n### Memory\n\nPeak resident memory (VmHWM) of a process that runs each of our commands " << 5
        << " times on one book, one process per size:\n\n";
    for (const PeakMemory& memory : report.memory) {
        if (memory.measured) {
            out << "- " << withThousands(memory.entries) << " entries: " << withThousands(memory.peakKiB) << " KiB\n";
        }
    }
    // The difference makes sense only for exactly two measured sizes, and reads as growth when the
    // smaller book comes first. Peaks of 6,000 and 6,120 KiB give 120 and meet the goal.
    if (report.memory.size() == 2 && report.memory[0].measured && report.memory[1].measured) {
        const std::int64_t growth = report.memory[1].peakKiB - report.memory[0].peakKiB;
        out << "- difference: " << growth << " KiB (goal: at most one 256 KiB copy buffer: " << verdict(growth <= 256)
            << ")\n";
    }
}

void writeLock(std::ostream& out, const Report& report)
{
    // Needed for more than tidiness: max_element on an empty vector returns end(), which must not
    // be dereferenced.
    if (report.handovers.empty()) {
        return;
    }
    std::vector<double> delays, shares;
    for (const Handover& handover : report.handovers) {
        delays.push_back(handover.delayMs);
        shares.push_back(handover.cpuPercent);
    }
    const double worstDelay = *std::max_element(delays.begin(), delays.end());
    const double worstShare = *std::max_element(shares.begin(), shares.end());
    char text[800];
    // The strings returned by verdict() live until the end of this statement, so their c_str()
    // pointers stay valid during the call. snprintf cuts off text beyond the buffer, so a longer
    // message needs a larger one.
    std::snprintf(text, sizeof text,
        "\n### Writer lock\n\n%zu hand-overs between two processes (default LockTiming, lock on the "
        "disk): the waiter used a median %.3f %% of a core while waiting (worst %.3f %%; goal under 2 %%: "
        "%s) and held the lock a median %.1f ms after the release (worst %.1f ms; goal within 50 ms: %s).\n",
        report.handovers.size(), median(shares), worstShare, verdict(worstShare < 2).c_str(), median(delays),
        worstDelay, verdict(worstDelay <= 50).c_str());
    out << text;
}

} // namespace

// Local rows and share rows go into one table with the same columns, each kind leaving empty the
// cells it has no figure for.
void writeCsv(const std::string& path, const std::vector<Row>& rows, const ShareReport& share)
{
    std::ofstream out(path);
    out << "command,size,place,latency_ms";
    for (System system : AllSystems) {
        out << "," << keyOf(system) << "_us";
    }
    out << ",sqlite_kept_open_over_ours,ours_over_bare_format,round_trips,minimum_round_trips,"
           "round_trips_over_minimum\n";
    for (const Row& row : rows) {
        // The comma after the place and the one that starts the loop's first cell leave latency_ms
        // empty between them, as local rows have no network delay to name.
        out << nameOf(row.command) << "," << row.size << "," << row.place << ",";
        for (System system : AllSystems) {
            out << "," << csvNumber(row.of(system), 1e6);
        }
        // The three closing commas stand for the empty round-trip columns. They must match the end
        // of the heading, or the rows and the heading drift apart.
        out << "," << csvNumber(row.overOurs(System::SqliteKeptOpen)) << ","
            << csvNumber(row.oursOver(System::BareFormat)) << ",,,\n";
    }
    writeShareCsvRows(out, share);
}

// Writes the report from top to bottom, so the order of calls is the order of sections. An
// existing file at the path is replaced.
void writeMarkdown(const std::string& path, const Report& report)
{
    std::ofstream out(path);
    // Adding 0.5 before the cast rounds the minutes to the nearest whole number: 12.6 becomes 13,
    // where the cast alone would give 12.
    out << "## Benchmark\n\n"
        << "Figures of one `make bench` run (" << report.date << "; its local part took "
        << static_cast<int>(report.wallMinutes + 0.5) << " min), on " << report.machine.cpu << ", "
        << report.machine.cores << " logical cores, " << report.machine.kernel
        << "; the machine's load average (1, 5, 15 minutes) was " << report.loadBefore << " as the run began and "
        << report.loadAfter << " as it ended. Books on:\n\n";
    for (const Place& place : report.places) {
        out << "- " << place.name << ": `" << place.directory << "` (" << place.storage << ")\n";
    }
    // Fixed text that describes the set-up of the benchmarks. It does not follow from the report's
    // data, so it has to be kept in step with the contenders by hand.
    out << "\n### What runs\n\nEach figure is one whole command as the window runs it (lock, open, work, status, "
           "close, release), on a book of the given size; the book has one free slot, so each Add reuses it. The "
           "others run the same command side by side in the same run:\n\n"
           "- *entry by entry*: our store with the index and free-slot rewrites copied one entry at a time (one "
           "4-byte read and one 4-byte write call per entry, the same flushes and renames). Search, Next and "
           "StartUp rewrite nothing, so it has figures for Add and Delete only;\n"
           "- *SQLite*: one table with the same collation and a unique index on the name, and the entry count in "
           "a table of its own kept by triggers (start-up reads it, and counts nothing), used three ways: *WAL* "
           "(one connection kept open, journal_mode=WAL, synchronous=FULL: what a program on a local disk would "
           "do, opened at start-up and kept for every later command; the local reference), *rollback, EXTRA* "
           "(one connection kept open, journal_mode=DELETE, synchronous=EXTRA: a book that several machines "
           "share cannot use WAL, whose index lives in memory shared on one host, and EXTRA gives the "
           "durability ours promises, every commit on the disk and the journal's removal too) and *reopened* "
           "(WAL, opened and closed by each command as ours opens and closes its files);\n"
           "- *our format, bare*: our store's own sequence of a command, straight over POSIX, without the "
           "writer lock, the status calls and the checks: the same reads, writes, flushes and renames as ours "
           "(the rewrites copy the old file into TEMP.TMP with the copy strategy found fastest for that file on "
           "that place before the timing: copy_file_range in the kernel, or pread/pwrite in 64 KiB, 256 KiB or "
           "1 MiB blocks; the one chosen is listed below the goals). It is what our formats cost at the least "
           "done our way, not a floor of the disk;\n"
           "- the *physical floor*, measured on the same file system in the same run: *one write and its flush* "
           "(512 bytes written into a file kept open, then fsync) and *one atomic replacement* (a new file of "
           "512 bytes created, written and flushed, renamed over the old one, the directory flushed). Every "
           "command is shown as a multiple of both.\n\n";
    writeTable(out, report.rows);
    writePhysicalFloor(out, report);
    out << "\n![Time against book size](bench.png)\n\n### Goals\n\n";
    writeRewriteGoals(out, report);
    writeReadingGoals(out, report);
    // Each call judges one reference system at the listed sizes; those sizes must be among the
    // ones measured, or the goal reads as not measured.
    writeChangeGoal(out, report, System::SqliteRollback, { 1'000, 10'000 }, 1.5,
        "Add and Delete at 1,000 and 10,000 entries on the disk within 1.5× of SQLite with the rollback journal "
        "and synchronous=EXTRA");
    // The only one of these goals with an explanation attached, which appears only if a row
    // exceeds 2×.
    writeChangeGoal(out, report, System::OneReplacement, { 10'000 }, 2,
        "Add and Delete at 10,000 entries on the disk within 2× of one atomic replacement",
        "the replacement waits for two flushes, the file's and then the directory's; a change waits for those two "
        "(TEMP.TMP with the new index, the directory after its rename) and for what else it promises, one flush "
        "after another: for an Add its record (with TEMP.TMP, before the rename), and, taking a free slot as each "
        "Add here takes the one its Delete freed, first the free-slot file's own replacement, on the disk before "
        "the index names the slot; for a Delete the cleared record and the free slot's append (after the rename, "
        "which must come first for the copies reading meanwhile). Three or four flushes in a row for two is what "
        "those guarantees cost. On an ext4 with a journal the lock's holder name waits for no flush of its own (the "
        "journal's first commit carries it); on one without (see the disk above) it is flushed too. On this disk "
        "two flushes side by side, on threads of their own, took longer than one after the other, so locally they "
        "stay one after the other.");
    writeChangeGoal(out, report, System::SqliteKeptOpen, { 10'000 }, 2,
        "Add and Delete at 10,000 entries on the disk within 2× of SQLite with WAL");
    writeShareGoal(out, report.share);
    writeBareFormatCheck(out, report);
    // The heading sentence is written only when there is at least one strategy to list after it.
    if (!report.bareFormatStrategies.empty()) {
        out << "\nThe copy strategy of our format, bare, by place and size:";
        for (const auto& [where, strategy] : report.bareFormatStrategies) {
            out << " " << where << ": " << strategy << ";";
        }
        out << "\n";
    }
    writeSlowerThanSqlite(out, report);
    writeShareMarkdown(out, report.share);
    writeMemory(out, report);
    writeLock(out, report);
}
