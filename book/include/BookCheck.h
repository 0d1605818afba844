#pragma once
// The structural check of a book: reads its files only, takes no lock, and
// lists every fault it finds, each with its kind and the index positions
// and slots it concerns. The texts are the caller's.
//
// A sound book has its three files, each of whole records; every index
// entry names a slot inside the data file, once, in strictly increasing name
// order (no two neighbours equal by ComparaNomes); every free entry names a
// slot inside the data file that is not live, once; every slot is live or
// free; and neither TEMP.TMP nor NOREC.REC is there.
//
// Read while another copy changes the book, the check may see a change half
// done (a slot taken and not yet in the index); run again, or under the lock
// (repair), it tells.

#include "BookProgress.h"
#include "WriterLock.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

enum class BookFaultKind {
    MissingFile, // file
    PartialRecord, // file; extraBytes past its last whole record
    IndexOutside, // position in the index, slot
    IndexUnwritten, // position in the index, slot: its record has no name (cleared, or never written)
    IndexOutOfOrder, // position (its name sorts before the one at position - 1), slot
    IndexEqualNames, // position (its name equals the one at position - 1 by the collation), slot
    SlotTwiceInIndex, // position of the second entry, otherPosition of the first, slot
    FreeOutside, // position in the free-slot file, slot
    SlotLiveAndFree, // position in the free-slot file, otherPosition in the index, slot
    SlotTwiceFree, // position of the second entry, otherPosition of the first, slot
    SlotLost, // slot, and count slots from it: neither live nor free
    ScratchLeft, // TEMP.TMP exists
    LockLeft, // NOREC.REC exists; holder when its text says who
};

struct BookFault {
    BookFaultKind kind {};
    std::string file {}; // the file's name, for the faults of one file
    std::int64_t position = -1; // an entry's position in the index or the free-slot file
    std::int64_t otherPosition = -1; // the entry it clashes with
    std::int32_t slot = -1;
    std::int64_t extraBytes = 0;
    std::int64_t count = 1; // SlotLost: how many slots in a row, from slot
    std::string name {}; // the entry's name (Windows-1252), for order faults
    std::string previousName {}; // the name before it in the index
    std::optional<LockHolder> holder {};
};

struct BookCheckResult {
    std::vector<BookFault> faults;
    std::int64_t slots = 0; // whole records in the data file
    std::int64_t indexEntries = 0;
    std::int64_t freeEntries = 0;

    bool sound() const { return faults.empty(); }
};

// Checks the book in directory (ending in '/'). Raises EInOutError only when
// a file that is there cannot be read.
BookCheckResult checkBookStructure(const std::string& directory, const ProgressReport& progress = {});
