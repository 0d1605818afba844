#pragma once
// Reads a book's three files, written against their formats and nothing
// of the store, and reports every structural fault: an index entry outside
// the data file, an index out of name order or with two equal names, a slot
// both live and free, a slot twice in a file, a free slot outside the data
// file, leftover TEMP.TMP or NOREC.REC. Slots neither live nor free are
// counted apart: a change cut short may leave them (512 bytes lost, no entry
// lost).

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

struct BookReport {
    std::vector<std::string> faults; // empty for a sound book
    std::vector<std::string> names; // in index order
    std::vector<std::string> phones; // beside the names
    std::vector<std::int32_t> leakedSlots; // neither live nor free
    bool scratchLeft = false; // TEMP.TMP exists
    bool lockLeft = false; // NOREC.REC exists

    bool sound() const { return faults.empty(); }
    std::string describe() const;
};

// leftoversAreFaults: whether TEMP.TMP or NOREC.REC count as faults (they do
// once the next change has run).
BookReport checkBook(const std::filesystem::path& dir, bool leftoversAreFaults = false);
