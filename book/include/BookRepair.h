#pragma once
// The repair of a damaged book, under the writer lock held by the caller.
//
// It fixes what can be fixed without losing a live entry, after a copy of
// the three files into a new directory beside them (BookBackup.h), taken only
// when there is something to change:
//   - slots neither live nor free go back to the free-slot file (at its end);
//   - free entries outside the data file, live, or twice there are dropped;
//   - index entries outside the data file, entries whose record has no name
//     (an Add cut short before it wrote the record, into a slot cleared by
//     the Delete that freed it), and the second entry of one slot are
//     removed; an index out of order is sorted (stably, by ComparaNomes);
//   - a missing or unreadable index is made again from the data file and the
//     free-slot file (every slot not free whose record has a name is live: a
//     Delete clears the record it frees); a missing free-slot file from the
//     data file and the index (every slot not live is free); with both
//     missing every slot with a name is live;
//   - a partial record at the end of a file is cut off; a TEMP.TMP left by
//     a change cut short is removed.
// Neighbours equal in the collation are left in the index and reported.
// A missing data file while the index or the free-slot file names slots is
// not repaired: nothing is changed.
//
// Each file is rewritten whole through TEMP.TMP and renamed over the old one
// (the data file only to cut a partial record), flushed, the directory
// flushed: the data file first, then the index, then the free-slot file, so
// that a repair cut short leaves at worst lost slots, which the next change
// gives back.

#include "BookCheck.h"
#include "BookProgress.h"

#include <cstdint>
#include <string>
#include <vector>

class WriterLock;

enum class RepairKind {
    ScratchRemoved, // a leftover TEMP.TMP
    PartialRecordCut, // file, extraBytes
    IndexEntryOutside, // position in the old index, slot: removed
    IndexEntryUnwritten, // position in the old index, slot: its record has no name; removed
    IndexEntryTwice, // position of the second entry in the old index, slot: removed
    IndexSorted, // count: entries that moved
    IndexRebuilt, // count: entries; file unreadable: reason
    FreeEntryOutside, // position in the old free-slot file, slot: dropped
    FreeEntryLive, // position, slot: dropped
    FreeEntryTwice, // position, slot: dropped
    FreeRebuilt, // count: entries; reason
    LostSlotGivenBack, // slot, and count slots from it
    FileCreated, // file: made empty (an empty book's missing file)
};

struct RepairChange {
    RepairKind kind {};
    std::string file {};
    std::int64_t position = -1;
    std::int32_t slot = -1;
    std::int64_t count = 0;
    std::int64_t extraBytes = 0;
    std::string reason {}; // why a file was made again: "missing" or the read error's text
};

struct RepairResult {
    std::string backup; // the copy's directory; empty when nothing was changed
    std::vector<RepairChange> changes; // in the order they were made
    std::vector<BookFault> left; // IndexEqualNames faults left in the new index
    bool dataFileMissing = false; // not repairable: nothing was changed
};

// The most slots in neither file that changes cut short can have left in a
// book whose index and free-slot file account for accounted slots: as many
// again, and a million more (an import cut short in a small book). A data
// file longer than that was made so by something else (damaged, or extended
// sparse): its further slots were never records, and are left alone.
std::int64_t mostSlotsLost(std::int64_t accounted);

// Repairs the book in directory (ending in '/').
RepairResult repairBook(const std::string& directory, WriterLock& lock, const ProgressReport& progress = {});
