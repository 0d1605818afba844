// Recovery after a change that was cut short (its copy died holding the
// lock, or right after breaking a stale one) or that failed and could not
// give its slot back (the disk was full): the slots that are neither live nor
// free go back to the free-slot file. Runs under the writer lock, with the
// files open, each time a change opens them.
//
// A change cut short loses one slot, an import cut short one per contact it
// was adding; a data file much longer than the index and the free slots
// together was made so by something else (a damaged or forged file, one
// extended sparse to gigabytes). Its slots were never records of this book,
// and giving them back would fill the free-slot file with them: recovery
// leaves it, as it leaves any other damage. So the slots looked at, and the
// memory they take, stay within a bound set by the index and free-slot
// files, whatever the data file's size.

#include "Book.h"
#include "BookFileError.h"
#include "EInOutError.h"
#include "Rewrite.h"

#include <cerrno>
#include <climits>
#include <vector>

namespace {

// The most slots believed lost: as many again as the book accounts for, and
// a million more (an import cut short in a small book).
std::int64_t mostSlotsLost(std::int64_t accounted)
{
    return accounted + (std::int64_t { 1 } << 20);
}

// Marks the slots a file of record numbers names; false when the file names
// a slot outside the data file or one already marked (a damaged book, which
// recovery leaves alone rather than guess).
bool markSlots(TypedFile& file, std::vector<bool>& used)
{
    return readInBlocks(file, [&](const unsigned char* entries, std::int64_t n) {
        for (std::int64_t i = 0; i < n; ++i) {
            const std::int32_t slot = loadInt32LE(entries + i * 4);
            if (slot < 0 || static_cast<std::size_t>(slot) >= used.size() || used[static_cast<std::size_t>(slot)]) {
                return false;
            }
            used[static_cast<std::size_t>(slot)] = true;
        }
        return true;
    });
}

// Appends the unmarked slots to the free-slot file, a block at a time.
void appendUnmarked(const std::vector<bool>& used, TypedFile& free)
{
    constexpr std::size_t BlockEntries = 16 * 1024;
    std::vector<unsigned char> block;
    block.reserve(BlockEntries * 4);
    const auto flush = [&] {
        free.write(block.data(), static_cast<std::int64_t>(block.size() / 4));
        block.clear();
    };
    free.seek(free.size());
    bool wrote = false;
    for (std::size_t slot = 0; slot < used.size(); ++slot) {
        if (!used[slot]) {
            block.resize(block.size() + 4);
            storeInt32LE(static_cast<std::int32_t>(slot), &block[block.size() - 4]);
            wrote = true;
            if (block.size() == BlockEntries * 4) {
                flush();
            }
        }
    }
    if (!block.empty()) {
        flush();
    }
    if (wrote) {
        free.sync();
    }
}

} // namespace

void Book::giveBackLostSlots()
{
    const std::int64_t slots = data_.size();
    if (slots > INT32_MAX) {
        // No entry can name a slot past this: the file is damaged, and no
        // change may add to it.
        throw EBookFileError(EBookFileError::Reason::DataFileTooLong, EFBIG, DataFileName);
    }
    const std::int64_t accounted = index_.size() + free_.size();
    if (slots <= accounted) {
        return; // every slot is live or free, as far as sizes tell (or the book is damaged)
    }
    if (slots - accounted > mostSlotsLost(accounted)) {
        return; // longer than any change cut short leaves it: damaged
    }
    std::vector<bool> used(static_cast<std::size_t>(slots), false);
    if (!markSlots(index_, used) || !markSlots(free_, used)) {
        return;
    }
    confirmLock();
    appendUnmarked(used, free_);
}
