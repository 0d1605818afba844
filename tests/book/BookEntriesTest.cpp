// The book's rules for one entry, as every front end reaches them: what add,
// remove, find and setPhone do and tell, on the bytes of the files.

#include "Book.h"
#include "BookFixture.h"
#include "FileSystem.h"
#include "PatientWaiter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>

namespace {

// Each call of change takes the writer lock anew and opens the book for one change, so two calls
// in a row stand for two copies of the program at work one after the other.
struct BookEntries : ::testing::Test {
    std::string directory() const { return book.dir().string() + "/"; }
    void change(const std::function<void(Book&)>& what)
    {
        PatientWaiter waiter;
        auto lock = WriterLock::acquire(directory(), waiter);
        // Without the lock this returns from the helper only: what is not run, and the test goes
        // on with its results as they were initialised.
        ASSERT_NE(lock, nullptr);
        Book::change(directory(), *lock, what);
    }
    static TRegistro record(const std::string& nome, const std::string& fone = "1")
    {
        TRegistro r;
        r.setNome(nome);
        r.setFone(fone);
        return r;
    }
    BookFixture book;
};

TEST_F(BookEntries, AddPutsANameInOrderAndRefusesOneEqualInTheCollation)
{
    book.writeNames({ "Ana", "Carla" });
    struct Case {
        const char* nome;
        AddResult::Outcome outcome;
        std::int32_t position;
        const char* at; // the entry's name: the new one, or the one it equals
    };
    // The cases build on one another, so their order matters. Bruno goes to 1; the accented name
    // then takes 1 and pushes Bruno to 2 and Carla to 3; Zeca lands at 4, and "carla" is found at
    // 3.
    const Case cases[] = {
        { "Bruno", AddResult::Outcome::Added, 1, "Bruno" },
        { "ANA", AddResult::Outcome::Duplicate, 0, "Ana" },
        { "\xC1na", AddResult::Outcome::Added, 1, "\xC1na" }, // the accent sorts it after Ana
        { "Zeca", AddResult::Outcome::Added, 4, "Zeca" },
        { "carla", AddResult::Outcome::Duplicate, 3, "Carla" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.nome);
        AddResult result;
        change([&](Book& opened) { result = opened.add(record(c.nome)); });
        EXPECT_EQ(result.outcome, c.outcome);
        EXPECT_EQ(result.at.position, c.position);
        EXPECT_EQ(result.at.entry.record.Nome(), c.at);
        EXPECT_FALSE(result.intoEmptyBook);
    }
    EXPECT_EQ(book.indexNames(), (std::vector<std::string> { "Ana", "\xC1na", "Bruno", "Carla", "Zeca" }));
}

TEST_F(BookEntries, AddIntoAnEmptyBookSaysSo)
{
    book.writeNames({});
    AddResult result;
    change([&](Book& opened) { result = opened.add(record("Ana")); });
    EXPECT_EQ(result.outcome, AddResult::Outcome::Added);
    EXPECT_TRUE(result.intoEmptyBook);
    EXPECT_EQ(result.at.entry.slot, 0);
    EXPECT_EQ(book.index(), std::vector<std::int32_t> { 0 });
}

TEST_F(BookEntries, RemoveTakesTheEntryShownWhereverOtherCopiesMovedIt)
{
    book.writeNames({ "Ana", "Bruno", "Carla" });
    // Shown at position 1 (slot 1); another copy then added Aaron before it.
    change([&](Book& opened) { opened.add(record("Aaron")); });
    RemoveResult moved;
    // Aaron took slot 3 and position 0, so the index now runs 3, 0, 1, 2 and Bruno's slot 1 stands
    // at position 2. The slot and name still identify him.
    change([&](Book& opened) { moved = opened.remove(ShownEntry { 1, 1, "Bruno" }); });
    EXPECT_EQ(moved.outcome, RemoveResult::Outcome::Removed);
    EXPECT_TRUE(moved.moved);
    EXPECT_EQ(moved.was.position, 2);
    EXPECT_EQ(moved.was.entry.slot, 1);
    // Still where it was shown: not moved.
    RemoveResult inPlace;
    change([&](Book& opened) { inPlace = opened.remove(ShownEntry { 0, 3, "Aaron" }); });
    EXPECT_EQ(inPlace.outcome, RemoveResult::Outcome::Removed);
    EXPECT_FALSE(inPlace.moved);
    // Gone: nothing removed.
    RemoveResult gone;
    // Position 0 now belongs to Ana and slot 1 is no longer in the index, so neither may be taken
    // for Bruno.
    change([&](Book& opened) { gone = opened.remove(ShownEntry { 0, 1, "Bruno" }); });
    EXPECT_EQ(gone.outcome, RemoveResult::Outcome::NotFound);
    EXPECT_EQ(book.indexNames(), (std::vector<std::string> { "Ana", "Carla" }));
    EXPECT_EQ(book.freeSlots(), (std::vector<std::int32_t> { 1, 3 }));
}

namespace {

// The book's directory as a share, that keeps the descriptor of one book file
// and counts the records read by slot.
class ShareWatchingAFile : public FileSystem {
public:
    // Only the pointer is kept, so the name passed in must outlive the share.
    explicit ShareWatchingAFile(const char* watched)
        : watched_(watched)
    {
    }
    ShareTraits shareTraits(const std::string& directory) override
    {
        ShareTraits traits = FileSystem::shareTraits(directory);
        // This trait presents the test's directory as a share; the other traits stay as the real
        // directory has them.
        traits.crossesANetwork = true;
        return traits;
    }
    int open(const std::string& path, int flags, mode_t mode) override
    {
        const int fd = FileSystem::open(path, flags, mode);
        if (fd >= 0 && path.ends_with(watched_)) {
            // The book may read from a second thread while this one opens files, so the descriptor
            // is set under the same mutex that pread checks it under.
            const std::lock_guard<std::mutex> locked(guard_);
            watchedFd_ = fd;
        }
        return fd;
    }

