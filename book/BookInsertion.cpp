// Insertion: a new record at an index position.
//
// The steps run so that a change cut short at any point leaves at worst a
// slot that is neither live nor free (512 bytes lost, no entry lost):
//   1. the slot leaves the free-slot file (rewritten through TEMP.TMP);
//   2. the new index is written to TEMP.TMP (unless the entry is appended);
//   3. the record is written to its slot and flushed, with TEMP.TMP (side
//      by side on a share): both are on the disk before the rename;
//   4. only then does the index refer to it: TEMP.TMP is renamed over it,
//      or the entry is appended and flushed.

#include "Book.h"
#include "EInOutError.h"
#include "Rewrite.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <optional>
#include <vector>

// Whether a block of index entries holds slot. The slot's bytes are
// compared whole: decoding every entry cost more than reading the index.
bool Book::blockHolds(const unsigned char* entries, std::int64_t count, std::int32_t slot)
{
    unsigned char wanted[4];
    storeInt32LE(slot, wanted);
    for (std::int64_t i = 0; i < count; ++i) {
        if (std::memcmp(entries + i * 4, wanted, 4) == 0) {
            return true;
        }
    }
    return false;
}

Book::FreeSlot Book::findFreeSlot(const std::vector<bool>* live)
{
    // A damaged free-slot file may name slots outside the data file, or live
    // ones; those entries are passed over here and dropped with the one that
    // is taken, in a single rewrite.
    const std::int64_t slots = data_.size();
    FreeSlot found { free_.size(), -1 };
    std::int64_t read = 0;
    readInBlocks(free_, [&](const unsigned char* entries, std::int64_t n) {
        for (std::int64_t i = 0; i < n; ++i) {
            const std::int32_t slot = loadInt32LE(entries + i * 4);
            const bool inside = slot >= 0 && slot < slots;
            if (inside && !(live && (*live)[static_cast<std::size_t>(slot)])) {
                found = { read + i + 1, slot };
                return false;
            }
        }
        read += n;
        return true;
    });
    return found;
}

void Book::dropFreeEntries(std::int64_t count, DirectoryFlush directoryFlush)
{
    if (count == 0) {
        return;
    }
    const std::int64_t rest = free_.size() - count;
    rewriteThroughScratch(
        free_, path(ScratchFileName),
        [&](TypedFile& scratch) {
            free_.seek(count);
            copyRecords(free_, scratch, rest, [this] { keepAlive(); });
        },
        [this] { confirmLock(); }, directoryFlush);
}

std::int32_t Book::newSlot()
{
    // After the last record: the data file's size, not the entry count. A
    // slot lost by an earlier failure would make the count name a live
    // record.
    const std::int64_t records = data_.size();
    if (records >= INT32_MAX) {
        throw EInOutError::fromErrno(EFBIG);
    }
    return static_cast<std::int32_t>(records);
}

bool Book::indexHolds(std::int32_t slot)
{
    return !readInBlocks(
        index_, [&](const unsigned char* entries, std::int64_t n) { return !blockHolds(entries, n, slot); },
        [this] { keepAlive(); });
}

std::vector<bool> Book::liveSlots()
{
    std::vector<bool> live(static_cast<std::size_t>(data_.size()), false);
    readInBlocks(
        index_,
        [&](const unsigned char* entries, std::int64_t n) {
            for (std::int64_t i = 0; i < n; ++i) {
                const std::int32_t slot = loadInt32LE(entries + i * 4);
                if (slot >= 0 && static_cast<std::size_t>(slot) < live.size()) {
                    live[static_cast<std::size_t>(slot)] = true;
                }
            }
            return true;
        },
        [this] { keepAlive(); });
    return live;
}

void Book::writeRecord(std::int32_t slot, const TRegistro& record)
{
    putRecord(slot, record);
    data_.sync();
}

void Book::putRecord(std::int32_t slot, const TRegistro& record)
{
    confirmLock();
    data_.seek(slot);
    data_.write(&record);
    records_[slot] = record;
}

std::int32_t Book::insertAt(std::int32_t position, const TRegistro& record)
{
    const std::int32_t total = count();
    // A small index is in memory (read whole by the search): it is checked
    // and written from there, without reading it again.
    const std::vector<unsigned char>* inMemory = smallIndex();
    // Which slots the index holds, read only once a free slot turned out to
    // be live (a damaged free-slot file).
    std::optional<std::vector<bool>> live;
    for (;;) {
        const FreeSlot free = findFreeSlot(live ? &*live : nullptr);
        const bool reused = free.slot >= 0;
        // A reused slot must not be live. Every index entry is looked at (a
        // search by the slot's name could miss it in an index out of order):
        // in memory, or before anything is written when the entry is
        // appended, else while the index is copied anyway.
        const bool toCheck = reused && !live;
        const bool heldInMemory = toCheck && inMemory && blockHolds(inMemory->data(), total, free.slot);
        if (heldInMemory || (toCheck && !inMemory && position == total && indexHolds(free.slot))) {
            live = liveSlots();
            continue;
        }
        // The slot leaves the free-slot file before the index may refer to
        // it. A rewritten index's rename comes later in the same directory
        // and its directory flush makes both renames durable; an appended
        // entry is made durable by a flush of the index alone, so the
        // directory is flushed first.
        dropFreeEntries(
            free.entriesToDrop, position == total ? DirectoryFlush::AfterRename : DirectoryFlush::WithTheNextRename);
        const std::int32_t slot = reused ? free.slot : newSlot();
        if (position == total) {
            writeRecord(slot, record);
            confirmLock();
            index_.seek(total);
            index_.writeInt32(slot);
            index_.sync();
            forgetIndex();
            return slot;
        }
        if (inMemory) {
            std::vector<unsigned char> entries = *inMemory;
            unsigned char bytes[4];
            storeInt32LE(slot, bytes);
            entries.insert(entries.begin() + static_cast<std::ptrdiff_t>(position) * 4, bytes, bytes + 4);
            ScratchRewrite newIndex(index_, path(ScratchFileName));
            newIndex.scratch().write(entries.data(), static_cast<std::int64_t>(entries.size() / 4));
            putRecord(slot, record);
            newIndex.commit([this] { confirmLock(); }, &data_);
            wholeIndex_ = std::move(entries);
            return slot;
        }
        // The new index is written whole to the scratch file first; it
        // replaces the index only once the record is on the disk.
        ScratchRewrite newIndex(index_, path(ScratchFileName));
        bool isLive = false;
        auto check = [&](const unsigned char* entries, std::int64_t n) {
            isLive = isLive || (toCheck && blockHolds(entries, n, slot));
        };
        index_.seek(0);
        copyRecords(
            index_, newIndex.scratch(), position, [this] { keepAlive(); }, check);
        newIndex.scratch().writeInt32(slot);
        copyRecords(
            index_, newIndex.scratch(), total - position, [this] { keepAlive(); }, check);
        if (isLive) {
            live = liveSlots(); // the scratch file goes; the slot stays dropped
            continue;
        }
        putRecord(slot, record);
        newIndex.commit([this] { confirmLock(); }, &data_);
        forgetIndex();
        return slot;
    }
}
