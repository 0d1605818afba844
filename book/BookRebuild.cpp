/*
 * Repairs a book's data, index and free-slot files so that they agree again. The three files are
 * read first, then the new index and free list are worked out in memory while each difference is
 * noted, and the disk is changed only if something was noted, after a backup copy exists. An
 * unusable index is made again from the names in the data file, and an unusable free list from the
 * slots no index entry names. The order matters throughout: each planning step relies on the sets
 * of live and free slots left by the steps before it. What cannot be decided here, such as entries
 * with equal names, is reported and left as it is.
 */
#include "BookRebuild.h"

#include "Book.h"
#include "BookCopies.h"
#include "BookFileReads.h"
#include "Collation.h"
#include "EInOutError.h"
#include "FileSystem.h"
#include "Rewrite.h"
#include "TRegistro.h"
#include "WriterLock.h"

#include <cerrno>
#include <sys/stat.h>

#include <algorithm>
#include <numeric>
#include <unordered_set>

namespace {

// A slot file as the repair found it: readable, missing, or unreadable
// (error holds the read error's text).
struct SlotFile {
    RecordFileContents contents;
    std::string error;

    // An empty file is usable: it is present, was read without error and simply holds no entries.
    // Only a missing or unreadable one is made anew.
    bool usable() const { return contents.present && error.empty(); }
    std::string reason() const { return error.empty() ? "missing" : error; }
};

// A read error is kept as text instead of being passed on, so that one unreadable slot file does
// not end the repair: it is planned anew from the other files.
SlotFile loadSlotFile(const std::string& path)
{
    SlotFile file;
    try {
        file.contents = readSlotFile(path);
    } catch (const EInOutError& error) {
        file.contents = {};
        file.error = error.what();
    }
    return file;
}

// Entry i goes to bytes i * 4 to i * 4 + 3, lowest byte first, so slot 258 becomes 02 01 00 00.
std::vector<unsigned char> encode(const std::vector<std::int32_t>& entries)
{
    std::vector<unsigned char> bytes(entries.size() * 4);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        storeInt32LE(entries[i], &bytes[i * 4]);
    }
    return bytes;
}

void writeEntries(TypedFile& file, const std::vector<std::int32_t>& entries)
{
    // With no entries nothing is written and the new file stays at 0 bytes, which is a valid empty
    // index or free list. The count passed to write is in 4-byte records, not bytes: 3 entries are
    // 12 bytes and a count of 3.
    if (!entries.empty()) {
        const auto bytes = encode(entries);
        file.write(bytes.data(), static_cast<std::int64_t>(entries.size()));
    }
}

mode_t bookFileMode(const std::string& directory)
{
    struct stat info { };
    if (fileSystem().lstat(directory + Book::DataFileName, &info) == 0) {
        // The mask drops the file type and keeps the permission bits: 0100640 gives 0640.
        return info.st_mode & 07777;
    }
    return 0666;
}

// Puts a file of these entries at name: through TEMP.TMP, renamed over the
// file there (if any), the directory flushed.
void replaceSlotFile(
    const std::string& directory, const char* name, const std::vector<std::int32_t>& entries, mode_t mode)
{
    TypedFile target(4);
    target.assign(directory + name);
    // A negative size means that there is no file at this name. An existing one is replaced
    // through the shared rewrite, so only the other path has to choose a mode.
    if (TypedFile::byteSize(target.path()) >= 0) {
        target.open();
        rewriteThroughScratch(
            target, directory + Book::ScratchFileName, [&](TypedFile& scratch) { writeEntries(scratch, entries); });
        target.close();
        return;
    }
    // No file to take the permission bits from: those of the data file.
    TypedFile scratch(4);
    scratch.assign(directory + Book::ScratchFileName);
    scratch.createExclusive(mode);
    try {
        // The umask may have taken bits away when the file was created; fchmod sets exactly those
        // of mode.
        checkErrno(fileSystem().fchmod(scratch.descriptor(), mode));
        writeEntries(scratch, entries);
        // The contents are flushed before the rename, so that after a crash the name cannot refer
        // to a file whose entries never reached the disk.
        scratch.sync();
        scratch.close();
        TypedFile::rename(scratch.path(), target.path());
    } catch (...) {
        scratch.closeQuietly();
        fileSystem().unlink(scratch.path());
        throw;
    }
    // Outside the try block, because after the rename there is no scratch file left to remove. A
    // failure here is still raised, though the new file is already in place.
    checkErrno(fileSystem().fsyncDirectory(directory));
}

