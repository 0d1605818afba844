#pragma once
// Many new entries at once, under the writer lock held by the caller, with
// the book's files rewritten once for all of them:
//   1. lost slots are given back and a leftover TEMP.TMP removed, as every
//      change does when it opens the book; every step below reads and writes
//      the files that opening opened and checked, none opened again;
//   2. a name equal by ComparaNomes to one in the book, or to one earlier in
//      the batch, is skipped; with updatePhones, one equal to a name in the
//      book whose phone differs gives that entry its phone instead;
//   3. every new record is written to its slot (the oldest usable free slots
//      first, then new slots at the end of the data file) and the data file
//      flushed;
//   4. the free-slot file is rewritten once through TEMP.TMP without the
//      slots taken;
//   5. the index is rewritten once through TEMP.TMP, the sorted new names
//      merged into it; an entry whose phone changes points to its new
//      record (written in step 3 like a new entry's);
//   6. the slots of the records replaced in step 5 are appended to the
//      free-slot file, as a deletion frees a slot.
// Cut short at any moment, the book holds none of the new entries and
// phones or all of them: until step 5 renames the new index in place no
// index entry names a new record, and a slot taken from the free list before
// then is only lost, which the next change gives back; a replaced record
// stays live until the index no longer names it, and is only lost if step 6
// does not run.
//
// Each name's collation key (SeparaAcentos) is computed once, not at every
// comparison: the order is ComparaNomes's all the same.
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
    std::string bookPhone = {}; // for InBook: the phone of the entry in the book
};

// An entry of the book that gets the phone of a batch entry.
struct UpdatedContact {
    std::size_t batchIndex;
    std::string name; // as the book has it
    std::string oldPhone;
    std::size_t bookPosition; // its index position in the book the plan saw
};

struct ImportResult {
    std::vector<std::size_t> added; // batch indexes of the entries added, in batch order
    std::vector<SkippedContact> skipped; // in batch order
    std::vector<UpdatedContact> updated; // in batch order
    std::vector<std::int32_t> slots; // beside added: the slot each went to (empty for a plan)
};

struct ImportOptions {
    // An entry in the book with another phone gets the batch's (a batch entry
    // without a phone changes nothing).
    bool updatePhones = false;
};

// Which entries of batch would be added to a book of these entries (in
// index order), which update one, and which are skipped.
ImportResult planImport(
    const std::vector<BookContact>& book, const std::vector<BookContact>& batch, const ImportOptions& options = {});

// Adds batch to the book in directory (ending in '/'). Raises EInOutError.
// progress goes once from 0 to its total through reading the book, sorting,
// writing the records and writing the index.
ImportResult importContacts(const std::string& directory, WriterLock& lock, const std::vector<BookContact>& batch,
    const ProgressReport& progress = {}, const ImportOptions& options = {});
