#pragma once
// The measured figures: one time per command, system, place and book size,
// the table made of them, its CSV and its markdown report.

#include "LockHandover.h"
#include "Machine.h"
#include "PeakMemory.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "ShareResults.h"

enum class Command { Add, Search, Delete, Next, StartUp };
// The last two are the physical floor (PhysicalFloor.h), the same for every
// command: measured once per place and size, as Add cases, and shown beside
// each command of that place and size.
enum class System {
    Ours,
    EntryByEntry,
    SqliteKeptOpen,
    SqliteRollback,
    SqliteReopened,
    BareFormat,
    OneWriteFlush,
    OneReplacement
};

inline constexpr Command AllCommands[]
    = { Command::Add, Command::Search, Command::Delete, Command::Next, Command::StartUp };
inline constexpr System AllSystems[] = { System::Ours, System::EntryByEntry, System::SqliteKeptOpen,
    System::SqliteRollback, System::SqliteReopened, System::BareFormat, System::OneWriteFlush, System::OneReplacement };

bool isPhysicalFloor(System system);

const char* nameOf(Command command);
// The short name in benchmark names and CSV columns ("sqlite_kept_open").
const char* keyOf(System system);
// What it does, for tables and plots ("SQLite, one connection kept open, WAL").
const char* titleOf(System system);
// Only the rewriting commands differ when copied entry by entry.
bool rewrites(Command command);

struct Place {
    std::string name; // "tmpfs", "disk"
    std::string directory; // where its books are made
    std::string storage; // file system and device, for the report
};

// One benchmark: its name is "command/system/place/size".
struct Case {
    Command command;
    System system;
    std::string place;
    std::int64_t size;
    std::string name() const;
};

struct Row {
    Command command;
    std::int64_t size;
    std::string place;
    std::map<System, double> seconds; // per command, of each system measured
    std::optional<double> of(System system) const;
    // The other system's time over ours.
    std::optional<double> overOurs(System system) const;
    std::optional<double> oursOver(System system) const;
};

class Results {
public:
    // name as the benchmark library reports it (it may add "/manual_time"...).
    void record(const std::string& benchmarkName, double seconds);
    std::vector<Row> rows(const std::vector<std::int64_t>& sizes, const std::vector<Place>& places) const;

private:
    std::map<std::string, double> seconds_; // by Case::name()
};

struct Report {
    Machine machine;
    std::vector<Place> places;
    std::vector<Row> rows;
    std::vector<PeakMemory> memory;
    std::vector<Handover> handovers;
    ShareReport share;
    std::map<std::string, std::string> bareFormatStrategies; // "disk, 1,000,000" → "copy_file_range"
    std::string date;
    double wallMinutes = 0;
    std::string loadBefore; // /proc/loadavg's three averages as the run began
    std::string loadAfter; // and as it ended
};

void writeCsv(const std::string& path, const std::vector<Row>& rows, const ShareReport& share);
void writeMarkdown(const std::string& path, const Report& report);
