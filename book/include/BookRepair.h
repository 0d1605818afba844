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

#include "BookProgress.h"
#include "RepairResult.h"

#include <string>

class WriterLock;

// Repairs the book in directory (ending in '/').
RepairResult repairBook(const std::string& directory, WriterLock& lock, const ProgressReport& progress = {});
