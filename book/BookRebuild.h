#pragma once
// The book's files made sound again from what they hold, under the writer
// lock held by the caller, after a copy of them beside them: the core's own
// rebuild of an index or a free-slot file found missing when a change opens
// the book (Book.h), and the whole of the tool's repair (BookRepair.h says
// what is fixed and how, and refuses the share clients that break the lock's
// rules before it comes here).

#include "BookProgress.h"
#include "RepairResult.h"

#include <cstdint>
#include <string>

class WriterLock;

// The most slots in neither file that changes cut short can have left in a
// book whose index and free-slot file account for accounted slots: as many
// again, and a million more (an import cut short in a small book). A data
// file longer than that was made so by something else (damaged, or extended
// sparse): its further slots were never records, and are left alone.
std::int64_t mostSlotsLost(std::int64_t accounted);

// Makes the files of the book in directory (ending in '/') sound again.
RepairResult rebuildBook(const std::string& directory, WriterLock& lock, const ProgressReport& progress = {});
