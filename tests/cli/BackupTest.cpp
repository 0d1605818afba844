// A backup taken while another copy changes the book: each copy is sound.
// A backup that fails, at any call or on a full disk, leaves nothing that
// looks like a backup.

#include "BookBackup.h"
#include "BookChecker.h"
#include "BookCopies.h"
#include "BookFixture.h"
#include "CliSupport.h"
#include "DriverProcess.h"
#include "EInOutError.h"
#include "SkipForWantOf.h"
#include "SmallDisk.h"
#include "TestFileSystem.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>

// The writer runs as its own process on the same book, so each of the eight backups may meet it in
// the middle of a change. The checks are soft (EXPECT) for a copy that is not sound, so later
// copies are still examined, but a backup that fails ends the test.
TEST(Backup, ConsistentWhileAWriterRuns)
{
    BookFixture book;
    book.writeNames({ "Pa", "Pb", "Pc", "Pd" });
    // The path after --until does not exist yet. The test creates it once the last copy is taken,
    // before it waits for the writer to end.
    Child writer({ AGENDA_DRIVER_PATH, book.dir().string(), "--random", "7", "--ops", "100000", "--prefix", "P",
        "--until", (book.dir() / "stop").string() });
    ASSERT_TRUE(writer.waitFor("ready", Millis(30000))) << writer.transcript();
    ScratchDir copies("backup-copies");
    std::size_t changesSeen = 0;
    for (int i = 0; i < 8; ++i) {
        const auto dest = copies.path() / ("copy" + std::to_string(i));
        const ToolRun run = runTool({ "backup", book.dir().string(), dest.string(), "--wait", "30" });
        ASSERT_EQ(run.exitCode, 0) << run.output;
        const BookReport report = checkBook(dest, true);
        EXPECT_TRUE(report.sound()) << "copy " << i << ":\n" << report.describe();
        EXPECT_TRUE(report.leakedSlots.empty()) << "copy " << i << ":\n" << report.describe();
        // Polling comes before counting, so the count covers output that arrived during this copy.
        // It is taken before the stop file exists, so changes made after the copies cannot satisfy
        // the check at the end.
        writer.poll();
        changesSeen = linesStartingWith(writer.lines(), "ack ").size();
    }
    {
        std::ofstream(book.dir() / "stop");
    }
    EXPECT_TRUE(writer.readToEnd(Millis(60000)));
    writer.wait(Millis(10000));
    EXPECT_GT(changesSeen, 0u) << "the writer changed nothing while the copies were taken";
    EXPECT_TRUE(checkBook(book.dir(), true).sound());
}

namespace {

std::vector<std::string> namesIn(const std::filesystem::path& dir)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        names.push_back(entry.path().filename().string());
    }
    // A directory iterator gives entries in no fixed order, so they are sorted to compare with a
    // literal list.
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

// A first run without failures counts the file system calls a copy makes. The copy is then
// repeated once for each of them, with that one call failing.
TEST(Backup, FailingAtAnyCallLeavesNoCopy)
{
    BookFixture book;
    book.write({ { "Ana", "1" }, { "Bia", "2" }, { "Caio", "3" } }, { 0, 2 }, { 1 });
    ScratchDir copies("backup-failing");
    const auto dest = copies.path() / "copia";
    std::size_t calls = 0;
    {
        TestFileSystem counting;
        ScopedFileSystem scoped(counting);
        copyBookFiles(bookDir(book.dir()), dest.string());
        calls = counting.calls.size();
    }
    // Each run must start without a destination, as the counted one did, or the listing after a
    // failed run would not be empty.
    std::filesystem::remove_all(dest);
    std::size_t failed = 0;
    for (std::size_t n = 1; n <= calls; ++n) {
        TestFileSystem failing;
        std::size_t call = 0;
        // Only call n fails: with n = 3, calls 1 and 2 pass, the third gets ENOSPC, and the calls
        // made after it, such as those that clean up, pass again.
        failing.failure = [&](const std::string&, const std::string&) { return ++call == n ? ENOSPC : 0; };
        ScopedFileSystem scoped(failing);
        try {
            copyBookFiles(bookDir(book.dir()), dest.string());
        } catch (const EInOutError& error) {
            ++failed;
            EXPECT_EQ(error.code(), ENOSPC) << "call " << n;
            // The parent directory is listed, not the destination, so a partial copy under another
            // name would be found too.
            EXPECT_EQ(namesIn(copies.path()), std::vector<std::string> {})
                << "failed at call " << n << " (" << failing.calls[n - 1] << ")";
            continue;
        }
        // A call whose failure does not count (closing the file read).
        EXPECT_EQ(snapshot(dest), snapshot(book.dir())) << "call " << n << " (" << failing.calls[n - 1] << ")";
        std::filesystem::remove_all(dest);
    }
    // Without this, a run that counted no calls, or a copy that ignored its failures, could pass
    // with the catch block never reached.
    EXPECT_GT(failed, 10u);
}

// A destination on a tmpfs of 64 KiB.
class BackupOnASmallDisk : public testing::Test {
protected:
    void SetUp() override
    {
        // GoogleTest does not run the test body after a skip in SetUp, so the body can rely on the
        // disk being there.
        if (!disk_.wanting().empty()) {
            SKIP_FOR_WANT_OF(disk_.wanting());
        }
    }

    SmallDisk disk_ { "64k" };
};

TEST_F(BackupOnASmallDisk, ABookTooLargeLeavesNothingAndOneThatFitsIsCopied)
{
    BookFixture large;
    std::vector<std::string> names;
    // At 512 bytes a record, 200 records take 102400 bytes, more than the 65536 of the disk.
    // Counting from 1000 keeps the names distinct and equally long.
    for (int i = 0; i < 200; ++i) { // 100 KiB of records
        names.push_back("Nome " + std::to_string(1000 + i));
    }
    large.writeNames(names);
    const std::string dest = (disk_.path() / "copia").string();
    const ToolTranscript full = runToolFully({ "backup", large.dir().string(), dest });
    EXPECT_EQ(full.exitCode, 1);
    EXPECT_EQ(full.output, "");
    EXPECT_EQ(full.errors, "zorva-book: " + dest + ": não foi possível copiar: Disk full; nenhuma cópia foi deixada\n");
    EXPECT_EQ(namesIn(disk_.path()), std::vector<std::string> {});

    BookFixture small;
    small.writeNames({ "Ana", "Bia" });
    // The same destination is used again, so this also shows that the failed backup left neither
    // its name nor its space taken.
    const ToolTranscript fits = runToolFully({ "backup", small.dir().string(), dest });
    EXPECT_EQ(fits.exitCode, 0) << fits.errors;
    EXPECT_EQ(fits.output, "agenda copiada para " + dest + "/ (1032 bytes)\n");
    EXPECT_EQ(namesIn(disk_.path()), std::vector<std::string> { "copia" });
    EXPECT_EQ(checkBook(dest, true).names, (std::vector<std::string> { "Ana", "Bia" }));
}
