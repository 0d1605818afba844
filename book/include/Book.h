#pragma once
// The telephone book: three files of fixed-size records in one directory.
//
//   ZORVA.MDF  data file, TRegistro records; record number (slot) n at byte 512 n
//   ZORVA.MDI  index: 32-bit little-endian slots, in name order (ComparaNomes)
//   ZORVA.MEI  free slots: 32-bit little-endian slots, oldest first
//
// A slot is live (in the index once) or free (in the free-slot file once);
// data size = index entries + free entries. A position counts index entries
// in name order; a slot counts records in the data file. NOREC.REC is the
// writer lock (WriterLock.h); TEMP.TMP the scratch file through which the
// index and the free-slot file are rewritten (Rewrite.h).
//
// A Book is the three files open for one command:
//   - for reading (Search, browsing, start-up): read-only, no lock, so that a
//     book this user may only read can still be browsed and searched;
//   - for a change (Add, Delete): read-write, under the writer lock, which
//     the caller holds for as long as the Book lives. Opening for a change
//     drops the pages an SMB client cached of the files (it may hold pages
//     older than another machine's last change), then gives
//     back the slots that a change cut short may have lost.
// A first start (no file there, or all of them empty) creates the missing
// files empty. With the index or the free-slot file missing while the data
// file is there, a change makes the missing one again from the other two
// (BookRepair.h: every slot not free is live, every slot not live is free),
// after a copy of the files beside them; reading fails with "File not
// found". Nothing else is ever created, so a damaged book is never emptied.
//
// Every failure raises EInOutError, whose text is the user's message. The
// destructor closes the files on every path without checking; close()
// closes them checked, so that a failed close (a network file system
// reporting a failed write) is reported.

#include "BookProgress.h"
#include "TRegistro.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class TypedFile;
class WriterLock;
enum class DirectoryFlush; // Rewrite.h
struct BookContact; // BookImport.h
struct BookSnapshot; // BookExport.h
struct ImportOptions;
struct ImportResult;

struct BookEntry {
    std::int32_t slot = -1;
    TRegistro record;
};

// Where the book's halving search for a name ended: the entry probed last,
// and how the name sorts against it.
struct Probe {
    std::int32_t count = 0; // entries in the book when the search ran
    std::int32_t middle = 0; // the position probed last
    std::int16_t order = 0; // ComparaNomes(name, that entry's name); 0 when count is 0
    BookEntry entry; // the entry probed last (none when count is 0)
};

// An entry and its position in name order.
struct LocatedEntry {
    std::int32_t position = 0;
    BookEntry entry;
};

// What Book::add did: the record added, or the entry whose name equals its
// name in the collation (then nothing changed).
struct AddResult {
    enum class Outcome { Added, Duplicate };
    Outcome outcome = Outcome::Added;
    LocatedEntry at; // the new entry, or the one its name equals
    bool intoEmptyBook = false; // the book held no entry before
};

// The entry a front end shows, as it read it: what Book::remove takes out.
struct ShownEntry {
    std::int32_t position = 0;
    std::int32_t slot = -1;
    std::string name;
};

// What Book::remove did.
struct RemoveResult {
    enum class Outcome { Removed, NotFound };
    Outcome outcome = Outcome::NotFound;
    // Found at another position than the one shown: other copies added or
    // removed entries before it meanwhile.
    bool moved = false;
    LocatedEntry was; // the entry removed, where it was
};

// What Book::setPhone did.
struct PhoneResult {
    enum class Outcome { Set, Unchanged, NotFound };
    Outcome outcome = Outcome::NotFound;
    LocatedEntry at; // the entry, as it is now
};

class Book {
public:
    static constexpr const char* DataFileName = "ZORVA.MDF";
    static constexpr const char* IndexFileName = "ZORVA.MDI";
    static constexpr const char* FreeFileName = "ZORVA.MEI";
    static constexpr const char* ScratchFileName = "TEMP.TMP";

    // Opens the book in directory (ending in '/') for reading.
    explicit Book(const std::string& directory);
    // Opens it for a change; lock is the book's writer lock, held.
    Book(const std::string& directory, WriterLock& lock);
    ~Book();
    Book(const Book&) = delete;
    Book& operator=(const Book&) = delete;

    // Runs change on the book opened under lock, then closes it. A change
    // that fails may have taken a slot out of the free-slot file before the
    // index refers to it: the book is opened once more to give it back while
    // the lock is still held, and the first failure is raised.
    static void change(const std::string& directory, WriterLock& lock, const std::function<void(Book&)>& change);

    // Runs reading on the book opened for reading, then closes it. A file
    // another copy replaced meanwhile fails to read through the descriptor
    // opened before (NFS: ESTALE; sshfs: ENOENT): the book is opened again
    // and reading runs again, for a few seconds at most.
    static void read(const std::string& directory, const std::function<void(Book&)>& reading);
    // As read, but a book with a file missing is not read: false at once,
    // nothing made, put back or looked for (a reading ahead of time, by a
    // copy that may end before it shows the book, leaves that to the read
    // its window makes).
    static bool readIfAllThere(const std::string& directory, const std::function<void(Book&)>& reading);