// The size is counted in whole records, and copying just that many leaves the trailing bytes
// behind: with 512-byte records, a file of 1300 bytes keeps 2 records and loses 276 bytes. Slot
// numbers do not change, so the index and free list stay valid. The lock is refreshed during the
// copy, which can be long for a large book.
void cutPartialRecord(const std::string& directory, WriterLock& lock)
{
    TypedFile data(sizeof(TRegistro));
    data.assign(directory + Book::DataFileName);
    data.open();
    const std::int64_t slots = data.size();
    rewriteThroughScratch(data, directory + Book::ScratchFileName, [&](TypedFile& scratch) {
        data.seek(0);
        copyRecords(data, scratch, slots, [&lock] { lock.refresh(); });
    });
    data.close();
}

// Holds the state of one repair. run() moves the result out at its end and the sets are never
// cleared, so an object serves for a single run.
class Rebuild {
public:
    Rebuild(const std::string& directory, WriterLock& lock, const ProgressReport& progress)
        : directory_(directory)
        , lock_(lock)
        , progress_(progress)
    {
    }

    RepairResult run()
    {
        // Under the lock a scratch file can only be a leftover.
        const bool scratchLeft = TypedFile::byteSize(directory_ + Book::ScratchFileName) >= 0;
        index_ = loadSlotFile(directory_ + Book::IndexFileName);
        free_ = loadSlotFile(directory_ + Book::FreeFileName);
        // Of the data file, the names of the slots the index names; to make
        // the index again, those of every record written.
        const auto keepAlive = [this] { lock_.refresh(); };
        data_ = index_.usable()
            ? readRecordNames(directory_ + Book::DataFileName, index_.contents.entries, progress_, keepAlive)
            : readNamedRecords(directory_ + Book::DataFileName, progress_, keepAlive);
        if (!data_.present) {
            // Without the data file, slot numbers in the other two files refer to nothing, and
            // emptying those files would destroy the last trace of the book. The repair stops here
            // with no file changed. Only when neither file holds anything is an empty book
            // created.
            if (hasEntries(index_) || hasEntries(free_)) {
                result_.dataFileMissing = true;
                return std::move(result_);
            }
        }
        if (scratchLeft) {
            note({ .kind = RepairKind::ScratchRemoved, .file = Book::ScratchFileName });
        }
        plan();
        // A leftover scratch file alone is enough to get here, since it was noted as a change.
        // Faults in result_.left do not count: they lead to no writing.
        if (!result_.changes.empty()) {
            apply(scratchLeft);
        }
        findEqualNames();
        return std::move(result_);
    }

private:
    // An unreadable file counts as holding entries, because what it held is unknown.
    static bool hasEntries(const SlotFile& file) { return !file.contents.entries.empty() || !file.error.empty(); }
    void note(RepairChange change) { result_.changes.push_back(std::move(change)); }
    std::int64_t slots() const { return data_.slots; }
    bool inside(std::int32_t slot) const { return slot >= 0 && slot < slots(); }
    bool isLive(std::int32_t slot) const { return live_.count(slot) != 0; }
    bool isFree(std::int32_t slot) const { return freeSlots_.count(slot) != 0; }

    // The index is read before the free list, so that free entries naming live slots can be
    // dropped. The free list is read before an index is rebuilt, so that freed records do not come
    // back as entries. It is itself rebuilt only after that, when the live slots are known. Lost
    // slots come last, as they are whatever the other steps left in neither set.
    void plan()
    {
        if (!data_.present) {
            note({ .kind = RepairKind::FileCreated, .file = Book::DataFileName });
        } else if (data_.extraBytes != 0) {
            note({ .kind = RepairKind::PartialRecordCut, .file = Book::DataFileName, .extraBytes = data_.extraBytes });
        }
        if (index_.usable()) {
            planIndexFromFile();
        }
        if (free_.usable()) {
            planFreeFromFile();
        }
        if (!index_.usable()) {
            rebuildIndex();
        }
        if (!free_.usable()) {
            rebuildFree();
        }
        giveBackLostSlots();
    }

