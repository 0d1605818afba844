#pragma once
// Many new entries at once, under the writer lock held by the caller, with
// the book's files rewritten once for all of them:
//   1. lost slots are given back and a leftover TEMP.TMP removed, as every
//      change does when it opens the book;
//   2. a name equal by ComparaNomes to one in the book, or to one earlier in
//      the batch, is skipped;
//   3. every new record is written to its slot (the oldest usable free slots
//      first, then new slots at the end of the data file) and the data file
//      flushed;
//   4. the free-slot file is rewritten once through TEMP.TMP without the
//      slots taken;
//   5. the index is rewritten once through TEMP.TMP, the sorted new names
//      merged into it.
// Cut short at any moment, the book holds none of the new entries or all of
// them: until step 5 renames the new index in place no index entry names a
// new record, and a slot taken from the free list before then is only lost,
// which the next change gives back.
//
// The caller checks the records first: names not empty, name and phone at
// most 255 bytes of Windows-1252 (longer ones are cut).

#include "BookContact.h"
#include "BookProgress.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class WriterLock;

enum class SkipReason { InBook, EarlierInBatch };

struct SkippedContact {
    std::size_t batchIndex;
    SkipReason reason;
    std::string equalTo; // the name in the book or earlier in the batch it equals
    std::size_t equalToBatchIndex = 0; // for EarlierInBatch: the batch index of that earlier entry
};

struct ImportResult {
    std::vector<std::size_t> added; // batch indexes of the entries added, in batch order
    std::vector<SkippedContact> skipped; // in batch order
    std::vector<std::int32_t> slots; // beside added: the slot each went to (empty for a plan)
};

// Which entries of batch would be added to a book of these names (in index
// order), and which skipped.
ImportResult planImport(const std::vector<std::string>& bookNames, const std::vector<BookContact>& batch);

// Adds batch to the book in directory (ending in '/'). Raises EInOutError.
ImportResult importContacts(const std::string& directory, WriterLock& lock, const std::vector<BookContact>& batch,
    const ProgressReport& progress = {});
