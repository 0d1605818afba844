// Our copies and a copy that follows the original rules (parts_peer), taking
// turns on one book: each reads back what the other wrote, the book stays
// sound, and the peer's own rules (a duplicate refused, a name not found, the
// lock waited for, the fallback that empties a book with a file missing)
// behave as those rules say.

#include "Agenda.h"
#include "BookBytes.h"
#include "BookChecker.h"
#include "BookFixture.h"
#include "FakeWindow.h"
#include "PeerProcess.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

using robustness::Entries;
using robustness::entriesOf;
using robustness::sorted;

std::string dirOf(const BookFixture& book)
{
    return book.dir().string() + "/";
}

int peerAdd(const BookFixture& book, const std::string& nome, const std::string& fone)
{
    return runPeer({ dirOf(book), "add", nome, fone }).exitCode;
}

int peerDelete(const BookFixture& book, const std::string& nome)
{
    return runPeer({ dirOf(book), "delete", nome }).exitCode;
}

void ourAdd(const BookFixture& book, const std::string& nome, const std::string& fone)
{
    EXPECT_EQ(robustness::addThroughWindow(book, nome, fone), std::vector<std::string> {});
}

void ourDelete(const BookFixture& book, const std::string& nome)
{
    EXPECT_EQ(robustness::deleteThroughWindow(book, nome), std::vector<std::string> {});
}

Entries soundEntries(const BookFixture& book)
{
    const BookReport report = checkBook(book.dir(), true);
    EXPECT_TRUE(report.sound()) << report.describe();
    EXPECT_EQ(report.leakedSlots, std::vector<std::int32_t> {});
    return entriesOf(report);
}

TEST(PartsPeer, AndOurCopiesReadAndChangeWhatTheOtherWrote)
{
    BookFixture book;
    ourAdd(book, "Bruno", "1"); // our first start makes the files
    EXPECT_EQ(peerAdd(book, "Ana", "2"), 0);
    EXPECT_EQ(peerAdd(book, "Zeca", "3"), 0); // appended
    EXPECT_EQ(peerAdd(book, "João", "4"), 0); // in the middle, accented
    ourAdd(book, "Joao", "5");
    EXPECT_EQ(soundEntries(book),
        sorted({ { "Ana", "2" }, { "Bruno", "1" }, { "Joao", "5" }, { "Jo\xE3o", "4" }, { "Zeca", "3" } }));

    EXPECT_EQ(peerDelete(book, "Bruno"), 0); // ours wrote it
    ourDelete(book, "Jo\xE3o"); // the peer wrote it
    EXPECT_EQ(peerAdd(book, "Carla", "6"), 0); // reuses Bruno's slot, the oldest free
    ourAdd(book, "Davi", "7"); // reuses João's
    EXPECT_EQ(book.freeSlots(), std::vector<std::int32_t> {});
    EXPECT_EQ(soundEntries(book),
        sorted({ { "Ana", "2" }, { "Carla", "6" }, { "Davi", "7" }, { "Joao", "5" }, { "Zeca", "3" } }));
    EXPECT_EQ(book.indexNames(), (std::vector<std::string> { "Ana", "Carla", "Davi", "Joao", "Zeca" }));
}

TEST(PartsPeer, RefusesWhatTheOriginalRefusedAndChangesNothing)
{
    BookFixture book;
    book.writeNames({ "Ana", "Bruno", "Jo\xE3o" });
    const auto index = book.bytes("ZORVA.MDI");
    const auto data = book.bytes("ZORVA.MDF");
    EXPECT_EQ(peerAdd(book, "ANA", "9"), 1); // equal in the collation
    EXPECT_EQ(peerAdd(book, "Joáo", "9"), 1); // another accent at the same place
    EXPECT_EQ(peerAdd(book, "Bruno   ", "9"), 1); // trailing blanks cut
    EXPECT_EQ(peerDelete(book, "Carla"), 1);
    EXPECT_EQ(book.bytes("ZORVA.MDI"), index);
    EXPECT_EQ(book.bytes("ZORVA.MDF"), data);
    EXPECT_FALSE(book.exists("NOREC.REC"));
    EXPECT_EQ(runPeer({ dirOf(book), "add", "   ", "9" }).exitCode, 2);
}

TEST(PartsPeer, WaitsForTheLockAndGivesUpAfterItsWait)
{
    BookFixture book;
    book.writeNames({ "Ana" });
    std::ofstream(book.file("NOREC.REC")).put('x');
    EXPECT_EQ(runPeer({ "--lock-wait", "0.05", dirOf(book), "add", "Bruno", "1" }).exitCode, 2);
    EXPECT_EQ(book.indexNames(), std::vector<std::string> { "Ana" });
    std::filesystem::remove(book.file("NOREC.REC"));
    EXPECT_EQ(peerAdd(book, "Bruno", "1"), 0);
    EXPECT_FALSE(book.exists("NOREC.REC"));
}

// What the original does with a file missing, and what the ledgers use.
TEST(PartsPeer, WithAFileMissingEmptiesTheBookOrExitsWhenToldTo)
{
    BookFixture book;
    book.writeNames({ "Ana", "Bruno" });
    std::filesystem::remove(book.file("ZORVA.MEI"));
    EXPECT_EQ(runPeer({ dirOf(book), "watch", "30" }).exitCode, 3);
    EXPECT_FALSE(book.exists("ZORVA.MEI")); // watching creates nothing
    EXPECT_EQ(runPeer({ "--missing-exits", dirOf(book), "add", "Carla", "1" }).exitCode, 3);
    EXPECT_EQ(book.size("ZORVA.MDF"), 2u * 512u);
    EXPECT_FALSE(book.exists("NOREC.REC"));
    EXPECT_EQ(peerAdd(book, "Carla", "1"), 0);
    EXPECT_EQ(book.indexNames(), std::vector<std::string> { "Carla" }) << "the original's fallback";

    book.writeNames({ "Ana" });
    EXPECT_EQ(runPeer({ dirOf(book), "watch", "30" }).exitCode, 0);
}

// Stopped after each step, the peer leaves its lock and the files as they
// were at that step, and says where it stopped.
TEST(PartsPeer, StopsRightAfterTheNamedStep)
{
    const auto addSteps = peerSteps("add");
    const auto deleteSteps = peerSteps("delete");
    ASSERT_FALSE(addSteps.empty());
    ASSERT_FALSE(deleteSteps.empty());
    EXPECT_EQ(runPeer({ "--stop-after", "no-such-step", "/tmp", "add", "A", "1" }).exitCode, 2);

    BookFixture book;
    book.writeNames({ "Bruno", "Daniel" });
    PeerRun run = runPeer({ "--stop-after", "insert-2.2.4-delete", dirOf(book), "add", "Ana", "1" });
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_TRUE(run.stopped()) << run.errors;
    EXPECT_TRUE(book.exists("NOREC.REC"));
    EXPECT_FALSE(book.exists("ZORVA.MDI"));
    EXPECT_EQ(robustness::entriesOf(book.file("TEMP.TMP")), (std::vector<std::int32_t> { 2, 0, 1 }));
}

} // namespace
