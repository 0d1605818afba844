#pragma once
// A consistent read of every entry, in book order, without the writer lock
// (so that a user who may only read the book can still copy it out).
//
// The index is read once, then the records it names, in one pass over the
// data file. A change of another copy replaces the index (a new file under
// its name) or appends to it before any record it names can change, so the
// read is consistent when the file under the index's name is still the one
// read, with the same size and time; otherwise it is read again.

#include "BookContact.h"
#include "BookProgress.h"

#include <cstdint>
#include <string>
#include <vector>

struct BookSnapshot {
    std::vector<BookContact> entries; // in index order
    std::int64_t outside = 0; // index entries naming no record (a damaged book), left out
    int attempts = 0; // reads made; consistent is false when all of them saw a change
    bool consistent = false;
};

// Reads the book in directory (ending in '/'), at most attempts times.
// Raises EInOutError when a file cannot be read.
BookSnapshot readBookSnapshot(const std::string& directory, int attempts = 50, const ProgressReport& progress = {});
