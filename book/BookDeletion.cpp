// Deletion: an entry leaves the index; its slot joins the free slots.
//
// The index is rewritten (through TEMP.TMP) before the slot is appended to
// the free-slot file, so that a deletion cut short leaves at worst a slot
// that is neither live nor free, never one that is both. After the rename
// the record is cleared (no copy reads a slot the index does not name) and
// the slot appended, and the two are flushed side by side: an index made
// again from the data file (its file lost) takes neither a record without a
// name nor a slot the free-slot file names, so whichever of the two a power
// cut keeps, it does not bring the entry back.

#include "Book.h"
#include "Rewrite.h"

std::int32_t Book::removeAt(std::int32_t position, std::int32_t readNext)
{
    const std::int32_t slot = indexEntry(position);
    const std::int32_t total = count();
    // A damaged index may name the slot twice: its record then stays.
    bool stillNamed = false;
    if (const std::vector<unsigned char>* inMemory = smallIndex()) {
        // A small index is in memory: written from there, and kept current.
        std::vector<unsigned char> entries = *inMemory;
        const auto at = entries.begin() + static_cast<std::ptrdiff_t>(position) * 4;
        entries.erase(at, at + 4);
        stillNamed = blockHolds(entries.data(), static_cast<std::int64_t>(entries.size() / 4), slot);
        rewriteThroughScratch(
            index_, path(ScratchFileName),
            [&](TypedFile& scratch) { scratch.write(entries.data(), static_cast<std::int64_t>(entries.size() / 4)); },
            [this] { confirmLock(); });
        wholeIndex_ = std::move(entries);
    } else {
        const auto check = [&](const unsigned char* entries, std::int64_t n) {
            stillNamed = stillNamed || blockHolds(entries, n, slot);
        };
        rewriteThroughScratch(
            index_, path(ScratchFileName),
            [&](TypedFile& scratch) {
                index_.seek(0);
                copyRecords(
                    index_, scratch, position, [this] { keepAlive(); }, check);
                index_.seek(position + 1);
                copyRecords(
                    index_, scratch, total - position - 1, [this] { keepAlive(); }, check);
            },
            [this] { confirmLock(); });
    }
    if (!stillNamed) {
        clearRecord(slot);
    }
    confirmLock();
    free_.seek(free_.size());
    free_.writeInt32(slot);
    if (stillNamed) {
        free_.sync();
    } else {
        // The entry read next waits for the server beside the flush, where
        // the index in memory names its slot; no write touches that record.
        const bool slotKnown = wholeIndex_ && readNext >= 0 && readNext < total - 1;
        readRecordBeside(slotKnown ? indexEntry(readNext) : -1, [this] { flushBoth(data_, free_); });
    }
    return slot;
}
