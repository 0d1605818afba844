// A book on a small tmpfs that fills up in the middle of Adds and Deletes.
// The tmpfs is mounted in a user and mount namespace of the test's own
// (unshare -rm, no root needed); the drivers reach it from outside through
// /proc/PID/root of the process that keeps the namespace.
//
// For each amount of space left (0 to a few pages), a run of Adds and
// Deletes hits the full disk at a different step of a change. Every error
// box must say "Disk full", nothing acknowledged may be lost, the book must
// stay sound (no lock or scratch file left) and readable, and once space is
// freed the next Add must work.

#include "BookChecker.h"
#include "DriverProcess.h"
#include "SkipForWantOf.h"
#include "SmallDisk.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace {

constexpr long Page = 4096;

// Fills the file system of dir up to the last `leave` pages.
void fill(const std::filesystem::path& file, long leave)
{
    int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    std::vector<char> block(Page, 'x');
    long written = 0;
    for (;;) {
        ssize_t n = write(fd, block.data(), block.size());
        if (n <= 0) {
            break;
        }
        written += n;
    }
    ASSERT_EQ(errno, ENOSPC);
    ASSERT_EQ(ftruncate(fd, std::max(0L, written - leave * Page)), 0);
    close(fd);
}

class FullDisk : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!disk.wanting().empty()) {
            SKIP_FOR_WANT_OF(disk.wanting());
        }
        book = disk.path() / "book";
        std::filesystem::create_directories(book);
    }

    SmallDisk disk { "192k" };
    std::filesystem::path book;
};

} // namespace

TEST_F(FullDisk, ChangesThatFindTheDiskFullSayDiskFullAndLoseNothing)
{
    Ledger ledger;
    std::string seed;
    std::vector<std::string> seeded;
    for (int i = 0; i < 40; ++i) {
        seeded.push_back("s" + std::to_string(100 + i));
        seed += "add " + seeded.back() + "\t" + std::string(200, '5') + "\n";
    }
    ledger.apply(runScript(book, seed));
    const auto filler = book.parent_path() / "filler";
    std::size_t diskFull = 0, leaked = 0;
    std::size_t nextSeeded = 0;
    for (long leave = 0; leave <= 6; ++leave) {
        SCOPED_TRACE("pages left: " + std::to_string(leave));
        fill(filler, leave);
        std::string script;
        for (int j = 0; j < 12; ++j) {
            script += "add g" + std::to_string(leave) + "-" + std::to_string(j) + "\t" + std::string(200, '7') + "\n";
            if (j % 3 == 2 && nextSeeded < seeded.size()) {
                script += "delete " + seeded[nextSeeded++] + "\n";
            }
        }
        script += "list\n";
        auto lines = runScript(book, script);
        ledger.apply(lines);
        for (const std::string& line : linesStartingWith(lines, "error ")) {
            EXPECT_EQ(line, "error Disk full");
            ++diskFull;
        }
        BookReport report = checkBook(book, true);
        ASSERT_TRUE(report.sound()) << report.describe();
        for (const std::string& fault : ledger.reconcile(report.names)) {
            ADD_FAILURE() << fault;
        }
        // Still readable on the full disk: the listing shows the book.
        EXPECT_EQ(linesStartingWith(lines, "end list " + std::to_string(report.names.size())).size(), 1u)
            << "book has " << report.names.size() << " entries; driver said:\n"
            << linesStartingWith(lines, "end list").back();

        // Space again: the next Add works.
        std::filesystem::remove(filler);
        const std::string nome = "after-" + std::to_string(leave);
        auto after = runScript(book, "add " + nome + "\t1\n");
        EXPECT_EQ(linesStartingWith(after, "ack add " + nome).size(), 1u);
        ledger.apply(after);
        report = checkBook(book, true);
        ASSERT_TRUE(report.sound()) << report.describe();
        EXPECT_TRUE(ledger.reconcile(report.names).empty());
        leaked += report.leakedSlots.size();
    }
    EXPECT_GT(diskFull, 0u) << "the disk never filled up";
    std::cout << diskFull << " changes refused with Disk full, " << ledger.acknowledged()
              << " acknowledged, nothing lost; " << leaked
              << " slots left neither live nor free in all (see ASlotLostToTheFullDiskComesBackWithTheNextChange)\n";
}

// An Add that fails on the full disk after it took its slot gives the slot
// back (RecuperaAgenda) only if it can write the free-slot file: on the same
// full disk it cannot. The slot must come back with the next change once
// there is space again, or the data file grows by a lost record with every
// Add that failed.
TEST_F(FullDisk, ASlotLostToTheFullDiskComesBackWithTheNextChange)
{
    // Two entries (one page of data), no free slots (the free-slot file
    // takes no page): "a" sorts first, so its index goes through TEMP.TMP.
    runScript(book, "add b\t1\nadd c\t2\n");
    const auto filler = book.parent_path() / "filler";
    fill(filler, 1); // the lock file takes the last page
    auto lines = runScript(book, "add a\t0\n");
    ASSERT_EQ(linesStartingWith(lines, "error Disk full").size(), 1u);
    BookReport report = checkBook(book, true);
    ASSERT_TRUE(report.sound()) << report.describe();
    EXPECT_EQ(report.names, (std::vector<std::string> { "b", "c" }));

    std::filesystem::remove(filler);
    lines = runScript(book, "add d\t3\n");
    ASSERT_EQ(linesStartingWith(lines, "ack add d").size(), 1u);
    report = checkBook(book, true);
    ASSERT_TRUE(report.sound()) << report.describe();
    EXPECT_EQ(report.names, (std::vector<std::string> { "b", "c", "d" }));
    EXPECT_TRUE(report.leakedSlots.empty()) << report.describe();
}
