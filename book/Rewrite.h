#pragma once
// Rewriting the index or the free-slot file through the scratch file
// TEMP.TMP, so that the file is never missing and never half written:
//
//   1. create TEMP.TMP exclusively, not following a link planted at its name,
//      with the permission bits of the file it replaces (the caller holds the
//      writer lock; a leftover of a change cut short, found by the create, is
//      removed and the create made again);
//   2. set its permission bits again, past the umask;
//   3. write it whole, flush it to the disk, close it;
//   4. close the file it replaces and rename TEMP.TMP over it (one atomic
//      step), flush the directory, open the file again.
//
// A failure before step 4 removes TEMP.TMP and leaves the file as it was;
// every failure raises EInOutError. The new file keeps the old one's group as
// well as its bits (a book shared by a group, in a directory without the
// setgid bit); where it cannot, the rewrite is refused (EBookFileError). A
// rename that fails after deleting the old file, or that is refused for a
// moment (ErrorMeaning::RefusedForAMoment), is tried again for about two
// seconds before it counts; where the old file is gone then, TEMP.TMP, the
// last complete copy, stays for the next change to put in place, and is
// never deleted.
//
// Where a rename over a file held open on this machine takes two steps
// (ShareTraits::replacesOpenFilesInTwoSteps), the copies of this machine keep
// the file shut while one replaces it (MachineGate, ShareClient.h), and the
// rename waits for those that hold it open, about two seconds at the most.
// Where the gate cannot be had alone (a copy still reading, no gate to be
// made) and the share wants a replaced file aside first
// (ShareTraits::movesReplacedFileAside), step 4 takes two renames: the old
// file first goes aside (ZORVA.MDI.OLD, ZORVA.MEI.OLD), then TEMP.TMP takes
// its name where no file stands, and the old file is deleted; a reader that
// finds the name empty for that moment looks again, and a change cut short
// between the two renames leaves TEMP.TMP, complete, which the next change
// puts in place. What each client does, and why: docs/shares.md.

#include "TypedFile.h"

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

// Called between blocks of a long copy, so that other copies see a live
// holder of the writer lock.
using KeepAlive = std::function<void()>;

// Called once the scratch file is on the disk, just before it replaces the
// file; raises to leave the file as it was (the writer lock was lost).
using BeforeRename = std::function<void()>;

// After the rename of step 4: the directory flushed at once, or left to the
// rename of the same change that follows, whose directory flush makes both
// renames durable (a directory keeps its changes in the order they were
// made, so the later rename is never on the disk without the earlier one).
enum class DirectoryFlush { AfterRename, WithTheNextRename };

// One rewrite, in two halves, for a caller that has work to do between
// writing the scratch file and putting it in place (the insertion writes its
// record there). The constructor does steps 1 and 2; commit() flushes and
// closes the scratch file (side by side with flushBeside, when given: both
// are on the disk before the rename), calls beforeRename and does step 4.
// Until commit() has renamed it, the destructor removes the scratch file.
class ScratchRewrite {
public:
    ScratchRewrite(TypedFile& target, const std::string& scratchPath);
    ~ScratchRewrite();
    ScratchRewrite(const ScratchRewrite&) = delete;
    ScratchRewrite& operator=(const ScratchRewrite&) = delete;

    TypedFile& scratch() { return scratch_; }
    void commit(const BeforeRename& beforeRename = {}, TypedFile* flushBeside = nullptr,
        DirectoryFlush directoryFlush = DirectoryFlush::AfterRename);

private:
    TypedFile& target_;
    TypedFile scratch_;
    bool renamed_ = false;
};

// Flushes two open files to the disk where neither needs the other's flush
// first: on a share side by side, each flush waiting for the server; on a
// local disk one after the other, which was measured faster there than two
// flushes on threads of their own (docs/benchmark.md).
void flushBoth(TypedFile& first, TypedFile& second);