    std::map<std::int32_t, int> readsOfSlot;

protected:
    // Call with guard_ held, after raising the counter the waiter's condition looks at. The slot
    // comes from the offset: byte 3584 over 512-byte records is slot 7.
    void countRecordRead(off_t offset)
    {
        ++readsOfSlot[static_cast<std::int32_t>(offset / static_cast<off_t>(sizeof(TRegistro)))];
        wakeUp_.notify_all();
    }

    std::mutex guard_;
    std::condition_variable wakeUp_;
    int watchedFd_ = -1;

private:
    const char* watched_;
};

// The index's read waits (two seconds at most) for a record's read to begin.
class ShareOfWaitingIndex : public ShareWatchingAFile {
public:
    ShareOfWaitingIndex()
        : ShareWatchingAFile(Book::IndexFileName)
    {
    }
    ssize_t pread(int fd, void* buffer, size_t count, off_t offset) override
    {
        std::unique_lock<std::mutex> locked(guard_);
        if (fd == watchedFd_) {
            // Waiting gives up the mutex, which lets a record read on another thread get in and be
            // counted. If the book read the index first and the record afterwards, nobody would
            // wake this wait and it would end false after two seconds. A record read that began
            // earlier satisfies it at once.
            recordReadBeside = wakeUp_.wait_for(locked, std::chrono::seconds(2), [this] { return recordReads_ > 0; });
        } else if (count == sizeof(TRegistro)) {
            ++recordReads_;
            countRecordRead(offset);
        }
        // The real read runs unlocked, so that the index and the record can be read at the same
        // time.
        locked.unlock();
        return FileSystem::pread(fd, buffer, count, offset);
    }

