#pragma once
// The book's files read into memory as they are, damaged or not, for the
// check and the rebuild.

#include "BookProgress.h"

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

// One of the book's record files read whole into memory.
struct RecordFileContents {
    bool present = false;
    std::int64_t extraBytes = 0; // past the last whole record
    std::vector<std::int32_t> entries; // for the index and the free-slot file
};
RecordFileContents readSlotFile(const std::string& path);

// The names of some records, by slot, and the data file's size: what the
// check and the repair read of the data file, so that their memory is bound
// by the index and the free-slot file, and by the records really written,
// never by the size a damaged (sparse) data file claims.
struct RecordNames {
    bool present = false;
    std::int64_t extraBytes = 0;
    std::int64_t slots = 0; // whole records in the data file
    std::unordered_map<std::int32_t, std::string> names;

    // The name of a slot that was read; empty for one that was not.
    const std::string& of(std::int32_t slot) const;
};
// The names of the slots wanted (those outside the data file are left out).
RecordNames readRecordNames(const std::string& path, const std::vector<std::int32_t>& wanted,
    const ProgressReport& progress = {}, const std::function<void()>& keepAlive = {});
// Every slot whose record has a name; the holes of a sparse file are skipped
// unread.
RecordNames readNamedRecords(
    const std::string& path, const ProgressReport& progress = {}, const std::function<void()>& keepAlive = {});
