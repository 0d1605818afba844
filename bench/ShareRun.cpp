// agenda_share_run: our commands on a book over a network mount, started by
// bench/share-bench.sh in the client's network namespace. Times each
// command as the window runs it; puts the book back between runs through
// the server's own directory, outside the timing and off the network.
//
//   agenda_share_run --make=DIR --entries=N
//       writes a book of N entries into DIR (ending in '/')
//   agenda_share_run --book=MOUNT --local=DIR --entries=N [--runs=R] [--marks]
//       MOUNT is the mount of DIR. Prints "rtt SECONDS" (the median of a
//       call that waits one round trip: fstat of the index on the mount),
//       then "time COMMAND SECONDS" for each run of each command.
//       --marks brackets each timed command by access() of a path that
//       does not exist, "/.agenda-bench-mark/begin/COMMAND" and ".../end/...",
//       so that a trace of the process can tell the command's own calls.

#include "BenchBook.h"
#include "OurContender.h"
#include "TRegistro.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

struct Options {
    std::string make;
    std::string book;
    std::string local;
    std::int64_t entries = 0;
    int runs = 10;
    bool marks = false;
};

Options parse(int argc, char** argv)
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        auto value = [&](const char* flag) -> std::optional<std::string> {
            const std::string prefix = flag;
            if (!argument.starts_with(prefix)) {
                return std::nullopt;
            }
            return argument.substr(prefix.size());
        };
        if (auto v = value("--make=")) {
            options.make = *v;
        } else if (auto v = value("--book=")) {
            options.book = *v;
        } else if (auto v = value("--local=")) {
            options.local = *v;
        } else if (auto v = value("--entries=")) {
            options.entries = std::stoll(*v);
        } else if (auto v = value("--runs=")) {
            options.runs = std::stoi(*v);
        } else if (argument == "--marks") {
            options.marks = true;
        } else {
            throw std::invalid_argument("unknown argument " + argument);
        }
    }
    if (options.entries <= 0 || (options.make.empty() && (options.book.empty() || options.local.empty()))) {
        throw std::invalid_argument("usage: see the top of bench/ShareRun.cpp");
    }
    return options;
}

double seconds(std::chrono::steady_clock::duration span)
{
    return std::chrono::duration<double>(span).count();
}

double medianOf(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// One round trip as the mount waits for it: fstat asks the server each time
// (attribute cache timeout 0).
double measureRoundTrip(const std::string& book)
{
    const int fd = ::open((book + "ZORVA.MDI").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        throw std::runtime_error("cannot open the index on the mount");
    }
    std::vector<double> times;
    for (int i = 0; i < 21; ++i) {
        struct stat info { };
        const auto start = std::chrono::steady_clock::now();
        ::fstat(fd, &info);
        times.push_back(seconds(std::chrono::steady_clock::now() - start));
    }
    ::close(fd);
    return medianOf(times);
}

off_t sizeOf(const std::string& path)
{
    struct stat info { };
    if (::stat(path.c_str(), &info) != 0) {
        throw std::runtime_error("cannot stat " + path);
    }
    return info.st_size;
}

// The book as made has one free slot, the last record: dropping it from the
// free-slot file and the data file makes the next Add append a new slot. A
// Delete of what it added brings the free slot back.
void dropTheFreeSlot(const std::string& local)
{
    const std::string data = local + "ZORVA.MDF", freeSlots = local + "ZORVA.MEI";
    if (sizeOf(freeSlots) != 4 || sizeOf(data) % static_cast<off_t>(sizeof(TRegistro)) != 0) {
        throw std::runtime_error("the book does not have exactly one free slot");
    }
    if (::truncate(freeSlots.c_str(), 0) != 0
        || ::truncate(data.c_str(), sizeOf(data) - static_cast<off_t>(sizeof(TRegistro))) != 0) {
        throw std::runtime_error("cannot drop the free slot");
    }
}

class Runner {
public:
    explicit Runner(const Options& options)
        : options_(options)
        , names_(options.entries)
        , mounted_(options.book)
        , local_(options.local)
    {
    }

    void runAll()
    {
        run("StartUp", {}, [&] { mounted_.startUp(); });
        mounted_.search(names_.randomPrefix(random_)); // Next starts somewhere in the book
        run(
            "Next", [&] { mounted_.prepareNext(); }, [&] { mounted_.next(); });
        run(
            "Search", [&] { prefix_ = names_.randomPrefix(random_); }, [&] { mounted_.search(prefix_); });
        run(
            "AddNewSlot",
            [&] {
                newName();
                dropTheFreeSlot(options_.local);
            },
            [&] { mounted_.add(name_); }, [&] { deleteLocally(); });
        run(
            "AddReusedSlot", [&] { newName(); }, [&] { mounted_.add(name_); }, [&] { deleteLocally(); });
        run(
            "Delete",
            [&] {
                newName();
                local_.add(name_);
                mounted_.prepareDelete(name_);
            },
            [&] { mounted_.remove(name_); });
    }

private:
    using Step = std::function<void()>;

    void run(const std::string& command, const Step& prepare, const Step& timed, const Step& restore = {})
    {
        for (int i = 0; i < options_.runs; ++i) {
            if (prepare) {
                prepare();
            }
            mark("begin", command);
            const auto start = std::chrono::steady_clock::now();
            timed();
            const double took = seconds(std::chrono::steady_clock::now() - start);
            mark("end", command);
            std::printf("time %s %.9f\n", command.c_str(), took);
            std::fflush(stdout);
            if (restore) {
                restore();
            }
        }
    }

    void mark(const char* phase, const std::string& command) const
    {
        if (options_.marks) {
            ::access(("/.agenda-bench-mark/" + std::string(phase) + "/" + command).c_str(), F_OK);
        }
    }

    void newName() { name_ = names_.randomNewName(random_); }

    void deleteLocally()
    {
        local_.prepareDelete(name_);
        local_.remove(name_);
    }

    const Options& options_;
    BookNames names_;
    Random random_ { 20240601 };
    OurContender mounted_;
    OurContender local_;
    std::string name_;
    std::string prefix_;
};

} // namespace

int main(int argc, char** argv)
{
    try {
        const Options options = parse(argc, argv);
        if (!options.make.empty()) {
            writeAgendaBook(options.make, BookNames(options.entries));
            return 0;
        }
        std::printf("rtt %.9f\n", measureRoundTrip(options.book));
        Runner(options).runAll();
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "agenda_share_run: %s\n", error.what());
        return 1;
    }
}
