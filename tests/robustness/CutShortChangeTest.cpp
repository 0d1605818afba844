// What a change cut short leaves, met by the next change: an index entry
// whose record was never written, a leftover TEMP.TMP beside a missing
// index, and a freed slot held out of both files when the index is lost.

#include "Agenda.h"
#include "BookBytes.h"
#include "BookCheck.h"
#include "BookChecker.h"
#include "BookFixture.h"
#include "FakeWindow.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using robustness::Entries;
using robustness::entriesOf;

std::string dirOf(const BookFixture& book)
{
    return book.dir().string() + "/";
}

void add(const BookFixture& book, const std::string& nome)
{
    EXPECT_EQ(robustness::addThroughWindow(book, nome, "tel " + nome), std::vector<std::string> {});
}

void remove(const BookFixture& book, const std::string& nome)
{
    EXPECT_EQ(robustness::deleteThroughWindow(book, nome), std::vector<std::string> {});
}

std::vector<std::string> soundNames(const BookFixture& book)
{
    const BookReport report = checkBook(book.dir(), true);
    EXPECT_TRUE(report.sound()) << report.describe();
    EXPECT_EQ(report.leakedSlots, std::vector<std::int32_t> {});
    return report.names;
}

// A copy of the first program writes the index before the record: killed
// between the two, it leaves the index naming the slot past the data file's
// end, which is where the next new slot goes.
TEST(CutShortChange, AnIndexEntryPastTheDataFileIsDroppedNotNamedTwice)
{
    BookFixture book;
    book.write({ { "Ana", "1" }, { "Bruno", "2" }, { "Carla", "3" } }, { 0, 1, 2, 3 });
    bool found = false;
    for (const BookFault& fault : checkBookStructure(dirOf(book)).faults) {
        found = found || (fault.kind == BookFaultKind::IndexOutside && fault.slot == 3);
    }
    EXPECT_TRUE(found) << "the check names the entry";
    add(book, "Zeca");
    EXPECT_EQ(soundNames(book), (std::vector<std::string> { "Ana", "Bruno", "Carla", "Zeca" }));
    EXPECT_EQ(book.index(), (std::vector<std::int32_t> { 0, 1, 2, 3 }));
}

// TEMP.TMP left by an Add cut short while it rewrote the free-slot file
// holds free slots; with the index missing as well, putting it in the
// index's place would bring the deleted Ana back and drop three entries.
TEST(CutShortChange, ALeftoverFreeSlotListIsNotTakenForTheMissingIndex)
{
    BookFixture book;
    book.write({ { "Ana", "1" }, { "Bruno", "2" }, { "Carla", "3" }, { "Daniel", "4" }, { "Fabio", "5" } }, { 1, 3, 4 },
        { 2, 0 });
    book.writeBytes("TEMP.TMP", BookFixture::intBytes({ 0 }));
    std::filesystem::remove(book.file("ZORVA.MDI"));
    add(book, "Zeca");
    EXPECT_EQ(soundNames(book), (std::vector<std::string> { "Bruno", "Daniel", "Fabio", "Zeca" }));
}

// The same TEMP.TMP, when it is the index a Delete cut short between its
// delete and its rename was putting in place: it goes in place, and the
// Delete holds.
TEST(CutShortChange, TheNewIndexInTempTmpGoesInPlace)
{
    BookFixture book;
    book.write({ { "Ana", "1" }, { "Bruno", "2" }, { "Carla", "3" } }, { 0, 1, 2 });
    book.writeBytes("TEMP.TMP", BookFixture::intBytes({ 0, 2 }));
    std::filesystem::remove(book.file("ZORVA.MDI"));
    add(book, "Zeca");
    EXPECT_EQ(soundNames(book), (std::vector<std::string> { "Ana", "Carla", "Zeca" }));
}

// A finished Delete, then an Add cut short after it took the freed slot out
// of the free-slot file; the index is then lost. The index made again from
// the data file must not take the freed slot's record for an entry.
TEST(CutShortChange, AnIndexMadeAgainDoesNotBringBackAFinishedDelete)
{
    BookFixture book;
    book.writeNames({ "Ana", "Bruno", "Carla" });
    remove(book, "Bruno");
    EXPECT_EQ(book.freeSlots(), std::vector<std::int32_t> { 1 });
    book.writeBytes("ZORVA.MEI", {}); // the slot taken, not yet named
    std::filesystem::remove(book.file("ZORVA.MDI"));
    add(book, "Zeca");
    EXPECT_EQ(soundNames(book), (std::vector<std::string> { "Ana", "Carla", "Zeca" }));
}

// After a copy of the first program was killed having named a reused slot
// in the index before writing its record, the index names the record its
// Delete cleared; the change that breaks that copy's lock drops the entry.
TEST(CutShortChange, AnEntryOfAClearedRecordGoesWhenTheLockOfItsCopyIsBroken)
{
    BookFixture book;
    book.writeNames({ "Ana", "Bruno", "Carla" });
    remove(book, "Bruno");
    book.writeBytes("ZORVA.MEI", {});
    book.writeBytes("ZORVA.MDI", BookFixture::intBytes({ 0, 2, 1 })); // Zeca was to go last, into slot 1
    book.writeBytes("NOREC.REC", {}); // the dead copy's lock says nothing
    LockTiming quick;
    quick.pollInterval = std::chrono::milliseconds(2);
    quick.staleAge = std::chrono::milliseconds(30);
    FakeWindow window(book.executable());
    TAgenda agenda(window, quick);
    agenda.FormCreate();
    window.type("Davi", "4");
    agenda.buttonAdicionaClick();
    EXPECT_EQ(window.errors, std::vector<std::string> {});
    EXPECT_EQ(soundNames(book), (std::vector<std::string> { "Ana", "Carla", "Davi" }));
}

} // namespace
