// Recovery after a change that was cut short (its copy died holding the
// lock, or right after breaking a stale one) or that failed and could not
// give its slot back (the disk was full). Runs under the writer lock, with
// the files open, each time a change opens them:
//   1. index entries that name no record go: a slot outside the data file
//      (a copy of the first program writes the index before the record, and
//      one killed between the two leaves its new slot named past the end,
//      where the next new slot would go), and, when this change broke
//      another copy's lock, a slot whose record has no name (a slot cleared
//      when its entry was deleted, or never written). Such an entry was
//      never acknowledged: its Add had not written the record yet. The
//      index is looked at only when its size and the free-slot file's say
//      more slots than the data file holds, or after a break;
//   2. the slots that are neither live nor free are cleared (a deleted
//      entry's record must not come back if the index is ever made again
//      from the data file) and go back to the free-slot file.
//
// Both steps destroy only what a change cut short leaves, and sizes tell
// them what that is: a size that lags behind its file (a share's client
// that kept an old one) would make live entries look unwritten and live
// slots lost. So the sizes must agree with what a change cut short can
// leave: index entries past the data file's end name the next new slot,
// nothing else, and no file holds bytes past the size its status gave.
// Where they do not, the files are opened again (their sizes asked afresh),
// and where they still do not, the change is refused: stale sizes or
// damage, which the repair is for.
//
// A change cut short loses one slot, an import cut short one per contact it
// was adding; a data file much longer than the index and the free slots
// together was made so by something else (a damaged or forged file, one
// extended sparse to gigabytes). Its slots were never records of this book,
// and giving them back would fill the free-slot file with them: recovery
// leaves it, as it leaves any other damage. So the slots looked at, and the
// memory they take, stay within a bound set by the index and free-slot
// files, whatever the data file's size.

#include "Book.h"
#include "BookFileError.h"
#include "BookRebuild.h"
#include "Collation.h"
#include "EInOutError.h"
#include "FileSystem.h"
#include "Rewrite.h"
#include "ShareTraits.h"
#include "WriterLock.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <optional>
#include <thread>
#include <vector>

namespace {

// Marks the slots a file of record numbers names; false when the file names
// a slot outside the data file or one already marked (a damaged book, which
// recovery leaves alone rather than guess).
bool markSlots(TypedFile& file, std::vector<bool>& used)
{
    return readInBlocks(file, [&](const unsigned char* entries, std::int64_t n) {
        for (std::int64_t i = 0; i < n; ++i) {
            const std::int32_t slot = loadInt32LE(entries + i * 4);
            if (slot < 0 || static_cast<std::size_t>(slot) >= used.size() || used[static_cast<std::size_t>(slot)]) {
                return false;
            }
            used[static_cast<std::size_t>(slot)] = true;
        }
        return true;
    });
}

// Appends the unmarked slots to the free-slot file, a block at a time.
void appendUnmarked(const std::vector<bool>& used, TypedFile& free)
{
    constexpr std::size_t BlockEntries = 16 * 1024;
    std::vector<unsigned char> block;
    block.reserve(BlockEntries * 4);
    const auto flush = [&] {
        free.write(block.data(), static_cast<std::int64_t>(block.size() / 4));
        block.clear();
    };
    free.seek(free.size());
    bool wrote = false;
    for (std::size_t slot = 0; slot < used.size(); ++slot) {
        if (!used[slot]) {
            block.resize(block.size() + 4);
            storeInt32LE(static_cast<std::int32_t>(slot), &block[block.size() - 4]);
            wrote = true;
            if (block.size() == BlockEntries * 4) {
                flush();
            }
        }
    }
    if (!block.empty()) {
        flush();
    }
    if (wrote) {
        free.sync();
    }
}

// A run of cleared records, written at once.
void clearSlots(TypedFile& data, std::int64_t first, std::int64_t count)
{
    constexpr std::int64_t BlockRecords = 512;
    const std::vector<TRegistro> cleared(static_cast<std::size_t>(std::min(count, BlockRecords)));
    data.seek(first);
    for (std::int64_t done = 0; done < count;) {
        const std::int64_t n = std::min(count - done, BlockRecords);
        data.write(cleared.data(), n);
        done += n;
    }
}

} // namespace

