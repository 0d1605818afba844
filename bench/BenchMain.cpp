// agenda_bench: times our store's commands as the window runs them, beside
// the same commands done entry by entry, in SQLite used three ways and in
// our format's own sequence done bare, with the physical floor of each disk
// measured in the same run; then the memory of two sizes and the lock's
// hand-over. Writes latest.csv and benchmark.md into the results
// directory, with the share mode's figures when --share names the directory
// bench/share-bench.sh wrote them to.
//
//   agenda_bench [--quick] [--sizes=1000,10000] [--results=DIR] [--books=DIR]
//                [--share=DIR] [benchmark library flags]
//   agenda_bench --memory-run=BOOKDIR    (started by the program itself)

#include "BareFormatContender.h"
#include "Books.h"
#include "LockHandover.h"
#include "OurContender.h"
#include "PeakMemory.h"
#include "PhysicalFloor.h"
#include "Results.h"
#include "SqliteContender.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <sstream>

namespace {

// The defaults make the full run; parseOptions overwrites what the command line names. The order
// of sizes matters, since measureMemory takes the first and the last of them, and a non-empty
// memoryRun turns the whole program into a memory probe on that directory.
struct Options {
    std::vector<std::int64_t> sizes { 1'000, 10'000, 100'000, 1'000'000 };
    bool quick = false;
    std::string resultsDirectory = "bench-results";
    std::string booksRoot = "/var/tmp";
    std::string memoryRun;
    std::string shareResults;
};

// Splits at commas, so "1000,10000" gives 1000 and 10000 in that order. An empty piece, as in
// "1000,,10000", makes std::stoll throw, which ends the program through the handler in main.
std::vector<std::int64_t> parseSizes(const std::string& list)
{
    std::vector<std::int64_t> sizes;
    std::istringstream in(list);
    for (std::string size; std::getline(in, size, ',');) {
        sizes.push_back(std::stoll(size));
    }
    return sizes;
}

// Takes our own flags out of argv, leaving the library's.
Options parseOptions(int& argc, char** argv)
{
    Options options;
    // Slot 0 holds the program's name and stays. The arguments kept move down in place, and kept
    // never passes i, so none is overwritten before it is read: of --quick --benchmark_filter=Add
    // --sizes=1000 the filter remains in argv[1] and argc becomes 2.
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        auto value = [&](const std::string& flag) { return argument.substr(flag.size()); };
        if (argument == "--quick") {
            options.quick = true;
            options.sizes = { 1'000 };
        } else if (argument.starts_with("--sizes=")) {
            options.sizes = parseSizes(value("--sizes="));
        } else if (argument.starts_with("--results=")) {
            options.resultsDirectory = value("--results=");
        } else if (argument.starts_with("--books=")) {
            options.booksRoot = value("--books=");
        } else if (argument.starts_with("--share=")) {
            options.shareResults = value("--share=");
        } else if (argument.starts_with("--memory-run=")) {
            options.memoryRun = value("--memory-run=");
        } else {
            argv[kept++] = argv[i];
        }
    }
    argc = kept;
    return options;
}

// The disk comes last and is always there, tmpfs only where /dev/shm exists; measureMemory and
// measureLock rely on this by taking the last place.
std::vector<Place> makePlaces(const Options& options)
{
    std::vector<Place> places;
    if (std::filesystem::is_directory("/dev/shm")) {
        places.push_back({ "tmpfs", makeRunDirectory("/dev/shm"), Machine::storageOf("/dev/shm") });
    }
    // A braced list is evaluated from left to right, so the root directory exists by the time
    // storageOf is asked about it.
    places.push_back({ "disk", makeRunDirectory(options.booksRoot), Machine::storageOf(options.booksRoot) });
    return places;
}

// Hands the library the seconds spent in work alone, which count only because registerCase asks
// for manual time. The steady clock keeps a change of the system time out of the figure.
template <typename Work> void timeOnce(benchmark::State& state, Work&& work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
}

// Each Add is undone by a Delete of the same name outside the timing, and
// each Delete is of a name just added: the book keeps its size.
void timeAdds(benchmark::State& state, Contender& timed, Contender& restorer, const BookNames& names, Random& random)
{
    for (auto _ : state) {
        const std::string name = names.randomNewName(random);
        timed.prepareAdd(name);
        timeOnce(state, [&] { timed.add(name); });
        // prepareDelete points restorer at the name before remove; where timed and restorer are
        // two objects, they work on the same files, so restorer finds the entry timed has added.
        restorer.prepareDelete(name);
        restorer.remove(name);
    }
}

void timeDeletes(benchmark::State& state, Contender& timed, Contender& restorer, const BookNames& names, Random& random)
{
    for (auto _ : state) {
        const std::string name = names.randomNewName(random);
        restorer.prepareAdd(name);
        restorer.add(name);
        timed.prepareDelete(name);
        timeOnce(state, [&] { timed.remove(name); });
    }
}

void timeSearches(benchmark::State& state, Contender& timed, const BookNames& names, Random& random)
{
    for (auto _ : state) {
        const std::string prefix = names.randomPrefix(random);
        timeOnce(state, [&] { timed.search(prefix); });
    }
}

void timeNexts(benchmark::State& state, Contender& timed, const BookNames& names, Random& random)
{
    timed.search(names.randomPrefix(random)); // start somewhere in the book
    for (auto _ : state) {
        // At the last entry this goes back to the start, so next has an entry to go to however
        // many iterations the library asks for.
        timed.prepareNext();
        timeOnce(state, [&] { timed.next(); });
    }
}

void timeStartUps(benchmark::State& state, Contender& timed)
{
    for (auto _ : state) {
        timeOnce(state, [&] { timed.startUp(); });
    }
}

using BareFormatStrategies = std::map<std::string, std::string>;

// Ours, EntryByEntry and BareFormat work in the same agenda directory, and SqliteKeptOpen and
// SqliteReopened on the same WAL database, so a command that changes the book must be undone
// before another contender uses it.
std::unique_ptr<Contender> makeContender(System system, const BookFiles& files, const BookNames& names)
{
    using Mode = SqliteContender::Mode;
    switch (system) {
    case System::Ours:
        return std::make_unique<OurContender>(files.agendaDirectory);
    case System::EntryByEntry:
        return std::make_unique<EntryByEntryContender>(files.agendaDirectory);
    case System::SqliteKeptOpen:
        return std::make_unique<SqliteContender>(files.sqliteWalPath, Mode::KeptOpen);
    case System::SqliteRollback:
        return std::make_unique<SqliteContender>(files.sqliteRollbackPath, Mode::Rollback);
    case System::SqliteReopened:
        return std::make_unique<SqliteContender>(files.sqliteWalPath, Mode::Reopened);
    case System::BareFormat:
        return std::make_unique<BareFormatContender>(files.agendaDirectory, names);
    case System::OneWriteFlush:
    case System::OneReplacement:
        break;
    }
    throw std::invalid_argument("no such system");
}

// The physical floor, in a directory of its own beside the books of that size.
void timePhysicalFloor(benchmark::State& state, const Case& c, const BookFiles& files)
{
    // agendaDirectory ends in '/', so a path such as 1000/agenda/ becomes
    // 1000/agenda/../physical/, that is 1000/physical/, inside the run directory that ~Books
    // removes.
    const std::string directory = files.agendaDirectory + "../physical/";
    std::filesystem::create_directories(directory);
    PhysicalFloor floor(directory);
    for (auto _ : state) {
        timeOnce(state, [&] { c.system == System::OneWriteFlush ? floor.writeAndFlush() : floor.replace(); });
    }
}

// The library may call this several times for one case while it looks for an iteration count.
// Contenders are made anew each time, but the books come from the cache in Books; all of this
// happens before the timed loop begins.
void runCase(benchmark::State& state, const Case& c, Books& books, BareFormatStrategies& strategies)
{
    try {
        if (isPhysicalFloor(c.system)) {
            timePhysicalFloor(state, c, books.files(c.size, c.place));
            return;
        }
        const BookNames& names = books.names(c.size);
        const BookFiles& files = books.files(c.size, c.place);
        auto timed = makeContender(c.system, files, names);
        if (auto* floor = dynamic_cast<BareFormatContender*>(timed.get())) {
            strategies[c.place + ", " + std::to_string(c.size)] = floor->strategy();
        }
        // The store's own commands put our files back; SQLite puts back its own.
        std::unique_ptr<Contender> ours;
        Contender* restorer = timed.get();
        if (c.system == System::EntryByEntry || c.system == System::BareFormat) {
            ours = makeContender(System::Ours, files, names);
            restorer = ours.get();
        }
        // The seed depends on the case's name alone, so each attempt at a case in this run draws
        // the same names from the start.
        Random random(std::hash<std::string> {}(c.name()));
        switch (c.command) {
        case Command::Add:
            timeAdds(state, *timed, *restorer, names, random);
            break;
        case Command::Delete:
            timeDeletes(state, *timed, *restorer, names, random);
            break;
        case Command::Search:
            timeSearches(state, *timed, names, random);
            break;
        case Command::Next:
            timeNexts(state, *timed, names, random);
            break;
        case Command::StartUp:
            timeStartUps(state, *timed);
            break;
        }
    } catch (const std::exception& error) {
        // A failing case is marked and the run goes on with the next one; CollectingReporter then
        // leaves it out of the results.
        state.SkipWithError(error.what());
    }
}

void registerCase(const Case& c, Books& books, BareFormatStrategies& strategies, bool quick)
{
    // The lambda runs later, inside RunSpecifiedBenchmarks: it copies c, which is a temporary of
    // registerCases, and refers to books and strategies, which runBenchmark keeps alive until
    // then.
    auto* benchmark = benchmark::RegisterBenchmark(
        c.name().c_str(), [c, &books, &strategies](benchmark::State& state) { runCase(state, c, books, strategies); });
    benchmark->UseManualTime()->Unit(benchmark::kMicrosecond);
    // Entry by entry makes two system calls per entry: a few of its commands
    // on a large book take seconds already.
    if (c.system == System::EntryByEntry && c.size >= 100'000) {
        benchmark->Iterations(c.size >= 1'000'000 ? 3 : 10);
    } else {
        benchmark->MinTime(quick ? 0.01 : 0.3);
    }
}

void registerCases(const Options& options, Books& books, BareFormatStrategies& strategies)
{
    for (std::int64_t size : options.sizes) {
        for (const Place& place : books.places()) {
            for (Command command : AllCommands) {
                for (System system : AllSystems) {
                    // The physical floor does not depend on the command, so it is registered once
                    // per size and place, under Add. The || binds tighter than the ?:, so both its
                    // sides belong to the second branch.
                    const bool measured = isPhysicalFloor(system) ? command == Command::Add
                                                                  : system != System::EntryByEntry || rewrites(command);
                    if (measured) {
                        registerCase({ command, system, place.name, size }, books, strategies, options.quick);
                    }
                }
            }
        }
    }
}

class CollectingReporter : public benchmark::ConsoleReporter {
public:
    explicit CollectingReporter(Results& results)
        : results_(results)
    {
    }
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            if (!run.error_occurred && run.iterations > 0) {
                // The accumulated time is the sum of the manual times in seconds, so this records
                // seconds for one iteration, whatever unit the console shows: 0.3 s over 1,000
                // iterations gives 0.0003.
                results_.record(run.benchmark_name(), run.real_accumulated_time / static_cast<double>(run.iterations));
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

private:
    Results& results_;
};

// Probes the first and the last size, or one alone if they are equal, on the last place. A book
// that no case has used, say because of a benchmark filter, is made here by books.files.
std::vector<PeakMemory> measureMemory(const Options& options, Books& books)
{
    std::vector<std::int64_t> sizes { options.sizes.front() };
    if (options.sizes.back() != sizes.front()) {
        sizes.push_back(options.sizes.back());
    }
    std::vector<PeakMemory> peaks;
    for (std::int64_t size : sizes) {
        peaks.push_back(measurePeakMemory(books.files(size, books.places().back().name).agendaDirectory));
    }
    return peaks;
}

std::vector<Handover> measureLock(const Options& options, const Place& place)
{
    const std::string directory = place.directory + "lock/";
    std::filesystem::create_directories(directory);
    return measureHandovers(directory, options.quick ? 5 : 20, std::chrono::milliseconds(options.quick ? 100 : 400));
}

// Takes the first three fields, the averages over 1, 5 and 15 minutes, and drops the rest of the
// line. If the file cannot be read, the strings stay empty and only the separators are returned.
std::string loadAverage()
{
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + ", " + five + ", " + fifteen;
}

std::string now()
{
    const std::time_t seconds = std::time(nullptr);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", std::localtime(&seconds));
    return text;
}

// The order counts: the load is read before the books are made, the cases must have run before
// results.rows and strategies are read, and books must live past the memory and lock measurements
// because its destructor deletes their directories.
int runBenchmark(const Options& options)
{
    const auto start = std::chrono::steady_clock::now();
    const std::string loadBefore = loadAverage();
    Books books(makePlaces(options));
    BareFormatStrategies strategies;
    registerCases(options, books, strategies);
    Results results;
    CollectingReporter reporter(results);
    benchmark::RunSpecifiedBenchmarks(&reporter);

    Report report;
    report.machine = Machine::here();
    report.places = books.places();
    report.rows = results.rows(options.sizes, books.places());
    report.memory = measureMemory(options, books);
    report.handovers = measureLock(options, books.places().back());
    report.share = readShareResults(options.shareResults);
    report.bareFormatStrategies = strategies;
    report.date = now();
    report.loadBefore = loadBefore;
    report.loadAfter = loadAverage();
    report.wallMinutes = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / 60;

    std::filesystem::create_directories(options.resultsDirectory);
    const std::string csv = options.resultsDirectory + "/latest.csv";
    const std::string markdown = options.resultsDirectory + "/benchmark.md";
    writeCsv(csv, report.rows, report.share);
    writeMarkdown(markdown, report);
    std::cout << "\n" << std::ifstream(markdown).rdbuf() << "\nWrote " << csv << " and " << markdown << "\n";
    return report.rows.empty() ? 1 : 0;
}

} // namespace

int main(int argc, char** argv)
{
    try {
        // Our flags must be gone from argv before the library sees it, as
        // ReportUnrecognizedArguments would refuse them.
        Options options = parseOptions(argc, argv);
        if (!options.memoryRun.empty()) {
            return runMemoryProbe(options.memoryRun);
        }
        benchmark::Initialize(&argc, argv);
        if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
            return 2;
        }
        return runBenchmark(options);
    } catch (const std::exception& error) {
        // With the exception caught here the stack is unwound, so ~Books removes the run
        // directories on a failure too.
        std::cerr << "agenda_bench: " << error.what() << "\n";
        return 1;
    }
}