    void planIndexFromFile()
    {
        const auto& entries = index_.contents.entries;
        if (index_.contents.extraBytes != 0) {
            note({ .kind = RepairKind::PartialRecordCut,
                .file = Book::IndexFileName,
                .extraBytes = index_.contents.extraBytes });
            indexChanged_ = true;
        }
        // The tests run in this order so that a name is looked up only for a slot inside the data
        // file, and a slot enters live_ only if its entry is kept. With 5 named slots, the entries
        // 3, 9, 3 keep the first 3, report 9 as outside and the last 3 as a repeat. Positions
        // reported are those in the file as found. A slot dropped for its empty name is in neither
        // set unless the free list names it, so giveBackLostSlots can return it.
        for (std::size_t position = 0; position < entries.size(); ++position) {
            const std::int32_t slot = entries[position];
            const auto at = static_cast<std::int64_t>(position);
            if (!inside(slot)) {
                note({ .kind = RepairKind::IndexEntryOutside,
                    .file = Book::IndexFileName,
                    .position = at,
                    .slot = slot });
                indexChanged_ = true;
            } else if (nameOf(slot).empty()) {
                // No entry has an empty name: an Add cut short before it
                // wrote its record, into a slot its Delete had cleared.
                note({ .kind = RepairKind::IndexEntryUnwritten,
                    .file = Book::IndexFileName,
                    .position = at,
                    .slot = slot });
                indexChanged_ = true;
            } else if (!live_.insert(slot).second) {
                note(
                    { .kind = RepairKind::IndexEntryTwice, .file = Book::IndexFileName, .position = at, .slot = slot });
                indexChanged_ = true;
            } else {
                newIndex_.push_back(slot);
            }
        }
        sortIndex(false);
    }

    // Sorts the new index stably by name; reports it unless the index is
    // being made anew.
    void sortIndex(bool rebuilt)
    {
        const auto before = newIndex_;
        // The halving search needs this order. A stable sort keeps entries with equal names in the
        // sequence they had, so an index already in order compares equal to the copy and causes no
        // rewrite.
        std::stable_sort(newIndex_.begin(), newIndex_.end(),
            [this](std::int32_t a, std::int32_t b) { return ComparaNomes(nameOf(a), nameOf(b)) < 0; });
        if (rebuilt || newIndex_ == before) {
            return;
        }
        // Counts positions whose slot changed, not entries that were out of place: 4, 1, 2 sorted
        // to 1, 2, 4 gives 3, although moving one entry would do.
        std::int64_t moved = 0;
        for (std::size_t i = 0; i < before.size(); ++i) {
            moved += before[i] != newIndex_[i] ? 1 : 0;
        }
        note({ .kind = RepairKind::IndexSorted, .file = Book::IndexFileName, .count = moved });
        indexChanged_ = true;
    }

    const std::string& nameOf(std::int32_t slot) const { return data_.of(slot); }

    void planFreeFromFile()
    {
        const auto& entries = free_.contents.entries;
        if (free_.contents.extraBytes != 0) {
            note({ .kind = RepairKind::PartialRecordCut,
                .file = Book::FreeFileName,
                .extraBytes = free_.contents.extraBytes });
            freeChanged_ = true;
        }
        for (std::size_t position = 0; position < entries.size(); ++position) {
            const std::int32_t slot = entries[position];
            const auto at = static_cast<std::int64_t>(position);
            RepairKind dropped;
            if (!inside(slot)) {
                dropped = RepairKind::FreeEntryOutside;
            } else if (index_.usable() && isLive(slot)) {
                dropped = RepairKind::FreeEntryLive;
            } else if (!freeSlots_.insert(slot).second) {
                dropped = RepairKind::FreeEntryTwice;
            } else {
                newFree_.push_back(slot);
                continue;
            }
            note({ .kind = dropped, .file = Book::FreeFileName, .position = at, .slot = slot });
            freeChanged_ = true;
        }
    }

