// A backup taken while another copy changes the book: each copy is sound.

#include "BookChecker.h"
#include "BookFixture.h"
#include "CliSupport.h"
#include "DriverProcess.h"

#include <gtest/gtest.h>

#include <fstream>

TEST(Backup, ConsistentWhileAWriterRuns)
{
    BookFixture book;
    book.writeNames({ "Pa", "Pb", "Pc", "Pd" });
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