    void close();

    // The book files that are not in directory, looked for by name.
    static std::vector<std::string> missingFiles(const std::string& directory);
    // The entries of the book in directory as the size of its index tells
    // them, from one look at its name, no file opened: a window that shows
    // the count sees another copy's change this way. Nothing when the index
    // is not there, or not a regular file.
    static std::optional<std::int32_t> countAtAGlance(const std::string& directory);

    // Entries in the index; a larger file is read as far as 32-bit
    // positions reach.
    std::int32_t count();
    // The entry at a position; "Read beyond end of file" outside the index.
    BookEntry entryAt(std::int32_t position);

    // The halving search of Add and Search: the range [0, count) is halved
    // from its middle until the probed name is name byte for byte, or equal
    // in the collation, or the step is 0.
    Probe locate(const std::string& name);
    // The position of the entry whose name is exactly name, if there is one.
    std::optional<std::int32_t> positionOf(const std::string& name);

    // The book's rules for one entry, for every front end (the window, the
    // tool, the tests): each tells what it did as a fact, never as a text,
    // and keeps the index in name order with no two names equal in the
    // collation.
    // The entry whose name equals name in the collation, if there is one.
    std::optional<LocatedEntry> find(const std::string& name);
    // For a book opened for a change:
    // Adds record at its place in name order, unless an entry's name equals
    // its name.
    AddResult add(const TRegistro& record);
    // Removes the entry shown: at its position if that still holds it (the
    // same slot and name), else the entry of exactly that name wherever
    // other copies moved it; nothing when it is gone.
    // readNext: the position of the entry the caller reads next from the
    // book as it stands after the removal (on a share its record is read
    // beside the removal's last flush), or -1.
    RemoveResult remove(const ShownEntry& shown, std::int32_t readNext = -1);
    // Removes the entry whose name equals name in the collation.
    RemoveResult remove(const std::string& name);
    // Gives the entry whose name equals name in the collation the phone
    // phone (cut to 255 bytes); its name stays as it was stored.
    PhoneResult setPhone(const std::string& name, const std::string& phone);

    // The pause between two looks at a file that seemed missing or stale;
    // and how many times a change opens the files again, that far apart,
    // before files that are not the ones their names lead to, or sizes or
    // contents that contradict each other, make it fail.
    static constexpr std::chrono::milliseconds MissingFilePause { 100 };
    static constexpr int StaleFileLooks = 5;

private:
    // The bulk import reads and rewrites the three files this Book opened
    // for its change, after the checks that opening made, never files of
    // its own opened again by name.
    friend ImportResult importContacts(const std::string& directory, WriterLock& lock,
        const std::vector<BookContact>& batch, const ProgressReport& progress, const ImportOptions& options);
    // What this Book read of its files, forgotten before something else
    // rewrites them through it (the import).
    void forgetWhatWasRead()
    {
        forgetIndex();
        records_.clear();
    }

    // How long a command looks for a missing file, and the reads again of a
    // file replaced under a reader.
    friend class MissingFileLook;
    friend class ReplacedFileReads;
    // The export reads the files a reader's Book opened, under its rules
    // for files missing or replaced a moment.
    friend BookSnapshot readBookSnapshot(const std::string& directory, int attempts, const ProgressReport& progress);

    // LookFurther: a file missing is looked for, and the three made where
    // none holds anything (the first start); MakeNothing: looked for, never
    // made; GiveUp: NotAllThere at once.
    enum class WhenMissing { LookFurther, MakeNothing, GiveUp };
    struct NotAllThere { };
    Book(const std::string& directory, WriterLock* lock, WhenMissing whenMissing = WhenMissing::LookFurther);
    static void readAs(
        const std::string& directory, const std::function<void(Book&)>& reading, WhenMissing whenMissing);

    // Changes, for a book opened for a change.
    // Inserts record at position (0..count): into the oldest usable free
    // slot, else a new one at the end of the data file. Returns the slot.
    std::int32_t insertAt(std::int32_t position, const TRegistro& record);
    // Removes the entry at position from the index; its slot joins the free
    // slots. Returns the slot. readNext as for remove.
    std::int32_t removeAt(std::int32_t position, std::int32_t readNext = -1);

private:
    struct FreeSlot {
        std::int64_t entriesToDrop; // from the front of the free-slot file, the slot included
        std::int32_t slot; // -1: none usable
    };

    // How often, and how far apart, a command looks for a missing file
    // before it takes it for missing: about two seconds in all, longer than
    // an SMB client keeps a closed file open (closetimeo, a second by
    // default), which holds a name pending deletion that long.
    static constexpr int MissingFileLooks = 20;
    // How long a reader that read past the end of the data file waits before
    // it reads again: over half the second a share's client keeps a file's
    // size.
    static constexpr std::chrono::milliseconds CachedSizePause { 600 };
    // How long a reader reads again a book whose files other copies keep
    // replacing under it, and the pause between two reads.
    static constexpr std::chrono::seconds ReplacedReadFor { 5 };
    static constexpr std::chrono::milliseconds ReplacedPause { 20 };