    void rebuildIndex()
    {
        // A record without a name was cleared by the Delete that freed it
        // (or never written, a hole of a sparse file): it is no entry.
        std::vector<std::int32_t> named;
        named.reserve(data_.names.size());
        for (const auto& [slot, name] : data_.names) {
            if (!isFree(slot) && !name.empty()) {
                named.push_back(slot);
            }
        }
        // Sorting by slot number first makes the result independent of the order in which names is
        // walked: after the stable sort by name, equal names stand by ascending slot.
        std::sort(named.begin(), named.end());
        for (const std::int32_t slot : named) {
            live_.insert(slot);
            newIndex_.push_back(slot);
        }
        sortIndex(true);
        indexChanged_ = true;
        note({ .kind = RepairKind::IndexRebuilt,
            .file = Book::IndexFileName,
            .count = static_cast<std::int64_t>(newIndex_.size()),
            .reason = index_.reason() });
    }

    // The runs of slots in neither set, from the lowest: (first, count).
    std::vector<std::pair<std::int64_t, std::int64_t>> unaccountedRuns() const
    {
        // With live slots 0 and 3, free slot 1 and 6 slots in all, accounted is 0, 1, 3. Slot 3
        // lies beyond next, which is 2, and gives the run (2, 1); the tail from 4 gives (4, 2).
        // next is 64 bits wide so that adding 1 to the highest slot number cannot overflow.
        std::vector<std::int32_t> accounted(live_.begin(), live_.end());
        accounted.insert(accounted.end(), freeSlots_.begin(), freeSlots_.end());
        std::sort(accounted.begin(), accounted.end());
        accounted.erase(std::unique(accounted.begin(), accounted.end()), accounted.end());
        std::vector<std::pair<std::int64_t, std::int64_t>> runs;
        std::int64_t next = 0;
        for (const std::int32_t slot : accounted) {
            if (slot > next) {
                runs.emplace_back(next, slot - next);
            }
            next = static_cast<std::int64_t>(slot) + 1;
        }
        if (slots() > next) {
            runs.emplace_back(next, slots() - next);
        }
        return runs;
    }

    static std::int64_t total(const std::vector<std::pair<std::int64_t, std::int64_t>>& runs)
    {
        std::int64_t sum = 0;
        for (const auto& run : runs) {
            sum += run.second;
        }
        return sum;
    }

    // Whether so many slots in neither file can be what changes cut short
    // left; a data file longer than that (one extended sparse) holds slots
    // that were never records of this book, left as they are.
    bool plausiblyLost(std::int64_t lost) const
    {
        return lost <= mostSlotsLost(static_cast<std::int64_t>(live_.size() + freeSlots_.size()));
    }

    // Adds to the set and the list together, so callers pass only slots in neither. They go to the
    // end of the list, and as insertion takes the first usable entry, slots already free are
    // reused before them.
    void markFree(std::int64_t first, std::int64_t count)
    {
        for (std::int64_t slot = first; slot < first + count; ++slot) {
            freeSlots_.insert(static_cast<std::int32_t>(slot));
            newFree_.push_back(static_cast<std::int32_t>(slot));
        }
    }

    void rebuildFree()
    {
        const auto runs = unaccountedRuns();
        // When the number is plausible, all unaccounted slots become free here and
        // giveBackLostSlots finds none left to report.
        if (plausiblyLost(total(runs))) {
            for (const auto& [first, count] : runs) {
                markFree(first, count);
            }
        } else {
            // Only the records written there that no entry names.
            const RecordNames named
                = readNamedRecords(directory_ + Book::DataFileName, progress_, [this] { lock_.refresh(); });
            std::vector<std::int32_t> deleted;
            for (const auto& [slot, name] : named.names) {
                if (!isLive(slot)) {
                    deleted.push_back(slot);
                }
            }
            std::sort(deleted.begin(), deleted.end());
            for (const std::int32_t slot : deleted) {
                markFree(slot, 1);
            }
        }
        freeChanged_ = true;
        note({ .kind = RepairKind::FreeRebuilt,
            .file = Book::FreeFileName,
            .count = static_cast<std::int64_t>(newFree_.size()),
            .reason = free_.reason() });
    }

