// Deletion: an entry leaves the index; its slot joins the free slots.
//
// The index is rewritten (through TEMP.TMP) before the slot is appended to
// the free-slot file, so that a deletion cut short leaves at worst a slot
// that is neither live nor free, never one that is both. The record's bytes
// stay in the slot until an insertion reuses it.

#include "Book.h"
#include "Rewrite.h"

std::int32_t Book::removeAt(std::int32_t position)
{
    forgetIndex();  // rewritten below
    index_.seek(position);
    const std::int32_t slot = index_.readInt32();
    const std::int32_t total = count();
    rewriteThroughScratch(index_, path(ScratchFileName), [&](TypedFile& scratch) {
        index_.seek(0);
        copyRecords(index_, scratch, position, [this] { keepAlive(); });
        index_.seek(position + 1);
        copyRecords(index_, scratch, total - position - 1, [this] { keepAlive(); });
    });
    free_.seek(free_.size());
    free_.writeInt32(slot);
    free_.sync();
    return slot;
}
