// Recovery after a change that was cut short (its copy died holding the
// lock, or right after breaking a stale one) or that failed and could not
// give its slot back (the disk was full): the slots that are neither live nor
// free go back to the free-slot file. Runs under the writer lock, with the
// files open, each time a change opens them.

#include "Book.h"
#include "EInOutError.h"
#include "Rewrite.h"

#include <vector>

namespace {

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

}  // namespace

void Book::giveBackLostSlots()
{
    const std::int64_t slots = data_.size();
    if (slots == index_.size() + free_.size()) {
        return;  // every slot is live or free, as far as sizes tell
    }
    std::vector<bool> used(static_cast<std::size_t>(slots), false);
    if (!markSlots(index_, used) || !markSlots(free_, used)) {
        return;
    }
    std::vector<unsigned char> lost;
    for (std::int64_t slot = 0; slot < slots; ++slot) {
        if (!used[static_cast<std::size_t>(slot)]) {
            lost.resize(lost.size() + 4);
            storeInt32LE(static_cast<std::int32_t>(slot), &lost[lost.size() - 4]);
        }
    }
    if (!lost.empty()) {
        free_.seek(free_.size());
        free_.write(lost.data(), static_cast<std::int64_t>(lost.size() / 4));
        free_.sync();
    }
}