void Book::clearRecords(const std::vector<bool>& keep)
{
    bool wrote = false;
    for (std::size_t slot = 0; slot < keep.size();) {
        if (keep[slot]) {
            ++slot;
            continue;
        }
        std::size_t end = slot;
        while (end < keep.size() && !keep[end]) {
            ++end;
        }
        confirmLock();
        clearSlots(data_, static_cast<std::int64_t>(slot), static_cast<std::int64_t>(end - slot));
        wrote = true;
        slot = end;
    }
    if (wrote) {
        data_.sync();
    }
}

void Book::clearRecord(std::int32_t slot)
{
    confirmLock();
    clearSlots(data_, slot, 1);
    records_.erase(slot);
}

void Book::recoverACutShortChange()
{
    // Only a share's client keeps old sizes: on a local disk sizes that
    // contradict each other are damage, and looking again cannot mend it.
    const int looks = fileSystem().shareTraits(directory_).sizesMayLag ? StaleFileLooks : 1;
    for (int look = 1;; ++look) {
        if (dropUnwrittenEntries() && giveBackLostSlots()) {
            return;
        }
        if (look >= looks) {
            throw EBookFileError(EBookFileError::Reason::SizesDisagree, EIO, IndexFileName);
        }
        std::this_thread::sleep_for(MissingFilePause);
        reopenUntrusted({ &data_, &index_, &free_ });
        forgetIndex();
    }
}

bool Book::dropUnwrittenEntries()
{
    const std::int64_t slots = data_.size();
    const bool afterBreak = scratchPutBack_ || (lock_ != nullptr && lock_->brokeALock());
    if (!afterBreak && index_.size() + free_.size() <= slots) {
        return true;
    }
    std::vector<unsigned char> kept;
    kept.reserve(static_cast<std::size_t>(index_.size()) * 4);
    bool dropped = false;
    bool pastTheNextSlot = false;
    bool pastTheEnd = false;
    readInBlocks(
        index_,
        [&](const unsigned char* entries, std::int64_t n) {
            for (std::int64_t i = 0; i < n; ++i) {
                // A slot at the end is where the next new slot goes; one
                // below zero never is, and waits for the repair as other
                // damage.
                const std::int32_t slot = loadInt32LE(entries + i * 4);
                bool named = slot < slots;
                pastTheNextSlot = pastTheNextSlot || slot > slots;
                pastTheEnd = pastTheEnd || slot == slots;
                if (slot >= 0 && named && afterBreak) {
                    TRegistro record;
                    data_.seek(slot);
                    data_.read(&record);
                    named = record.NomeLength != 0;
                }
                if (named) {
                    kept.insert(kept.end(), entries + i * 4, entries + i * 4 + 4);
                } else {
                    dropped = true;
                }
            }
            return true;
        },
        [this] { keepAlive(); });
    if (pastTheNextSlot || (pastTheEnd && data_.holdsBytesPastItsSize())) {
        return false;
    }
    if (!dropped) {
        return true;
    }
    rewriteThroughScratch(
        index_, path(ScratchFileName),
        [&](TypedFile& scratch) { scratch.write(kept.data(), static_cast<std::int64_t>(kept.size() / 4)); },
        [this] { confirmLock(); });
    forgetIndex();
    return true;
}

