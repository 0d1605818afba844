// import_bench: how long zorva-book's import takes to add 10,000 contacts
// (a CSV file, read, converted and checked) to a book of 10,000 entries on a
// local disk, the median of five runs, each on a fresh copy of the book.
//
//   build/import_bench [DIR]     (DIR: where the books are made; /tmp/... if not given)

#include "BookContact.h"
#include "BookImport.h"
#include "ContactImport.h"
#include "CsvWriter.h"
#include "WriterLock.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int BookSize = 10000;
constexpr int ImportSize = 10000;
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

} // namespace

int main(int argc, char** argv)
{
    namespace fs = std::filesystem;
    const fs::path root = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "zorva-import-bench";
    fs::remove_all(root);
    fs::create_directories(root / "book");
    std::mt19937 random(20261222);
    importInto((root / "book").string() + "/", contacts(random, BookSize));

    std::vector<ExportedEntry> file;
    for (const BookContact& c : contacts(random, ImportSize)) {
        file.push_back({ c.name, c.phone });
    }
    const std::string csv = writeCsv(file);

    std::vector<double> seconds;
    for (int run = 0; run < Runs; ++run) {
        const fs::path dir = root / ("run" + std::to_string(run));
        fs::copy(root / "book", dir);
        const auto start = std::chrono::steady_clock::now();
        const ContactFile read = readContacts(csv);
        std::vector<BookContact> batch;
        for (const AcceptedContact& c : read.contacts) {
            batch.push_back({ c.nome, c.fone });
        }
        importInto(dir.string() + "/", batch);
        seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        fs::remove_all(dir);
    }
    fs::remove_all(root);
    std::sort(seconds.begin(), seconds.end());
    std::printf("import of %d contacts into a book of %d entries: median %.1f ms (min %.1f, max %.1f) over %d runs\n",
        ImportSize, BookSize, seconds[Runs / 2] * 1000, seconds.front() * 1000, seconds.back() * 1000, Runs);
    return 0;
}