// Replaces target (open, under the writer lock) by what fill writes into the
// scratch file at scratchPath; target is open again afterwards.
void rewriteThroughScratch(TypedFile& target, const std::string& scratchPath,
    const std::function<void(TypedFile&)>& fill, const BeforeRename& beforeRename = {},
    DirectoryFlush directoryFlush = DirectoryFlush::AfterRename);

// Copies count records from the position of from to the position of to, in
// large blocks, calling keepAlive between them. inspect, when given, sees
// each block (its bytes and its number of records) before it is written.
using BlockInspector = std::function<void(const unsigned char* records, std::int64_t count)>;
void copyRecords(
    TypedFile& from, TypedFile& to, std::int64_t count, const KeepAlive& keepAlive, const BlockInspector& inspect = {});

// Reads file from its first record to its end in the same large blocks,
// handing each block to inspect, which returns false to stop there; calls
// keepAlive between blocks. Returns false when inspect stopped it.
using BlockReader = std::function<bool(const unsigned char* records, std::int64_t count)>;
bool readInBlocks(TypedFile& file, const BlockReader& inspect, const KeepAlive& keepAlive = {});

// Reads from the data file the records of the slots wanted (sorted, each
// once, all inside the file): in large blocks when most are wanted, else one
// by one, so that a data file extended sparse to gigabytes costs neither
// memory nor a read of its holes. visit gets each slot and its record's
// bytes; progress what was gone through, of what.
using SlotVisitor = std::function<void(std::int32_t slot, const unsigned char* record)>;
using SlotProgress = std::function<void(std::int64_t done, std::int64_t total)>;
void readSlots(TypedFile& data, const std::vector<std::int32_t>& wanted, const SlotVisitor& visit,
    const SlotProgress& progress = {}, const KeepAlive& keepAlive = {});

// Drops what the client of directory cached of the files' contents, where
// it does not trust its cached pages (ShareTraits::trustsCachedPages): such
// a client, its pages older than another machine's change (docs/shares.md),
// writes a whole page back for one record, and the old records beside it
// would return, entries added meanwhile be lost. Under the lock no other
// copy writes, so pages read from then on stay true for the whole change.
// What cannot be dropped is no fault. Elsewhere they are kept: on a local
// disk a drop writes back and reads again what it drops, a millisecond and
// more per change.
void forgetUntrustedPages(const std::string& directory, std::initializer_list<TypedFile*> files);

// Whether the index bytes (count entries) name slot 0 twice, which no change
// writes: a client that does not trust its cached pages has given the new
// index's size over pages of the file before, shorter, zeros past its end.
bool namesSlotZeroTwice(const unsigned char* entries, std::int64_t count);
bool namesSlotZeroTwice(const std::vector<std::int32_t>& entries);

// How many scratch files this thread has created: a change that created none
// removes a leftover itself (removeLeftoverScratch), so that none stays.
std::uint64_t scratchFilesCreated();

// Removes what a change cut short left at scratchPath: a file, a link, a
// FIFO or an empty directory; where a removed file may keep its name, it
// goes aside first (TEMP.TMP.<token>.stale). Raises EBookFileError when it
// belongs to another user who alone may remove it, or is a directory with
// files in it.
void removeLeftoverScratch(const std::string& scratchPath);

// Removes what a copy that stopped in the middle of a change may have left
// in directory besides TEMP.TMP: an old index or free-slot file moved aside
// (ZORVA.MDI.OLD, ZORVA.MEI.OLD), locks it was breaking
// (NOREC.REC.*.broken; one that is a directory with files in it stays, as
// its break said) and leftover scratch files moved aside
// (TEMP.TMP.*.stale). Called under the writer lock, once it was taken from
// a copy that stopped; what cannot be removed stays for the next such
// change, and is told once (LeftoverNotice.h).
void removeWhatAStoppedChangeLeft(const std::string& directory);

// The directory part of a path, with its final '/'.
std::string directoryOf(const std::string& path);