    void giveBackLostSlots()
    {
        // Worked out afresh, since rebuildFree may have marked slots as free in the meantime. Each
        // run is reported once, by its first slot and its length.
        const auto runs = unaccountedRuns();
        if (!plausiblyLost(total(runs))) {
            for (const auto& [first, count] : runs) {
                result_.left.push_back(
                    { .kind = BookFaultKind::SlotLost, .slot = static_cast<std::int32_t>(first), .count = count });
            }
            return;
        }
        for (const auto& [first, count] : runs) {
            markFree(first, count);
            note({ .kind = RepairKind::LostSlotGivenBack,
                .file = Book::FreeFileName,
                .slot = static_cast<std::int32_t>(first),
                .count = count });
            freeChanged_ = true;
        }
    }

    // The backup comes before any change, and the leftover scratch file goes before the rewrites,
    // which use the same name. The index is replaced before the free list: a slot whose entry was
    // dropped may be in the new free list, and the old index must not still name it then. Cut
    // short between the two, such a slot is at worst lost, and the next repair can give it back.
    void apply(bool scratchLeft)
    {
        // One copy per damage: a repair that failed after its copy (the
        // disk full) left the files as they were, and that copy.
        const auto keepAlive = [this] { lock_.refresh(); };
        result_.backup = sameBackupDirectory(directory_, keepAlive);
        if (result_.backup.empty()) {
            result_.backup = newBackupDirectory(directory_, std::time(nullptr));
            copyBookFiles(directory_, result_.backup, {}, keepAlive);
        }
        if (scratchLeft) {
            TypedFile::remove(directory_ + Book::ScratchFileName);
        }
        const mode_t mode = bookFileMode(directory_);
        if (!data_.present) {
            TypedFile data(sizeof(TRegistro));
            data.assign(directory_ + Book::DataFileName);
            data.createExclusive(mode);
            data.sync();
            data.close();
            checkErrno(fileSystem().fsyncDirectory(directory_));
        } else if (data_.extraBytes != 0) {
            cutPartialRecord(directory_, lock_);
        }
        if (indexChanged_) {
            replaceSlotFile(directory_, Book::IndexFileName, newIndex_, mode);
        }
        if (freeChanged_) {
            replaceSlotFile(directory_, Book::FreeFileName, newFree_, mode);
        }
    }

    // The new index is sorted, so equal names are neighbours and comparing each entry with the one
    // before is enough; three equal names give two reports. Positions refer to the new index, not
    // to the file as it was found.
    void findEqualNames()
    {
        for (std::size_t position = 1; position < newIndex_.size(); ++position) {
            const std::string& previous = nameOf(newIndex_[position - 1]);
            const std::string& name = nameOf(newIndex_[position]);
            if (ComparaNomes(previous, name) == 0) {
                result_.left.push_back({ .kind = BookFaultKind::IndexEqualNames,
                    .file = Book::IndexFileName,
                    .position = static_cast<std::int64_t>(position),
                    .slot = newIndex_[position],
                    .name = name,
                    .previousName = previous });
            }
        }
    }

    std::string directory_;
    // The lock and the progress report are held by reference and must outlive this object.
    WriterLock& lock_;
    const ProgressReport& progress_;
    RecordNames data_;
    SlotFile index_;
    SlotFile free_;
    // live_ holds the same slots as newIndex_, and freeSlots_ the same as newFree_: the sets
    // answer membership quickly, the vectors keep the order to be written. A slot added to one
    // must be added to the other, and no slot may be in both pairs.
    std::unordered_set<std::int32_t> live_;
    std::unordered_set<std::int32_t> freeSlots_;
    std::vector<std::int32_t> newIndex_;
    std::vector<std::int32_t> newFree_;
    bool indexChanged_ = false;
    bool freeChanged_ = false;
    RepairResult result_;
};

} // namespace

std::int64_t mostSlotsLost(std::int64_t accounted)
{
    // The allowance is 1048576 slots above the number accounted for, so 3 known slots allow up to
    // 1048579 lost ones. It grows with the book, while a small book still has room for many
    // interrupted changes.
    return accounted + (std::int64_t { 1 } << 20);
}

// The caller must hold the writer lock throughout, since a TEMP.TMP found here is taken for a
// leftover and removed. An error while the files are being written is passed on to the caller, and
// the backup made before it stays.
RepairResult rebuildBook(const std::string& directory, WriterLock& lock, const ProgressReport& progress)
{
    return Rebuild(directory, lock, progress).run();
}
