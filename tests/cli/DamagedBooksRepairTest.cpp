// Damaged books, written byte by byte, through zorva-book check and repair:
// check finds the fault, repair keeps every live entry, and afterwards both
// the tool's check and the tests' own checker find the book sound.

#include "BookCheck.h"
#include "BookChecker.h"
#include "BookFixture.h"
#include "CliSupport.h"
#include "WriterLock.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <set>

namespace {

// A record's position is its slot number: Ana is 0, Bia 1 and Caio 2. The names are already in
// order, so { 0, 1, 2 } is a sound index for them.
const std::vector<FixtureRecord> ThreeRecords = { { "Ana", "1" }, { "Bia", "2" }, { "Caio", "3" } };

// A lock file left by a process of this host that is gone.
std::string deadHoldersLock()
{
    // The child leaves by _exit, which runs none of the exit handlers and flushes none of the
    // stdio buffers it inherited from the test process.
    const pid_t child = fork();
    if (child == 0) {
        _exit(0);
    }
    // Until it is waited for, an ended child remains as a zombie and its pid still counts as
    // existing. Reaping it is what makes the holder really gone.
    waitpid(child, nullptr, 0);
    // Only the pid is replaced; the other fields stay those of this process, so the lock still
    // reads as one of this host.
    LockHolder holder = LockHolder::self();
    holder.pid = child;
    return holder.toText();
}

void writeText(const BookFixture& book, const std::string& name, const std::string& text)
{
    // The temporary stream is closed at the end of the statement, so the text is on disk before
    // the tool is started.
    std::ofstream(book.file(name), std::ios::binary) << text;
}

// One way to damage a book and what must come of it. write gets a new fixture and makes the whole
// book, since nothing is written to it beforehand.
struct DamagedBook {
    const char* name;
    std::function<void(BookFixture&)> write;
    std::set<BookFaultKind> faults; // what the check must find (at least these)
    std::vector<std::string> liveNames; // what the book holds, in name order, before and after
    std::size_t backups = 1; // none when taking the lock was the whole repair
};

// The arguments of write are the records by slot, the index (slots in name order) and the free
// slots. In a sound book each slot stands in exactly one of the two lists; in LostSlots only slot
// 0 is listed, so 1 and 2 are lost. The expected names show that such slots are not brought back
// as entries.
const DamagedBook Cases[] = {
    { "LostSlots", [](BookFixture& b) { b.write(ThreeRecords, { 0 }, {}); }, { BookFaultKind::SlotLost }, { "Ana" } },
    { "FreeEntryOutside",
        [](BookFixture& b) {
            // Three records have the slots 0 to 2, so 7 lies past the end and -1 before the
            // beginning.
            b.write(ThreeRecords, { 0, 1 }, { 2, 7, -1 });
        },
        { BookFaultKind::FreeOutside }, { "Ana", "Bia" } },
    { "FreeEntryLive",
        [](BookFixture& b) {
            // Slot 1 is both in the index and free. The index wins: Bia is expected to stay.
            b.write(ThreeRecords, { 0, 1 }, { 2, 1 });
        },
        { BookFaultKind::SlotLiveAndFree }, { "Ana", "Bia" } },
    { "FreeEntryTwice",
        [](BookFixture& b) {
            b.write(ThreeRecords, { 0 }, { 1, 2, 1 });
        },
        { BookFaultKind::SlotTwiceFree }, { "Ana" } },
    { "IndexOutOfOrder",
        [](BookFixture& b) {
            // This index reads Caio, Ana, Bia; the repair must sort it without losing any of them.
            b.write(ThreeRecords, { 2, 0, 1 }, {});
        },
        { BookFaultKind::IndexOutOfOrder }, { "Ana", "Bia", "Caio" } },
    { "IndexEntryOutside",
        [](BookFixture& b) {
            b.write(ThreeRecords, { 0, 9, 1 }, { 2 });
        },
        { BookFaultKind::IndexOutside }, { "Ana", "Bia" } },
    // An Add of the first program cut short between its index and its
    // record, into a slot our Delete had cleared.
    { "IndexEntryOfAClearedRecord",
        [](BookFixture& b) {
            // Slot 2 is in the index, but its record has neither name nor phone, so the entry is
            // dropped and only two names are left.
            b.write({ { "Ana", "1" }, { "Bia", "2" }, { "", "" } }, { 0, 1, 2 }, {});
        },
        { BookFaultKind::IndexUnwritten }, { "Ana", "Bia" } },
    { "SlotTwiceInIndex",
        [](BookFixture& b) {
            b.write(ThreeRecords, { 0, 1, 1, 2 }, {});
        },
        { BookFaultKind::SlotTwiceInIndex }, { "Ana", "Bia", "Caio" } },
    { "MissingIndex",
        [](BookFixture& b) {
            // With the index gone the free list alone tells what is live: slot 1 is free, so 0 and
            // 2 remain and Bia must not return.
            b.write(ThreeRecords, { 0, 2 }, { 1 });
            std::filesystem::remove(b.file("ZORVA.MDI"));
        },
        { BookFaultKind::MissingFile }, { "Ana", "Caio" } },
    { "MissingFreeSlotFile",
        [](BookFixture& b) {
            // The reverse of the case before: the index still names 0 and 2, so slot 1 is known to
            // be free without its file.
            b.write(ThreeRecords, { 0, 2 }, { 1 });
            std::filesystem::remove(b.file("ZORVA.MEI"));
        },
        { BookFaultKind::MissingFile }, { "Ana", "Caio" } },
    { "PartialTrailingRecord",
        [](BookFixture& b) {
            b.write(ThreeRecords, { 0, 1, 2 }, {});
            auto data = b.bytes("ZORVA.MDF");
            // The three whole records stay as they were; only the 100 bytes after them belong to
            // no record.
            data.insert(data.end(), 100, 'x');
            b.writeBytes("ZORVA.MDF", data);
        },
        { BookFaultKind::PartialRecord }, { "Ana", "Bia", "Caio" } },
    { "PartialIndexEntry",
        [](BookFixture& b) {
            b.write(ThreeRecords, { 0, 1, 2 }, {});
            auto index = b.bytes("ZORVA.MDI");
            index.push_back(7);
            b.writeBytes("ZORVA.MDI", index);
        },
        { BookFaultKind::PartialRecord }, { "Ana", "Bia", "Caio" } },
    { "LeftoverScratchFile",
        [](BookFixture& b) {
            b.write(ThreeRecords, { 0, 1 }, { 2 });
            writeText(b, "TEMP.TMP", "half a rewrite");
        },
        { BookFaultKind::ScratchLeft }, { "Ana", "Bia" } },
    { "LeftoverLockOfADeadCopy",
        [](BookFixture& b) {
            b.write(ThreeRecords, { 0, 1 }, { 2 });
            writeText(b, "NOREC.REC", deadHoldersLock());
        },
        { BookFaultKind::LockLeft }, { "Ana", "Bia" }, 0 },
    { "EverythingAtOnce",
        [](BookFixture& b) {
            // Slots: Caio 0, Ana 1, Bia 2, Davi 3, Eva 4. The index reads Caio, Ana, 12 (outside),
            // Caio again, Bia, so it is out of order too. In the free list 1 is live, 40 is
            // outside and 3 stands twice; 4 is in neither list and so lost. What is left is 0, 1
            // and 2, sorted by name.
            b.write({ { "Caio", "3" }, { "Ana", "1" }, { "Bia", "2" }, { "Davi", "4" }, { "Eva", "5" } },
                { 0, 1, 12, 0, 2 }, { 1, 3, 40, 3 });
            writeText(b, "TEMP.TMP", "x");
        },
        { BookFaultKind::IndexOutOfOrder, BookFaultKind::IndexOutside, BookFaultKind::SlotTwiceInIndex,
            BookFaultKind::SlotLiveAndFree, BookFaultKind::FreeOutside, BookFaultKind::SlotTwiceFree,
            BookFaultKind::SlotLost, BookFaultKind::ScratchLeft },
        { "Ana", "Bia", "Caio" } },
};

// The parameterized tests register as "Cases/DamagedBookRepair", so the plain TESTs below with the
// same name form a suite of their own.
class DamagedBookRepair : public testing::TestWithParam<DamagedBook> { };

TEST_P(DamagedBookRepair, CheckFindsItAndRepairKeepsEveryLiveEntry)
{
    const DamagedBook& damaged = GetParam();
    BookFixture book;
    damaged.write(book);
    const std::string dir = book.dir().string();

    std::set<BookFaultKind> found;
    // Must run before the repair, while the faults are still there. Kinds go into a set because
    // one damage can report the same kind several times.
    for (const BookFault& fault : checkBookStructure(bookDir(book.dir())).faults) {
        found.insert(fault.kind);
    }
    // Only the kinds listed are required. Damage often brings side effects, and a further kind
    // found does not fail the case.
    for (BookFaultKind kind : damaged.faults) {
        EXPECT_TRUE(found.count(kind)) << "fault kind " << static_cast<int>(kind) << " not found";
    }
    const ToolRun check = runTool({ "check", dir });
    EXPECT_EQ(check.exitCode, 1) << check.output;

    const ToolRun repair = runTool({ "repair", dir, "--wait", "5" });
    EXPECT_EQ(repair.exitCode, 0) << repair.output;

    // The tests' own checker judges first, so that a fault which the tool overlooks both in its
    // repair and in its check still shows.
    const BookReport after = checkBook(book.dir(), true);
    EXPECT_TRUE(after.sound()) << after.describe();
    EXPECT_TRUE(after.leakedSlots.empty()) << after.describe();
    EXPECT_EQ(after.names, damaged.liveNames);
    EXPECT_TRUE(checkBookStructure(bookDir(book.dir())).sound());
    EXPECT_EQ(runTool({ "check", dir }).exitCode, 0);

    // The backup beside the files holds the book as it was.
    std::size_t backups = 0;
    for (const auto& entry : std::filesystem::directory_iterator(book.dir())) {
        // rfind with position 0 can match only at the beginning, so this tests for the prefix.
        if (entry.is_directory() && entry.path().filename().string().rfind("ZORVA-backup-", 0) == 0) {
            ++backups;
            EXPECT_TRUE(std::filesystem::exists(entry.path() / "ZORVA.MDF"));
        }
    }
    EXPECT_EQ(backups, damaged.backups);
}

INSTANTIATE_TEST_SUITE_P(Cases, DamagedBookRepair, testing::ValuesIn(Cases),
    [](const testing::TestParamInfo<DamagedBook>& info) { return std::string(info.param.name); });

// "Ana" and "ana" are one name to the collation, and a repair cannot know which to keep. It must
// exit with 1, say so and leave both in the index.
TEST(DamagedBookRepair, NamesEqualInTheCollationAreReportedNotDeleted)
{
    BookFixture book;
    book.write({ { "Ana", "1" }, { "ana", "2" }, { "Bia", "3" } }, { 0, 1, 2 });
    const ToolRun repair = runTool({ "repair", book.dir().string() });
    EXPECT_EQ(repair.exitCode, 1) << repair.output;
    EXPECT_NE(repair.output.find("não reparado"), std::string::npos) << repair.output;
    EXPECT_EQ(book.indexNames(), (std::vector<std::string> { "Ana", "ana", "Bia" }));
}

// With neither list left nothing tells live slots from free ones. Each slot with a record is taken
// as live, so Caio comes back although slot 2 had been free: better an entry too many than one
// lost.
TEST(DamagedBookRepair, BothSlotFilesMissingKeepsEverySlotLive)
{
    BookFixture book;
    book.write(ThreeRecords, { 0, 1 }, { 2 });
    std::filesystem::remove(book.file("ZORVA.MDI"));
    std::filesystem::remove(book.file("ZORVA.MEI"));
    EXPECT_EQ(runTool({ "repair", book.dir().string() }).exitCode, 0);
    EXPECT_EQ(book.indexNames(), (std::vector<std::string> { "Ana", "Bia", "Caio" }));
    EXPECT_TRUE(checkBook(book.dir(), true).sound());
}

// The names and phones are in the data file, so there is nothing to rebuild from. The index must
// stay byte for byte and no empty data file may appear, which would pass for an empty book.
TEST(DamagedBookRepair, MissingDataFileWithEntriesChangesNothing)
{
    BookFixture book;
    book.write(ThreeRecords, { 0, 1 }, { 2 });
    std::filesystem::remove(book.file("ZORVA.MDF"));
    const auto index = book.bytes("ZORVA.MDI");
    EXPECT_EQ(runTool({ "repair", book.dir().string() }).exitCode, 1);
    EXPECT_EQ(book.bytes("ZORVA.MDI"), index);
    EXPECT_FALSE(book.exists("ZORVA.MDF"));
}

TEST(DamagedBookRepair, GivesUpWaitingForALiveHoldersLock)
{
    BookFixture book;
    book.write(ThreeRecords, { 0, 1, 2 });
    // This test process is alive: its lock is never broken.
    LockHolder holder = LockHolder::self();
    {
        std::ofstream(book.file("NOREC.REC"), std::ios::binary) << holder.toText();
    }
    // The steady clock is not moved by changes of the system time. The limit of 30 seconds is wide
    // for a wait of 1, so a slow machine does not fail the test but an endless wait does.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(runTool({ "repair", book.dir().string(), "--wait", "1" }).exitCode, 1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    EXPECT_TRUE(book.exists("NOREC.REC")) << "the live holder's lock stays";
}

} // namespace
