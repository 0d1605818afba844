/*
 * Checks a book's files against each other and returns the faults as a list, changing nothing on
 * the disk. Each pass builds a fresh checker, which reads the index and free-slot files, then the
 * record names of the data file, and compares them in steps that share two maps from slot to
 * position. The index step fills one map, the free-slot step reads it and fills the other, and the
 * search for lost slots needs both, so their order matters. Around the passes, a loop reads
 * everything again when files seem to be changing under the read.
 */
#include "BookCheck.h"

#include "Book.h"
#include "BookFileReads.h"
#include "Collation.h"
#include "EInOutError.h"
#include "FileSystem.h"
#include "MissingFileLook.h"
#include "Rewrite.h"
#include "ShareTraits.h"
#include "TRegistro.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <map>

namespace {

// Gives at most the first 1024 bytes. No value means the file could not be opened; an empty string
// means it was empty or the read failed.
std::optional<std::string> readSmallFile(const std::string& path)
{
    FileSystem& fs = fileSystem();
    // O_NONBLOCK keeps the open from waiting on a FIFO that has no writer, and O_NOFOLLOW makes it
    // fail on a symbolic link.
    const int fd = fs.open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0);
    if (fd < 0) {
        return std::nullopt;
    }
    char buffer[1024];
    const ssize_t n = fs.pread(fd, buffer, sizeof buffer, 0);
    fs.close(fd);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

// Good for one run: the result is moved out at the end, and the position maps are not cleared.
class Checker {
public:
    Checker(const std::string& directory, const ProgressReport& progress)
        : directory_(directory)
        , progress_(progress)
    {
    }

    BookCheckResult run()
    {
        const RecordFileContents index = readSlotFile(directory_ + Book::IndexFileName);
        const RecordFileContents free = readSlotFile(directory_ + Book::FreeFileName);
        // The index must be read before this, since its entries are handed to the reading of the
        // names.
        const RecordNames data = readRecordNames(directory_ + Book::DataFileName, index.entries, progress_);
        checkFile(Book::DataFileName, data.present, data.extraBytes);
        checkFile(Book::IndexFileName, index.present, index.extraBytes);
        checkFile(Book::FreeFileName, free.present, free.extraBytes);
        // Must be set before the entry checks, because inside() measures each slot against it.
        result_.slots = data.slots;
        result_.indexEntries = static_cast<std::int64_t>(index.entries.size());
        result_.freeEntries = static_cast<std::int64_t>(free.entries.size());
        checkIndex(index.entries, data);
        checkFree(free.entries);
        // With a file missing, the slots it accounts for would be reported as lost, so this step
        // needs all three.
        if (data.present && index.present && free.present) {
            checkLost();
        }
        checkLeftovers();
        // A member is not moved by a plain return, so without std::move the whole fault list would
        // be copied.
        return std::move(result_);
    }

private:
    void add(BookFault fault) { result_.faults.push_back(std::move(fault)); }

    void checkFile(const char* name, bool present, std::int64_t extraBytes)
    {
        if (!present) {
            add({ .kind = BookFaultKind::MissingFile, .file = name });
        } else if (extraBytes != 0) {
            add({ .kind = BookFaultKind::PartialRecord, .file = name, .extraBytes = extraBytes });
        }
    }

    // With 10 slots, 0 to 9 are inside; -1 and 10 are not.
    bool inside(std::int32_t slot) const { return slot >= 0 && slot < result_.slots; }

    void checkIndex(const std::vector<std::int32_t>& entries, const RecordNames& names)
    {
        const std::string* previous = nullptr;
        for (std::size_t position = 0; position < entries.size(); ++position) {
            const std::int32_t slot = entries[position];
            const auto at = static_cast<std::int64_t>(position);
            if (!inside(slot)) {
                add({ .kind = BookFaultKind::IndexOutside, .file = Book::IndexFileName, .position = at, .slot = slot });
                // An entry outside leaves previous as it was, so the next name is compared with
                // that of the last entry inside.
                continue;
            }
            const std::string& name = names.of(slot);
            // No continue here: an unwritten slot still goes through the duplicate and order
            // checks, and one entry can give several faults.
            if (name.empty()) {
                add({ .kind = BookFaultKind::IndexUnwritten,
                    .file = Book::IndexFileName,
                    .position = at,
                    .slot = slot });
            }
            // try_emplace keeps the first position. Slot 7 at positions 2, 5 and 9 gives two
            // faults, at 5 and 9, both pointing back to 2.
            if (const auto first = indexPositionOf_.try_emplace(slot, at); !first.second) {
                add({ .kind = BookFaultKind::SlotTwiceInIndex,
                    .file = Book::IndexFileName,
                    .position = at,
                    .otherPosition = first.first->second,
                    .slot = slot });
            }
            if (previous != nullptr) {
                const int order = ComparaNomes(*previous, name);
                // Names must rise strictly: above zero is out of order, zero is a repeated name.
                if (order >= 0) {
                    add({ .kind = order > 0 ? BookFaultKind::IndexOutOfOrder : BookFaultKind::IndexEqualNames,
                        .file = Book::IndexFileName,
                        .position = at,
                        .slot = slot,
                        .name = name,
                        .previousName = *previous });
                }
            }
            // Only the address is kept, so names must hold its strings in place for the whole
            // loop.
            previous = &name;
        }
    }

