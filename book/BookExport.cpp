#include "BookExport.h"

#include "Book.h"
#include "EInOutError.h"
#include "FileSystem.h"
#include "Rewrite.h"
#include "TRegistro.h"

#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <thread>

namespace {

struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    std::int64_t mtimeNanos = 0;

    bool operator==(const FileIdentity&) const = default;
};

FileIdentity identityOf(const struct stat& info)
{
    return { info.st_dev, info.st_ino, info.st_size,
        static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec };
}

struct Attempt {
    BookSnapshot snapshot;
    bool unchanged = false;
};

// Reads through the index and the data file a reader's Book opened.
Attempt readOnce(TypedFile& index, TypedFile& data, const ProgressReport& progress)
{
    Attempt attempt;
    // The descriptor stays open until the end, so that the inode read cannot
    // be another index's by then.
    struct stat info { };
    checkErrno(fileSystem().fstat(index.descriptor(), &info));
    const FileIdentity before = identityOf(info);
    std::vector<std::int32_t> slots;
    readInBlocks(index, [&](const unsigned char* entries, std::int64_t n) {
        for (std::int64_t i = 0; i < n; ++i) {
            slots.push_back(loadInt32LE(entries + i * 4));
        }
        return true;
    });

    const std::int64_t records = data.size();
    // Where each slot goes in the result (several places in a damaged index).
    std::vector<std::vector<std::size_t>> placesOf(static_cast<std::size_t>(records));
    for (std::size_t position = 0; position < slots.size(); ++position) {
        const std::int32_t slot = slots[position];
        if (slot < 0 || slot >= records) {
            ++attempt.snapshot.outside;
        } else {
            placesOf[static_cast<std::size_t>(slot)].push_back(position);
        }
    }
    std::vector<BookContact> entries(slots.size());
    std::vector<bool> filled(slots.size(), false);
    std::int64_t slot = 0;
    readInBlocks(data, [&](const unsigned char* block, std::int64_t n) {
        for (std::int64_t i = 0; i < n; ++i, ++slot) {
            TRegistro record;
            std::memcpy(&record, block + i * static_cast<std::int64_t>(sizeof record), sizeof record);
            for (std::size_t place : placesOf[static_cast<std::size_t>(slot)]) {
                entries[place] = { record.Nome(), record.Fone() };
                filled[place] = true;
            }
        }
        reportProgress(progress, slot, records);
        return true;
    });
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (filled[i]) {
            attempt.snapshot.entries.push_back(std::move(entries[i]));
        }
    }
    struct stat now { };
    attempt.unchanged = fileSystem().lstat(index.path(), &now) == 0 && identityOf(now) == before;
    return attempt;
}

// How many times a book whose index names records past the data file's end
// is read before they are left out.
constexpr int SizeReads = 3;

} // namespace

BookSnapshot readBookSnapshot(const std::string& directory, int attempts, const ProgressReport& progress)
{
    BookSnapshot last;
    int readsWithEntriesOutside = 0;
    for (int n = 1; n <= attempts; ++n) {
        // A reader's open looks for a file missing a moment (another copy
        // replacing it), and a file replaced under the read is read again;
        // no book is made where there is none.
        Attempt attempt;
        Book::readAs(
            directory, [&](Book& book) { attempt = readOnce(book.index_, book.data_, progress); },
            Book::WhenMissing::MakeNothing);
        last = std::move(attempt.snapshot);
        last.attempts = n;
        // A copy of the original design writes an Add's record after the
        // index that names it, and a share's client may keep the data
        // file's old size: entries past its end are read again, as the
        // window reads again past it, before they count as damage.
        if (attempt.unchanged && last.outside > 0 && ++readsWithEntriesOutside < SizeReads) {
            std::this_thread::sleep_for(Book::CachedSizePause);
            continue;
        }
        if (attempt.unchanged) {
            last.consistent = true;
            return last;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5 * n));
    }
    return last;
}