    // A small index is read whole at its first use, in one call: on a share
    // the halving search then waits for the data file's probes only.
    static constexpr std::int64_t WholeIndexBytes = 64 * 1024;
    // How many times the index is read before pages that disagree with its
    // size make the command fail.
    static constexpr int StaleIndexReads = 5;
    // On a network share the halving search reads the records of its next
    // levels side by side, one wait for the server for this many levels.
    static constexpr int ReadAheadLevels = 3;

    void open(bool forChange);
    std::int32_t indexEntry(std::int32_t position);
    // Reads side by side the records the halving search between low and high
    // may probe in its next levels, unless its next probe was read already.
    void readAheadOfSearch(std::int32_t low, std::int32_t high);
    // On a share: the record in slot read beside the index (and its entry
    // at position, which should name it: the entry a window shows).
    void readBesideIndexEntry(std::int32_t slot, std::int32_t position);
    // On a share: the record in slot read on a thread of its own while
    // meanwhile runs; elsewhere (or with the record known) meanwhile alone.
    void readRecordBeside(std::int32_t slot, const std::function<void()>& meanwhile);
    // The whole index in memory when it is small (read now if need be),
    // else nothing.
    const std::vector<unsigned char>* smallIndex();
    void forgetIndex()
    {
        wholeIndex_.reset();
        indexTooLarge_ = false;
    }
    void openOnAMissingFile(bool forChange);
    // Raises EBookFileError (DirectoryReplaced) when the directory this
    // process works in is no longer the one at the book's path.
    void refuseAReplacedDirectory();
    [[noreturn]] void refuseForAReplacedDirectory();
    // Opens again, once the lock is held, each file that is not the one its
    // name leads to on the server (a client that gave the file another
    // machine has replaced since); raises "I/O error 116" when that stays so.
    void reopenFilesReplacedMeanwhile();
    // Opens files again whose sizes or pages could not be trusted, then, in
    // a change, each that is not the one its name leads to (an open by name
    // again, as the first was), and drops their untrusted cached pages.
    void reopenUntrusted(std::initializer_list<TypedFile*> files);
    // Opens the files a command needs; false when one is missing, or a share
    // will not open it read-write yet (EINVAL).
    bool openAll(bool forChange);
    // openAll for a change, with refuseAReplacedDirectory's look first (on
    // a share: beside the opens).
    bool openAllForAChange();
    void closeQuietly() noexcept;
    std::string path(const char* name) const { return directory_ + name; }
    void keepAlive();
    // Before each write of a change: raises when another copy took the lock
    // meanwhile (WriterLock::confirmHeld).
    void confirmLock();

    // Whether a block of count index entries holds slot.
    static bool blockHolds(const unsigned char* entries, std::int64_t count, std::int32_t slot);
    FreeSlot findFreeSlot(const std::vector<bool>* live);
    void dropFreeEntries(std::int64_t count, DirectoryFlush directoryFlush);
    std::int32_t newSlot();
    bool indexHolds(std::int32_t slot);
    std::vector<bool> liveSlots();
    void writeRecord(std::int32_t slot, const TRegistro& record);
    // Writes the record unflushed: the caller flushes data_ before the index
    // may refer to it.
    void putRecord(std::int32_t slot, const TRegistro& record);
    // Recovery of a change cut short (BookRecovery.cpp).
    // Whether TEMP.TMP is the index (indexLost) or the free-slot file that a
    // change cut short was putting in place of the one missing.
    static bool scratchIsTheLostFile(const std::string& directory, bool indexLost);
    // Both steps below, once the sizes of the three files agree with what a
    // change cut short can leave; else, on a share, looked at again, and
    // then (at once on a local disk) the change refused.
    void recoverACutShortChange();
    // Each returns false, and changes nothing, where the sizes contradict
    // what a change cut short can leave.
    bool dropUnwrittenEntries();
    bool giveBackLostSlots();
    // Clears the records of the slots keep leaves false; clears one slot's,
    // which the caller flushes.
    void clearRecords(const std::vector<bool>& keep);
    void clearRecord(std::int32_t slot);

    std::string directory_;
    WriterLock* lock_ = nullptr;
    // The three files, defined where the book is implemented: no front end
    // reaches the files but through the book.
    struct Files;
    std::unique_ptr<Files> files_;
    TypedFile& data_;
    TypedFile& index_;
    TypedFile& free_;
    std::optional<std::vector<unsigned char>> wholeIndex_;
    bool indexTooLarge_ = false; // the index is read by probes
    std::map<std::int32_t, TRegistro> records_; // read in this command, by slot
    bool readAhead_ = false; // the files are reached over a network
    WhenMissing whenMissing_ = WhenMissing::LookFurther; // NotAllThere on GiveUp
    int lastOpenError_ = 0; // why openAll last failed
    bool scratchPutBack_ = false; // a change cut short left TEMP.TMP, put in place
};