    void checkFree(const std::vector<std::int32_t>& entries)
    {
        for (std::size_t position = 0; position < entries.size(); ++position) {
            const std::int32_t slot = entries[position];
            const auto at = static_cast<std::int64_t>(position);
            if (!inside(slot)) {
                add({ .kind = BookFaultKind::FreeOutside, .file = Book::FreeFileName, .position = at, .slot = slot });
                continue;
            }
            const auto live = indexPositionOf_.find(slot);
            const auto first = freePositionOf_.try_emplace(slot, at);
            // Being live comes first: a slot in the index and twice in the free file gives two
            // live-and-free faults and no twice-free one.
            if (live != indexPositionOf_.end()) {
                add({ .kind = BookFaultKind::SlotLiveAndFree,
                    .file = Book::FreeFileName,
                    .position = at,
                    .otherPosition = live->second,
                    .slot = slot });
            } else if (!first.second) {
                add({ .kind = BookFaultKind::SlotTwiceFree,
                    .file = Book::FreeFileName,
                    .position = at,
                    .otherPosition = first.first->second,
                    .slot = slot });
            }
        }
    }

    // The slots neither live nor free, one fault for each run of them: a
    // sparse data file of millions of slots makes a few faults, not millions.
    void checkLost()
    {
        std::vector<std::int32_t> accounted;
        accounted.reserve(indexPositionOf_.size() + freePositionOf_.size());
        for (const auto& [slot, position] : indexPositionOf_) {
            accounted.push_back(slot);
        }
        for (const auto& [slot, position] : freePositionOf_) {
            accounted.push_back(slot);
        }
        // The maps have no order and the walk below needs rising slots. A slot both live and free
        // is in the list twice until unique drops one.
        std::sort(accounted.begin(), accounted.end());
        accounted.erase(std::unique(accounted.begin(), accounted.end()), accounted.end());
        std::int64_t next = 0;
        const auto lost = [&](std::int64_t from, std::int64_t to) {
            if (to > from) {
                add({ .kind = BookFaultKind::SlotLost, .slot = static_cast<std::int32_t>(from), .count = to - from });
            }
        };
        // With 10 slots and 2, 3 and 7 accounted for, the runs are 0 (count 2), 4 (count 3) and,
        // after the loop, 8 (count 2).
        for (const std::int32_t slot : accounted) {
            lost(next, slot);
            // Widened before adding one, so the highest 32-bit slot cannot overflow.
            next = static_cast<std::int64_t>(slot) + 1;
        }
        lost(next, result_.slots);
    }

    void checkLeftovers()
    {
        struct stat info { };
        if (fileSystem().lstat(directory_ + Book::ScratchFileName, &info) == 0) {
            add({ .kind = BookFaultKind::ScratchLeft, .file = Book::ScratchFileName });
        }
        if (fileSystem().lstat(directory_ + WriterLock::FileName, &info) == 0) {
            BookFault fault { .kind = BookFaultKind::LockLeft, .file = WriterLock::FileName };
            // A lock file that cannot be opened is still reported, only without its holder.
            if (auto text = readSmallFile(directory_ + WriterLock::FileName)) {
                fault.holder = LockHolder::fromText(*text);
            }
            add(std::move(fault));
        }
    }

    std::string directory_;
    const ProgressReport& progress_;
    BookCheckResult result_;
    std::unordered_map<std::int32_t, std::int64_t> indexPositionOf_; // slot: its first index position
    std::unordered_map<std::int32_t, std::int64_t> freePositionOf_; // slot: its first free-slot position
};

bool someButNotAllMissing(const BookCheckResult& result)
{
    const auto missing = std::count_if(result.faults.begin(), result.faults.end(),
        [](const BookFault& fault) { return fault.kind == BookFaultKind::MissingFile; });
    // Each file adds at most one such fault, so 3 means that no book file is there, which is taken
    // as the answer without another look.
    return missing > 0 && missing < 3;
}

} // namespace

BookCheckResult checkBookStructure(const std::string& directory, const ProgressReport& progress)
{
    // Read as a reader reads: a file missing while another copy replaces it
    // is looked for again (no copy removes all three), and the files are
    // read again when one is replaced under the read.
    MissingFileLook looks(directory, true);
    ReplacedFileReads replaced;
    // Both retry counters live outside the loop and keep their state between passes, while the
    // faults of a dropped pass go with its Checker.
    for (;;) {
        try {
            BookCheckResult result = Checker(directory, progress).run();
            // When no further look is granted, the result is returned with its missing-file
            // faults.
            if (!someButNotAllMissing(result) || !looks.lookAgain()) {
                return result;
            }
        } catch (const EInOutError& error) {
            if (!replaced.readAgain(error.code(), FileCall::Use)) {
                throw;
            }
        }
    }
}
