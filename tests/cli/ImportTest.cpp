// The bulk import: duplicates skipped, the index merged in name order, free
// slots reused oldest first, and a child process killed at every system call
// of the import leaves the book with none or all of the new names.

#include "Book.h"
#include "BookChecker.h"
#include "BookFileError.h"
#include "BookFixture.h"
#include "BookImport.h"
#include "CliSupport.h"
#include "FileSystem.h"
#include "ReplacedIndexOpened.h"
#include "StaleIndexPages.h"
#include "TestFileSystem.h"
#include "WriterLock.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <random>
#include <set>

namespace {

class NoWait : public LockWaiter {
public:
    void waitingBegins() override { }
    void waitingEnds() override { }
    void letEventsRun() override { }
    LockAnswer askWhetherToRelease(const LockHolderReport&) override { return LockAnswer::GiveUp; }
};

std::unique_ptr<WriterLock> lockOf(const BookFixture& book)
{
    NoWait waiter;
    return WriterLock::acquire(bookDir(book.dir()), waiter);
}

// What a user does who knows the lock's holder is gone: a copy killed right
// after creating the lock file, before it wrote who holds it, leaves a lock
// that cannot be proven dead.
class ReleaseAtOnce : public NoWait {
public:
    LockAnswer askWhetherToRelease(const LockHolderReport&) override { return LockAnswer::Release; }
};

std::unique_ptr<WriterLock> lockReleasingALeftover(const BookFixture& book)
{
    ReleaseAtOnce waiter;
    LockTiming timing;
    timing.askAfter = std::chrono::milliseconds(0);
    return WriterLock::acquire(bookDir(book.dir()), waiter, timing);
}

// A book of five names, two of them deleted (slots 1 and 3 free, 3 the older).
void writeBookWithFreeSlots(BookFixture& book)
{
    book.write({ { "Bruno", "1" }, { "old1", "" }, { "Daniel", "3" }, { "old3", "" }, { "Fabio", "5" } }, { 0, 2, 4 },
        { 3, 1 });
}

const std::vector<BookContact> Batch = {
    { "Carla", "10" },
    { "bruno", "11" },
    { "Ana", "12" },
    { "Gil", "13" },
    { "carla", "14" },
    { "\xC9rica", "15" },
};

TEST(BulkImport, SkipsDuplicatesAndMergesTheIndexInOrder)
{
    BookFixture book;
    writeBookWithFreeSlots(book);
    auto lock = lockOf(book);
    const ImportResult result = importContacts(bookDir(book.dir()), *lock, Batch);
    lock.reset();

    EXPECT_EQ(result.added, (std::vector<std::size_t> { 0, 2, 3, 5 }));
    ASSERT_EQ(result.skipped.size(), 2u);
    EXPECT_EQ(result.skipped[0].batchIndex, 1u);
    EXPECT_EQ(result.skipped[0].reason, SkipReason::InBook);
    EXPECT_EQ(result.skipped[0].equalTo, "Bruno");
    EXPECT_EQ(result.skipped[1].batchIndex, 4u);
    EXPECT_EQ(result.skipped[1].reason, SkipReason::EarlierInBatch);
    EXPECT_EQ(result.skipped[1].equalTo, "Carla");
    // The oldest free slots first (3, then 1), then new ones at the end.
    EXPECT_EQ(result.slots, (std::vector<std::int32_t> { 3, 1, 5, 6 }));

    EXPECT_EQ(book.indexNames(),
        (std::vector<std::string> { "Ana", "Bruno", "Carla", "Daniel", "\xC9rica", "Fabio", "Gil" }));
    EXPECT_TRUE(book.freeSlots().empty());
    const BookReport report = checkBook(book.dir(), true);
    EXPECT_TRUE(report.sound()) << report.describe();
    EXPECT_TRUE(report.leakedSlots.empty());
    EXPECT_EQ(report.phones[2], "10");
}

TEST(BulkImport, PlanAloneChangesNothingAndAgrees)
{
    const ImportResult plan = planImport({ { "Bruno", "1" }, { "Daniel", "3" }, { "Fabio", "5" } }, Batch);
    EXPECT_EQ(plan.added, (std::vector<std::size_t> { 0, 2, 3, 5 }));
    EXPECT_EQ(plan.skipped.size(), 2u);
    EXPECT_TRUE(plan.slots.empty());
}

TEST(BulkImport, IntoAnEmptyDirectoryMakesTheBook)
{
    BookFixture book;
    auto lock = lockOf(book);
    importContacts(bookDir(book.dir()), *lock, { { "Zeca", "1" }, { "Ana", "2" } });
    lock.reset();
    EXPECT_EQ(book.indexNames(), (std::vector<std::string> { "Ana", "Zeca" }));
    EXPECT_TRUE(checkBook(book.dir(), true).sound());
}

// Pages of the index older than its size, zero-filled past their end (the
// kernel's SMB client under a lease gave them so): Bruno, Daniel and Fabio
// in slots 0, 2 and 4 read 0, 2, 0. Written back, Fabio would be lost and
// Bruno named twice.
TEST(BulkImport, AnIndexOfOlderPagesZeroFilledIsReadAgainNeverWrittenBack)
{
    struct Case {
        const char* name;
        int staleReads;
        bool refused;
    };
    const Case cases[] = {
        { "once", 1, false },
        { "for good", 1000, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BookFixture book;
        writeBookWithFreeSlots(book);
        const auto indexBefore = book.bytes("ZORVA.MDI");
        StaleIndexPages stale(c.staleReads, StaleIndexPages::Kind::OldPagesZeroFilled);
        auto lock = lockOf(book);
        {
            ScopedFileSystem installed(stale);
            if (c.refused) {
                EXPECT_THROW(importContacts(bookDir(book.dir()), *lock, { { "Ana", "1" } }), EBookFileError);
            } else {
                importContacts(bookDir(book.dir()), *lock, { { "Ana", "1" } });
            }
        }
        lock.reset();
        if (c.refused) {
            EXPECT_EQ(book.bytes("ZORVA.MDI"), indexBefore);
        } else {
            EXPECT_EQ(book.indexNames(), (std::vector<std::string> { "Ana", "Bruno", "Daniel", "Fabio" }));
        }
        EXPECT_TRUE(checkBook(book.dir(), true).sound()) << checkBook(book.dir(), true).describe();
    }
}

// Each book file an import reads and writes is the one the change opened
// and checked: on a share every open waits for the server, and a file opened
// again by name escapes the checks that opening made.
TEST(BulkImport, OpensEachBookFileOnce)
{
    BookFixture book;
    writeBookWithFreeSlots(book);
    TestFileSystem counting;
    auto lock = lockOf(book);
    {
        ScopedFileSystem installed(counting);
        importContacts(bookDir(book.dir()), *lock, Batch);
    }
    lock.reset();
    for (const char* file : { "ZORVA.MDF", "ZORVA.MDI", "ZORVA.MEI" }) {
        EXPECT_EQ(std::count(counting.calls.begin(), counting.calls.end(), std::string("open ") + file), 1) << file;
    }
    EXPECT_EQ(book.indexNames().size(), 7u);
}

TEST(BulkImport, WorksThroughTheFilesTheNamesLeadToWhereTheClientMayOpenReplacedOnes)
{
    // Merged into the old index, Davi (the other machine's entry) would be
    // lost, his slot neither live nor free. The change checks the files it
    // opened against the directory's listing and opens again the one that
    // is not there; an open after it would escape that check.
    // An index read zero-filled (0, 1, 0) is opened again, and that open
    // is checked so too.
    using Client = StaleIndexPagesOver<ReplacedIndexOpened>;
    struct Case {
        const char* name;
        int first;
        int last;
        int zeroFilledReads;
    };
    const Case cases[] = {
        { "the change's open", 1, 1, 0 },
        { "every open after it", 2, INT_MAX, 0 },
        { "the open of an index read again", 2, 2, 1 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BookFixture book;
        book.writeNames({ "Bruno", "Carla", "Davi" });
        const std::string oldIndex = (book.dir() / "old-index").string();
        book.writeBytes("old-index", BookFixture::intBytes({ 0, 1 }));
        const auto kind = c.zeroFilledReads > 0 ? Client::Kind::OldPagesZeroFilled : Client::Kind::OneEntryShort;
        Client replaced(c.zeroFilledReads, kind, oldIndex, c.first, c.last);
        auto lock = lockOf(book);
        {
            ScopedFileSystem installed(replaced);
            importContacts(bookDir(book.dir()), *lock, { { "Ana", "1" } });
        }
        lock.reset();
        std::filesystem::remove(oldIndex);
        EXPECT_EQ(book.indexNames(), (std::vector<std::string> { "Ana", "Bruno", "Carla", "Davi" }));
        const BookReport report = checkBook(book.dir(), true);
        EXPECT_TRUE(report.sound()) << report.describe();
        EXPECT_TRUE(report.leakedSlots.empty()) << report.describe();
    }
}

// Ends the process at its Nth call, as a kill there would.
class DyingFileSystem : public FileSystem {
public:
    explicit DyingFileSystem(long dieAt)
        : dieAt_(dieAt)
    {
    }

    int open(const std::string& p, int f, mode_t m) override { return tick(), FileSystem::open(p, f, m); }
    int close(int fd) override { return tick(), FileSystem::close(fd); }
    ssize_t pread(int fd, void* b, size_t c, off_t o) override { return tick(), FileSystem::pread(fd, b, c, o); }
    ssize_t pwrite(int fd, const void* b, size_t c, off_t o) override
    {
        return tick(), FileSystem::pwrite(fd, b, c, o);
    }
    int fsync(int fd) override { return tick(), FileSystem::fsync(fd); }
    int fstat(int fd, struct stat* i) override { return tick(), FileSystem::fstat(fd, i); }
    int fstatOfCreated(int fd, struct stat* i) override { return tick(), FileSystem::fstatOfCreated(fd, i); }
    int fchmod(int fd, mode_t m) override { return tick(), FileSystem::fchmod(fd, m); }
    int utimens(const std::string& p) override { return tick(), FileSystem::utimens(p); }
    int lstat(const std::string& p, struct stat* i) override { return tick(), FileSystem::lstat(p, i); }
    int rename(const std::string& a, const std::string& b) override { return tick(), FileSystem::rename(a, b); }
    int link(const std::string& a, const std::string& b) override { return tick(), FileSystem::link(a, b); }
    int unlink(const std::string& p) override { return tick(), FileSystem::unlink(p); }
    int fsyncDirectory(const std::string& d) override { return tick(), FileSystem::fsyncDirectory(d); }

private:
    void tick()
    {
        if (++calls_ == dieAt_) {
            _exit(Killed);
        }
    }

public:
    static constexpr int Killed = 77;

private:
    long dieAt_;
    long calls_ = 0;
};

// Runs the import in a child that dies at its Nth call; returns its exit
// code (0: the import ended).
int importDyingAt(
    const BookFixture& book, long n, const std::vector<BookContact>& batch = Batch, const ImportOptions& options = {})
{
    const pid_t child = fork();
    if (child == 0) {
        DyingFileSystem dying(n);
        ScopedFileSystem scoped(dying);
        try {
            auto lock = lockOf(book);
            importContacts(bookDir(book.dir()), *lock, batch, {}, options);
        } catch (...) {
            _exit(3);
        }
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The next change (here one that changes nothing) gives back what an import
// killed at call n took and removes its leftovers: the book is sound then.
void recoverAndCheck(const BookFixture& book, long n)
{
    {
        auto lock = lockReleasingALeftover(book);
        ASSERT_TRUE(lock);
        Book::change(bookDir(book.dir()), *lock, [](Book&) {});
    }
    const BookReport report = checkBook(book.dir(), true);
    ASSERT_TRUE(report.sound()) << "killed at call " << n << ":\n" << report.describe();
    ASSERT_TRUE(report.leakedSlots.empty()) << "killed at call " << n << ":\n" << report.describe();
}

TEST(BulkImport, KilledAtEveryCallLeavesNoneOrAllOfTheNewNames)
{
    const std::set<std::string> before = { "Bruno", "Daniel", "Fabio" };
    const std::set<std::string> all = { "Ana", "Bruno", "Carla", "Daniel", "\xC9rica", "Fabio", "Gil" };
    bool completed = false;
    long n = 1;
    for (; n < 5000 && !completed; ++n) {
        BookFixture book;
        writeBookWithFreeSlots(book);
        const int code = importDyingAt(book, n);
        ASSERT_TRUE(code == 0 || code == DyingFileSystem::Killed) << "at call " << n << ": exit " << code;
        completed = code == 0;

        const auto names = book.indexNames();
        const std::set<std::string> now(names.begin(), names.end());
        ASSERT_TRUE(now == before || now == all) << "killed at call " << n << ": " << names.size() << " names";
        if (completed) {
            EXPECT_EQ(now, all);
        }
        ASSERT_NO_FATAL_FAILURE(recoverAndCheck(book, n));
    }
    EXPECT_TRUE(completed) << "the import never ended within " << n << " calls";
    EXPECT_GT(n, 10);
}

// The entries of a book, name and phone, in index order.
std::vector<BookContact> entriesOf(const BookFixture& book)
{
    const BookReport report = checkBook(book.dir(), true);
    std::vector<BookContact> entries;
    for (std::size_t i = 0; i < report.names.size(); ++i) {
        entries.push_back({ report.names[i], report.phones[i] });
    }
    return entries;
}

const std::vector<BookContact> Updates = {
    { "bruno", "21" }, // another phone: the entry "Bruno" gets it
    { "Carla", "10" }, // new
    { "DANIEL", "3" }, // the same phone: skipped
    { "Fabio", "" }, // no phone: changes nothing
    { "fabio", "25" }, // a second Fabio in the batch: skipped
};

TEST(BulkImport, UpdatesPhonesInTheSameChangeAndFreesTheOldRecords)
{
    BookFixture book;
    writeBookWithFreeSlots(book);
    auto lock = lockOf(book);
    const ImportResult result = importContacts(bookDir(book.dir()), *lock, Updates, {}, { .updatePhones = true });
    lock.reset();

    EXPECT_EQ(result.added, (std::vector<std::size_t> { 1 }));
    ASSERT_EQ(result.updated.size(), 1u);
    EXPECT_EQ(result.updated[0].batchIndex, 0u);
    EXPECT_EQ(result.updated[0].name, "Bruno");
    EXPECT_EQ(result.updated[0].oldPhone, "1");
    ASSERT_EQ(result.skipped.size(), 3u);
    EXPECT_EQ(result.skipped[0].bookPhone, "3");
    EXPECT_EQ(entriesOf(book),
        (std::vector<BookContact> { { "Bruno", "21" }, { "Carla", "10" }, { "Daniel", "3" }, { "Fabio", "5" } }));
    // The new record took the oldest free slot (3), the new phone slot 1; the
    // old record of Bruno (slot 0) is free now.
    EXPECT_EQ(book.freeSlots(), (std::vector<std::int32_t> { 0 }));
    const BookReport report = checkBook(book.dir(), true);
    EXPECT_TRUE(report.sound()) << report.describe();
    EXPECT_TRUE(report.leakedSlots.empty());
}

TEST(BulkImport, UpdatesKilledAtEveryCallLeaveTheOldPhonesOrAllTheNewOnes)
{
    const std::vector<BookContact> before = { { "Bruno", "1" }, { "Daniel", "3" }, { "Fabio", "5" } };
    const std::vector<BookContact> after
        = { { "Bruno", "21" }, { "Carla", "10" }, { "Daniel", "3" }, { "Fabio", "5" } };
    bool completed = false;
    long n = 1;
    for (; n < 5000 && !completed; ++n) {
        BookFixture book;
        writeBookWithFreeSlots(book);
        const int code = importDyingAt(book, n, Updates, { .updatePhones = true });
        ASSERT_TRUE(code == 0 || code == DyingFileSystem::Killed) << "at call " << n << ": exit " << code;
        completed = code == 0;
        const std::vector<BookContact> now = entriesOf(book);
        ASSERT_TRUE(now == before || now == after) << "killed at call " << n;
        ASSERT_NO_FATAL_FAILURE(recoverAndCheck(book, n));
        ASSERT_EQ(entriesOf(book), now) << "the recovery changed an entry, killed at call " << n;
    }
    EXPECT_TRUE(completed) << "the import never ended within " << n << " calls";
}

TEST(BulkImport, ProgressGoesOnceFromTheStartToTheEndInManySteps)
{
    BookFixture book;
    std::vector<std::string> names;
    for (int i = 0; i < 3000; ++i) {
        names.push_back("Livro " + std::to_string(i));
    }
    book.writeNames(names);
    std::vector<BookContact> batch;
    for (int i = 0; i < 3000; ++i) {
        batch.push_back({ "Novo " + std::to_string(i), std::to_string(i) });
    }
    std::vector<std::pair<std::int64_t, std::int64_t>> reports;
    auto lock = lockOf(book);
    importContacts(bookDir(book.dir()), *lock, batch,
        [&](std::int64_t done, std::int64_t total) { reports.emplace_back(done, total); });
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.front().first, 0);
    EXPECT_EQ(reports.back().first, reports.back().second);
    std::set<std::int64_t> steps;
    for (std::size_t i = 0; i < reports.size(); ++i) {
        EXPECT_EQ(reports[i].second, reports.front().second) << "one total for the whole import";
        if (i > 0) {
            EXPECT_GE(reports[i].first, reports[i - 1].first) << "never backwards";
        }
        steps.insert(reports[i].first * 10 / reports[i].second);
    }
    EXPECT_GE(steps.size(), 5u) << "it moves through the work, not only at its end";
}

// Names that differ in case, accents and the places of accents, and prefixes
// of one another: the order the import merges by is the book's.
TEST(BulkImport, MergesInTheBooksOrderWhateverTheAccentsAndCase)
{
    const std::string letters = "aA\xE1\xC1\xE3\xE7\xC7 o\xF5\xD3"
                                "ez\xE9\xFC\xDF\xE5";
    std::mt19937 random(7);
    auto name = [&] {
        std::string text;
        for (std::size_t i = 0, n = 1 + random() % 6; i < n; ++i) {
            text += letters[random() % letters.size()];
        }
        return text;
    };
    std::vector<std::string> inBook;
    for (int i = 0; i < 400; ++i) {
        inBook.push_back(name());
    }
    BookFixture book;
    {
        auto lock = lockOf(book);
        std::vector<BookContact> first;
        for (const std::string& n : inBook) {
            first.push_back({ n, "1" });
        }
        importContacts(bookDir(book.dir()), *lock, first);
    }
    std::vector<BookContact> batch;
    for (int i = 0; i < 400; ++i) {
        batch.push_back({ name(), "2" });
    }
    auto lock = lockOf(book);
    importContacts(bookDir(book.dir()), *lock, batch);
    // Every name is there now, equal to itself by the book's comparison.
    EXPECT_TRUE(importContacts(bookDir(book.dir()), *lock, batch).added.empty());
    lock.reset();
    const BookReport report = checkBook(book.dir(), true);
    EXPECT_TRUE(report.sound()) << report.describe();
    EXPECT_GT(report.names.size(), 300u);
}

} // namespace
