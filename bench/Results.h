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

enum class Command { Add, Search, Delete, Next, StartUp };
enum class System { Ours, Literal, Sqlite, Floor };

inline constexpr Command AllCommands[] = {Command::Add, Command::Search, Command::Delete, Command::Next,
                                          Command::StartUp};
inline constexpr System AllSystems[] = {System::Ours, System::Literal, System::Sqlite, System::Floor};

const char* nameOf(Command command);
const char* nameOf(System system);
// Only the rewriting commands differ in the literal design.
bool rewrites(Command command);

struct Place {
    std::string name;       // "tmpfs", "disk"
    std::string directory;  // where its books are made
    std::string storage;    // file system and device, for the report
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
    std::optional<double> ours, literal, sqlite, floor;  // seconds per command
    std::optional<double> literalOverOurs() const;
    std::optional<double> sqliteOverOurs() const;
    std::optional<double> oursOverFloor() const;
};

class Results {
public:
    // name as the benchmark library reports it (it may add "/manual_time"...).
    void record(const std::string& benchmarkName, double seconds);
    std::vector<Row> rows(const std::vector<std::int64_t>& sizes, const std::vector<Place>& places) const;

private:
    std::map<std::string, double> seconds_;  // by Case::name()
};

struct Report {
    Machine machine;
    std::vector<Place> places;
    std::vector<Row> rows;
    std::vector<PeakMemory> memory;
    std::vector<Handover> handovers;
    std::string date;
    double wallMinutes = 0;
};

void writeCsv(const std::string& path, const std::vector<Row>& rows);
void writeMarkdown(const std::string& path, const Report& report);