    bool recordReadBeside = false; // by the last read of the index

private:
    int recordReads_ = 0;
};

} // namespace

TEST_F(BookEntries, OnAShareRemoveReadsTheShownRecordBesideTheIndexAndOnce)
{
    struct Case {
        const char* name;
        ShownEntry shown;
        RemoveResult::Outcome outcome;
        bool moved;
        std::vector<std::string> left;
    };
    // At the start position and slot agree: Ana 0, Bruno 1, Carla 2. The second case shows Bruno
    // where Ana stands, so he is found at position 1 and counts as moved. In the last, slot 7
    // would begin at byte 3584, past three records (1536 bytes), and his name still leads to him.
    const Case cases[] = {
        { "where it was shown", { 1, 1, "Bruno" }, RemoveResult::Outcome::Removed, false, { "Ana", "Carla" } },
        { "moved by another copy", { 0, 1, "Bruno" }, RemoveResult::Outcome::Removed, true, { "Ana", "Carla" } },
        { "another entry in its slot now", { 1, 1, "Beto" }, RemoveResult::Outcome::NotFound, false,
            { "Ana", "Bruno", "Carla" } },
        { "a slot past the data file", { 1, 7, "Bruno" }, RemoveResult::Outcome::Removed, true, { "Ana", "Carla" } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases remove entries, so each starts from a fresh book, and from a new share whose
        // counts are zero.
        book.writeNames({ "Ana", "Bruno", "Carla" });
        ShareOfWaitingIndex share;
        RemoveResult result;
        {
            ScopedFileSystem installed(share);
            change([&](Book& opened) { result = opened.remove(c.shown); });
        }
        EXPECT_TRUE(share.recordReadBeside);
        EXPECT_EQ(result.outcome, c.outcome);
        EXPECT_EQ(result.moved, c.moved);
        EXPECT_EQ(book.indexNames(), c.left);
        // The count is raised before the real read, so the try at slot 7, which yields no record,
        // counts as well.
        EXPECT_EQ(share.readsOfSlot[c.shown.slot], 1) << "the shown slot read again";
    }
}

namespace {

// The data file's flush waits (two seconds at most) for a record's read begun
// since the file's last write.
class ShareOfWaitingFlush : public ShareWatchingAFile {
public:
    ShareOfWaitingFlush()
        : ShareWatchingAFile(Book::DataFileName)
    {
    }
    int fsync(int fd) override
    {
        std::unique_lock<std::mutex> locked(guard_);
        if (fd == watchedFd_) {
            // Only a read on another thread can end this wait, since the flushing thread stands
            // here. Were the next record read after the flush, the result would be false.
            recordReadBeside
                = wakeUp_.wait_for(locked, std::chrono::seconds(2), [this] { return readsSinceWrite_ > 0; });
        }
        locked.unlock();
        return FileSystem::fsync(fd);
    }
    ssize_t pwrite(int fd, const void* buffer, size_t count, off_t offset) override
    {
        std::unique_lock<std::mutex> locked(guard_);
        if (fd == watchedFd_) {
            // Starting again from zero at every write leaves only reads begun after the last one
            // to satisfy the flush; the read that checked the shown record before the change does
            // not count.
            readsSinceWrite_ = 0;
        }
        locked.unlock();
        return FileSystem::pwrite(fd, buffer, count, offset);
    }
    ssize_t pread(int fd, void* buffer, size_t count, off_t offset) override
    {
        std::unique_lock<std::mutex> locked(guard_);
        // Here the watched file is the data file itself, so a record's read is known by both
        // descriptor and size.
        if (fd == watchedFd_ && count == sizeof(TRegistro)) {
            ++readsSinceWrite_;
            countRecordRead(offset);
        }
        locked.unlock();
        return FileSystem::pread(fd, buffer, count, offset);
    }

    bool recordReadBeside = false; // by the last flush of the data file

private:
    int readsSinceWrite_ = 0;
};

} // namespace

// A window shows the first entry after a deletion: on a share its record is
// read beside the deletion's last flush, and not again.
TEST_F(BookEntries, OnAShareRemoveReadsTheEntryReadNextBesideItsLastFlush)
{
    struct Case {
        const char* name;
        ShownEntry shown;
        std::int32_t firstSlot; // after the removal
        const char* firstName;
    };
    // Removing Bruno leaves Ana in slot 0 at the front; removing Ana brings Bruno's slot 1 there,
    // so the record to read beside the flush depends on the index after the removal.
    const Case cases[] = {
        { "the first entry stays first", { 1, 1, "Bruno" }, 0, "Ana" },
        { "the first entry removed", { 0, 0, "Ana" }, 1, "Bruno" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        book.writeNames({ "Ana", "Bruno", "Carla" });
        ShareOfWaitingFlush share;
        BookEntry first;
        {
            ScopedFileSystem installed(share);
            change([&](Book& opened) {
                // The 0 names the position wanted next. entryAt(0) must come within the same
                // change, where the record read beside the flush can still serve it.
                EXPECT_EQ(opened.remove(c.shown, 0).outcome, RemoveResult::Outcome::Removed);
                first = opened.entryAt(0);
            });
        }
        EXPECT_TRUE(share.recordReadBeside);
        EXPECT_EQ(first.slot, c.firstSlot);
        EXPECT_EQ(first.record.Nome(), c.firstName);
        EXPECT_EQ(share.readsOfSlot[c.firstSlot], 1) << "read beside the flush, then again";
        EXPECT_EQ(book.indexNames().front(), c.firstName);
    }
}

TEST_F(BookEntries, FindRemoveAndSetPhoneByANameEqualInTheCollation)
{
    book.write({ { "Ana", "1" }, { "Bruno", "2" }, { "Carla", "3" } }, { 0, 1, 2 });
    std::optional<LocatedEntry> found;
    Book::read(directory(), [&](Book& opened) { found = opened.find("bruno"); });
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->position, 1);
    EXPECT_EQ(found->entry.record.Nome(), "Bruno");
    // The result overwrites the earlier match, so an empty value here can only come from this
    // search.
    Book::read(directory(), [&](Book& opened) { found = opened.find("Br"); });
    EXPECT_FALSE(found.has_value()) << "a beginning is not a name";

    PhoneResult set, unchanged, missing;
    // All three calls share one open book, so the second must already see the number the first one
    // wrote to answer Unchanged.
    change([&](Book& opened) {
        set = opened.setPhone("CARLA", "33 3333");
        unchanged = opened.setPhone("Carla", "33 3333");
        missing = opened.setPhone("Davi", "4");
    });
    EXPECT_EQ(set.outcome, PhoneResult::Outcome::Set);
    EXPECT_EQ(set.at.entry.record.Fone(), "33 3333");
    EXPECT_EQ(unchanged.outcome, PhoneResult::Outcome::Unchanged);
    EXPECT_EQ(missing.outcome, PhoneResult::Outcome::NotFound);
    EXPECT_EQ(book.record(2).nome, "Carla") << "the stored name stays";
    EXPECT_EQ(book.record(2).fone, "33 3333");
    // A new phone is written into the entry's own slot, and the order of the index is untouched.
    EXPECT_EQ(book.index(), (std::vector<std::int32_t> { 0, 1, 2 }));

    RemoveResult removed, again;
    change([&](Book& opened) {
        // A std::string selects removal by name instead of by ShownEntry. The second call, in the
        // same change, must no longer find the entry the first took out.
        removed = opened.remove(std::string("ANA"));
        again = opened.remove(std::string("Ana"));
    });
    EXPECT_EQ(removed.outcome, RemoveResult::Outcome::Removed);
    EXPECT_EQ(removed.was.entry.slot, 0);
    EXPECT_EQ(again.outcome, RemoveResult::Outcome::NotFound);
    EXPECT_EQ(book.indexNames(), (std::vector<std::string> { "Bruno", "Carla" }));
    EXPECT_EQ(book.freeSlots(), std::vector<std::int32_t> { 0 });
}

} // namespace
