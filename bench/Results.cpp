#include "Results.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

const char* nameOf(Command command)
{
    switch (command) {
    case Command::Add: return "Add";
    case Command::Search: return "Search";
    case Command::Delete: return "Delete";
    case Command::Next: return "Next";
    case Command::StartUp: return "StartUp";
    }
    return "?";
}

const char* nameOf(System system)
{
    switch (system) {
    case System::Ours: return "ours";
    case System::Literal: return "literal";
    case System::Sqlite: return "sqlite";
    case System::Floor: return "floor";
    }
    return "?";
}

bool rewrites(Command command) { return command == Command::Add || command == Command::Delete; }

std::string Case::name() const
{
    return std::string(nameOf(command)) + "/" + nameOf(system) + "/" + place + "/" + std::to_string(size);
}

namespace {

std::optional<double> ratio(std::optional<double> a, std::optional<double> b)
{
    if (!a || !b || *b <= 0) {
        return std::nullopt;
    }
    return *a / *b;
}

}  // namespace

std::optional<double> Row::literalOverOurs() const { return ratio(literal, ours); }
std::optional<double> Row::sqliteOverOurs() const { return ratio(sqlite, ours); }
std::optional<double> Row::oursOverFloor() const { return ratio(ours, floor); }

void Results::record(const std::string& benchmarkName, double seconds)
{
    // The first four parts are the case; the library appends its settings.
    std::size_t end = 0;
    for (int part = 0; part < 4 && end != std::string::npos; ++part) {
        end = benchmarkName.find('/', end == 0 ? 0 : end + 1);
    }
    seconds_[benchmarkName.substr(0, end)] = seconds;
}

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
                Row row{command, size, place.name, {}, {}, {}, {}};
                row.ours = find({command, System::Ours, place.name, size});
                row.literal = find({command, System::Literal, place.name, size});
                row.sqlite = find({command, System::Sqlite, place.name, size});
                row.floor = find({command, System::Floor, place.name, size});
                if (row.ours || row.sqlite) {
                    rows.push_back(row);
                }
            }
        }
    }
    return rows;
}

namespace {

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
        if (i > 0 && left % 3 == 0 && digits[i - 1] != '-') {
            grouped += ',';
        }
        grouped += digits[i];
    }
    return grouped;
}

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
    std::snprintf(text, sizeof text, *value < 10 ? "%.2f×" : (*value < 100 ? "%.1f×" : "%.0f×"), *value);
    return text;
}

std::string verdict(bool met) { return met ? "**met**" : "**missed**"; }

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
    out << "| Command | Entries | Place | Ours | Literal ÷ ours | SQLite ÷ ours | Ours ÷ floor |\n"
        << "|---|---:|---|---:|---:|---:|---:|\n";
    for (const Row& row : rows) {
        out << "| " << nameOf(row.command) << " | " << withThousands(row.size) << " | " << row.place << " | "
            << duration(row.ours) << " | " << times(row.literalOverOurs()) << " | " << times(row.sqliteOverOurs())
            << " | " << times(row.oursOverFloor()) << " |\n";
    }
}

