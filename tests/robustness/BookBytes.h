#pragma once
// Small readers of a book's files for the robustness tests, which must not
// read a whole data file (one of the damaged books is a sparse file of more
// than 2 GB): the slots the index names, read one by one, and what a copy
// that died holding the writer lock leaves behind.

#include "Book.h"
#include "BookChecker.h"
#include "BookFixture.h"
#include "FileSystem.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace robustness {

// The records of the data file in whole 512-byte slots.
std::int64_t dataSlots(const std::filesystem::path& dir);
// The 512 bytes of one slot; empty when the slot is outside the data file.
std::vector<unsigned char> slotBytes(const std::filesystem::path& dir, std::int64_t slot);
// The 32-bit little-endian entries of a file (a trailing partial one ignored).
std::vector<std::int32_t> entriesOf(const std::filesystem::path& file);
// The slots the index names that lie inside the data file, with their bytes:
// the records the book holds live, by the simplest rule there is.
std::map<std::int32_t, std::vector<unsigned char>> liveRecords(const std::filesystem::path& dir);
// The slots of before whose bytes differ in the directory now, skipping
// those in allowed.
std::vector<std::int32_t> overwritten(const std::filesystem::path& dir,
    const std::map<std::int32_t, std::vector<unsigned char>>& before, const std::vector<std::int32_t>& allowed = {});

// Flushes go nowhere: for the runs whose durability is not what is tested
// (the command after a modelled power cut, the fuzzer).
class NoFlushFileSystem : public FileSystem {
public:
    int fsync(int) override { return 0; }
    int startWriteOut(int) override { return 0; }
    int fsyncDirectory(const std::string&) override { return 0; }
};

// A book's entries as (name, phone) pairs, sorted.
using Entries = std::vector<std::pair<std::string, std::string>>;
Entries entriesOf(const BookReport& report);
Entries sorted(Entries entries);
Entries with(Entries entries, const std::string& nome, const std::string& fone);
Entries without(Entries entries, const std::string& nome);

// The small book of the power cut and strace tests: Bruno, Daniel and Fabio
// (phones "tel NAME"); with free slots, Ana in slot 0 and Carla in slot 2
// were deleted (slot 2 first).
void writeSmallBook(BookFixture& book, bool withFreeSlots);
const Entries& smallBookEntries();

// Runs change on the book in dir through the book's own interface, under its
// writer lock, as every front end changes it; raises what the change raised.
// A lock of a copy that died is broken as any copy breaks it.
void changeBook(const std::filesystem::path& dir, const std::function<void(Book&)>& change);
// Adds (nome, fone) through changeBook: what the book did.
AddResult addToBook(const std::filesystem::path& dir, const std::string& nome, const std::string& fone);
// An Add and a Delete through the window's handlers, as a user makes them
// (the Delete shows the entry by a Search first): what the window told the
// user meanwhile, error boxes and message boxes, without what start-up
// said (a missing file fails the reading that shows the first entry).
std::vector<std::string> addThroughWindow(const BookFixture& book, const std::string& nome, const std::string& fone);
std::vector<std::string> deleteThroughWindow(const BookFixture& book, const std::string& nome);

// Rewrites NOREC.REC as the lock of this host taken before it last booted,
// which the next copy proves dead at once: what a power cut leaves.
void makeLockStale(const std::filesystem::path& dir);

} // namespace robustness