bool Book::giveBackLostSlots()
{
    const std::int64_t slots = data_.size();
    if (slots > INT32_MAX) {
        // No entry can name a slot past this: the file is damaged, and no
        // change may add to it.
        throw EBookFileError(EBookFileError::Reason::DataFileTooLong, EFBIG, DataFileName);
    }
    const std::int64_t accounted = index_.size() + free_.size();
    if (slots <= accounted) {
        return true; // every slot is live or free, as far as sizes tell (or the book is damaged)
    }
    if (slots - accounted > mostSlotsLost(accounted)) {
        return true; // longer than any change cut short leaves it: damaged
    }
    // Entries past the size a slot file's status gave would be live or free
    // slots taken for lost, and cleared.
    if (index_.holdsBytesPastItsSize() || free_.holdsBytesPastItsSize()) {
        return false;
    }
    std::vector<bool> used(static_cast<std::size_t>(slots), false);
    if (!markSlots(index_, used) || !markSlots(free_, used)) {
        return true;
    }
    clearRecords(used);
    confirmLock();
    appendUnmarked(used, free_);
    return true;
}

namespace {

// The 32-bit entries of a slot file, or nothing when it is missing or not of
// whole entries.
std::optional<std::vector<std::int32_t>> wholeEntries(const std::string& path)
{
    const std::int64_t bytes = TypedFile::byteSize(path);
    if (bytes < 0 || bytes % 4 != 0) {
        return std::nullopt;
    }
    TypedFile file(4);
    file.assign(path);
    file.openReadOnly();
    std::vector<std::int32_t> entries;
    entries.reserve(static_cast<std::size_t>(bytes / 4));
    readInBlocks(file, [&](const unsigned char* block, std::int64_t n) {
        for (std::int64_t i = 0; i < n; ++i) {
            entries.push_back(loadInt32LE(block + i * 4));
        }
        return true;
    });
    file.close();
    return entries;
}

} // namespace

bool Book::scratchIsTheLostFile(const std::string& directory, bool indexLost)
{
    // TEMP.TMP holds an index or a free-slot list alike; put in place as the
    // wrong one it would bring deleted entries back and drop live ones. It
    // is the file the interrupted change was writing only if, with the file
    // that is there, it accounts for the data file as a change cut short
    // leaves it: no slot twice in it, none in both, every slot in one of
    // them but at most the one slot the change held out of both, and, as an
    // index, its records in strict name order, but for at most one entry
    // whose record the Add had not written yet (a slot past the end, or a
    // cleared record), which the change then drops.
    const auto candidate = wholeEntries(directory + ScratchFileName);
    const auto other = wholeEntries(directory + (indexLost ? FreeFileName : IndexFileName));
    const std::int64_t dataBytes = TypedFile::byteSize(directory + DataFileName);
    if (!candidate || !other || dataBytes < 0) {
        return false;
    }
    const std::int64_t slots = dataBytes / static_cast<std::int64_t>(sizeof(TRegistro));
    if (slots - static_cast<std::int64_t>(candidate->size() + other->size()) > 1
        || static_cast<std::int64_t>(candidate->size() + other->size()) > slots + 1) {
        return false;
    }
    std::vector<bool> seen(static_cast<std::size_t>(slots), false);
    for (const std::int32_t slot : *other) {
        if (slot < 0 || slot >= slots || seen[static_cast<std::size_t>(slot)]) {
            return false;
        }
        seen[static_cast<std::size_t>(slot)] = true;
    }
    TypedFile data(sizeof(TRegistro));
    data.assign(directory + DataFileName);
    if (indexLost) {
        data.openReadOnly();
    }
    int unwritten = 0;
    std::optional<std::string> previous;
    for (const std::int32_t slot : *candidate) {
        if (slot >= slots && indexLost) {
            ++unwritten; // the new slot of an Add that wrote the index first
            continue;
        }
        if (slot < 0 || slot >= slots || seen[static_cast<std::size_t>(slot)]) {
            return false;
        }
        seen[static_cast<std::size_t>(slot)] = true;
        if (!indexLost) {
            continue;
        }
        TRegistro record;
        data.seek(slot);
        data.read(&record);
        if (record.NomeLength == 0) {
            ++unwritten;
            continue;
        }
        const std::string name = record.Nome();
        if (previous && ComparaNomes(*previous, name) >= 0) {
            return false;
        }
        previous = name;
    }
    const auto covered = static_cast<std::int64_t>(std::count(seen.begin(), seen.end(), true));
    return unwritten <= 1 && slots - covered <= 1;
}