void writeRewriteGoals(std::ostream& out, const Report& report)
{
    out << "- Add and Delete at 100,000 and 1,000,000 entries: at least 50× faster than the literal design "
           "and within 1.5× of the floor.\n";
    bool any = false;
    for (Command command : {Command::Add, Command::Delete}) {
        for (std::int64_t size : {100'000, 1'000'000}) {
            for (const Place& place : report.places) {
                const Row* row = rowOf(report.rows, command, size, place.name);
                if (row == nullptr || !row->literalOverOurs() || !row->oursOverFloor()) {
                    continue;
                }
                any = true;
                out << "  - " << nameOf(command) << ", " << withThousands(size) << ", " << place.name << ": "
                    << times(row->literalOverOurs()) << " the literal design (" << verdict(*row->literalOverOurs() >= 50)
                    << "), " << times(row->oursOverFloor()) << " the floor (" << verdict(*row->oursOverFloor() <= 1.5)
                    << ")\n";
            }
        }
    }
    if (!any) {
        out << "  - not measured in this run (sizes too small)\n";
    }
}

void writeReadingGoals(std::ostream& out, const Report& report)
{
    out << "- Search, Next and StartUp faster than SQLite at every size and place: ";
    std::ostringstream misses;
    double smallest = 1e300;
    std::string where;
    for (const Row& row : report.rows) {
        auto margin = row.sqliteOverOurs();
        if (rewrites(row.command) || !margin) {
            continue;
        }
        if (*margin < smallest) {
            smallest = *margin;
            where = std::string(nameOf(row.command)) + ", " + withThousands(row.size) + ", " + row.place;
        }
        if (*margin <= 1) {
            misses << "  - " << nameOf(row.command) << ", " << withThousands(row.size) << ", " << row.place
                   << ": SQLite is " << times(1 / *margin) << " faster\n";
        }
    }
    if (where.empty()) {
        out << "not measured in this run\n";
        return;
    }
    const std::string missed = misses.str();
    out << verdict(missed.empty()) << "; the smallest lead is " << times(smallest) << " (" << where << ")\n"
        << missed;
}

void writeSqliteRewriteGoals(std::ostream& out, const Report& report)
{
    out << "- Add and Delete against SQLite (ours ÷ SQLite; goal at 10,000: at most 2×):\n";
    for (const Row& row : report.rows) {
        auto lead = row.sqliteOverOurs();
        if (!rewrites(row.command) || !lead) {
            continue;
        }
        out << "  - " << nameOf(row.command) << ", " << withThousands(row.size) << ", " << row.place << ": "
            << times(1 / *lead);
        if (row.size == 10'000) {
            out << " (" << verdict(1 / *lead <= 2) << ")";
        }
        out << "\n";
    }
}

void writeMemory(std::ostream& out, const Report& report)
{
    out << "\n### Memory\n\nPeak resident memory (VmHWM) of a process that runs each of our commands " << 5
        << " times on one book, one process per size:\n\n";
    for (const PeakMemory& memory : report.memory) {
        if (memory.measured) {
            out << "- " << withThousands(memory.entries) << " entries: " << withThousands(memory.peakKiB) << " KiB\n";
        }
    }
    if (report.memory.size() == 2 && report.memory[0].measured && report.memory[1].measured) {
        const std::int64_t growth = report.memory[1].peakKiB - report.memory[0].peakKiB;
        out << "- difference: " << growth << " KiB (goal: at most one 256 KiB copy buffer: "
            << verdict(growth <= 256) << ")\n";
    }
}

void writeLock(std::ostream& out, const Report& report)
{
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
    std::snprintf(text, sizeof text,
                  "\n### Writer lock\n\n%zu hand-overs between two processes (default LockTiming, lock on the "
                  "disk): the waiter used a median %.3f %% of a core while waiting (worst %.3f %%; goal under 2 %%: "
                  "%s) and held the lock a median %.1f ms after the release (worst %.1f ms; goal within 50 ms: %s).\n",
                  report.handovers.size(), median(shares), worstShare, verdict(worstShare < 2).c_str(), median(delays),
                  worstDelay, verdict(worstDelay <= 50).c_str());
    out << text;
}

}  // namespace

void writeCsv(const std::string& path, const std::vector<Row>& rows)
{
    std::ofstream out(path);
    out << "command,size,place,ours_us,literal_us,sqlite_us,floor_us,literal_over_ours,sqlite_over_ours,ours_over_floor\n";
    for (const Row& row : rows) {
        out << nameOf(row.command) << "," << row.size << "," << row.place << "," << csvNumber(row.ours, 1e6) << ","
            << csvNumber(row.literal, 1e6) << "," << csvNumber(row.sqlite, 1e6) << "," << csvNumber(row.floor, 1e6)
            << "," << csvNumber(row.literalOverOurs()) << "," << csvNumber(row.sqliteOverOurs()) << ","
            << csvNumber(row.oursOverFloor()) << "\n";
    }
}

void writeMarkdown(const std::string& path, const Report& report)
{
    std::ofstream out(path);
    out << "## Benchmark\n\n"
        << "Figures of one `make bench` run (" << report.date << ", " << static_cast<int>(report.wallMinutes + 0.5)
        << " min), on " << report.machine.cpu << ", " << report.machine.cores << " logical cores, "
        << report.machine.kernel << ". Books on:\n\n";
    for (const Place& place : report.places) {
        out << "- " << place.name << ": `" << place.directory << "` (" << place.storage << ")\n";
    }
    out << "\nEach figure is one whole command as the window runs it (lock, open, work, status, close, release), "
           "on a book of the given size. The others run the same command side by side in the same run: "
           "*literal* is our store with the index and free-slot rewrites copied entry by entry (one 4-byte read "
           "and one 4-byte write call per entry, the same flushes and renames); *SQLite* is one table with the "
           "same collation and a unique index on the name, opened and closed per command, WAL and "
           "synchronous=FULL; the *floor* is only the bytes the command must move, in one read and one write, "
           "with the same flushes and renames. Search, Next and StartUp rewrite nothing: there the literal "
           "design is our code as it is, so it has no column of its own.\n\n";
    writeTable(out, report.rows);
    out << "\n![Time against book size](bench.png)\n\n### Goals\n\n";
    writeRewriteGoals(out, report);
    writeReadingGoals(out, report);
    writeSqliteRewriteGoals(out, report);
    writeMemory(out, report);
    writeLock(out, report);
}
