#pragma once
// What making a book sound again changed, change by change, and what it left
// for the user to see to: facts for a front end to word (repairBook,
// BookRepair.h).

#include "BookCheck.h"

#include <cstdint>
#include <string>
#include <vector>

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
