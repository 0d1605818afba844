// import_bench: how long `zorva-book import` takes to add contacts from a CSV
// file to a book on a local disk, and its peak memory: the tool itself, run
// as an administrator runs it, the median of five runs, each on a fresh copy
// of the book. By default 100,000 contacts into a book of 100,000 entries.
//
//   build/import_bench [--book N] [--contacts N] [--tool PATH] [DIR]
//
// DIR: where the books are made (a directory of /tmp if not given; give one
// on the disk to measure the disk). PATH: the zorva-book to run (the one
// beside this program if not given).

#include "BookContact.h"
#include "BookImport.h"
#include "CsvWriter.h"
#include "WriterLock.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int Runs = 5;

class NoWait : public LockWaiter {
public:
    void waitingBegins() override { }
    void waitingEnds() override { }
    void letEventsRun() override { }
    LockAnswer askWhetherToRelease(const LockHolderReport&) override { return LockAnswer::GiveUp; }
};

std::string randomName(std::mt19937& random)
{
    static const std::string letters = "abcdefghijklmnopqrstuvwxyz\xE1\xE7\xE3\xE9";
    std::string name;
    for (int word = 0; word < 3; ++word) {
        name += word == 0 ? "" : " ";
        name += static_cast<char>('A' + random() % 26);
        for (int i = 0; i < 7; ++i) {
            name += letters[random() % letters.size()];
        }
    }
    return name;
}

std::vector<BookContact> contacts(std::mt19937& random, int count)
{
    std::vector<BookContact> out;
    for (int i = 0; i < count; ++i) {
        out.push_back({ randomName(random), "(11) " + std::to_string(90000000 + random() % 9999999) });
    }
    return out;
}

void importInto(const std::string& dir, const std::vector<BookContact>& batch)
{
    NoWait waiter;
    auto lock = WriterLock::acquire(dir, waiter);
    importContacts(dir, *lock, batch);
}

struct ToolRun {
    double seconds = 0;
    long peakKiB = 0;
    int status = -1;
};

// Runs the tool to its end, its output thrown away.
ToolRun runTool(const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    for (const std::string& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child == 0) {
        std::freopen("/dev/null", "w", stdout);
        execv(argv[0], argv.data());
        _exit(127);
    }
    ToolRun run;
    int status = 0;
    rusage usage {};
    if (child < 0 || wait4(child, &status, 0, &usage) != child) {
        return run;
    }
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.peakKiB = usage.ru_maxrss;
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

} // namespace

int main(int argc, char** argv)
{
    namespace fs = std::filesystem;
    int bookSize = 100000;
    int importSize = 100000;
    fs::path tool = fs::canonical("/proc/self/exe").parent_path() / "zorva-book";
    fs::path root;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--book" && i + 1 < argc) {
            bookSize = std::atoi(argv[++i]);
        } else if (arg == "--contacts" && i + 1 < argc) {
            importSize = std::atoi(argv[++i]);
        } else if (arg == "--tool" && i + 1 < argc) {
            tool = argv[++i];
        } else {
            root = fs::path(arg) / "zorva-import-bench";
        }
    }
    if (root.empty()) {
        root = fs::temp_directory_path() / "zorva-import-bench";
    }
    fs::remove_all(root);
    fs::create_directories(root / "book");
    std::mt19937 random(20261222);
    importInto((root / "book").string() + "/", contacts(random, bookSize));

    std::vector<ExportedEntry> file;
    for (const BookContact& c : contacts(random, importSize)) {
        file.push_back({ c.name, c.phone });
    }
    const fs::path csv = root / "contatos.csv";
    std::ofstream(csv, std::ios::binary) << writeCsv(file);

    std::vector<double> seconds;
    long peakKiB = 0;
    for (int run = 0; run < Runs; ++run) {
        const fs::path dir = root / ("run" + std::to_string(run));
        fs::copy(root / "book", dir);
        const ToolRun done = runTool({
            tool.string(),
            "import",
            dir.string(),
            csv.string(),
        });
        if (done.status != 0) {
            std::fprintf(stderr, "import_bench: %s ended with status %d\n", tool.c_str(), done.status);
            return 1;
        }
        seconds.push_back(done.seconds);
        peakKiB = std::max(peakKiB, done.peakKiB);
        fs::remove_all(dir);
    }
    fs::remove_all(root);
    std::sort(seconds.begin(), seconds.end());
    std::printf("zorva-book import of %d contacts into a book of %d entries: median %.1f ms (min %.1f, max %.1f) "
                "over %d runs; peak memory %.1f MiB\n",
        importSize, bookSize, seconds[Runs / 2] * 1000, seconds.front() * 1000, seconds.back() * 1000, Runs,
        static_cast<double>(peakKiB) / 1024);
    return 0;
}
