// Ctrl+C, SIGTERM and SIGHUP sent to a real zorva-book import while it holds
// the lock: it ends as the signal ends it, but only once its change is
// finished or not begun and the lock released. While it waits for another
// copy's lock, the signal ends it at once and leaves that lock alone.

#include "BookChecker.h"
#include "BookFixture.h"
#include "CliSupport.h"
#include "DriverProcess.h"
#include "LiveHolder.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <csignal>
#include <fstream>
#include <thread>

namespace fs = std::filesystem;

namespace {

constexpr int Contacts = 50000; // about half a second under the lock

const fs::path& bigFile()
{
    static ScratchDir dir("signals");
    static const fs::path file = [] {
        const fs::path path = dir.path() / "contatos.csv";
        std::ofstream out(path);
        out << "Nome,Telefone\n";
        for (int i = 0; i < Contacts; ++i) {
            out << "Pessoa" << i << "," << i << "\n";
        }
        return path;
    }();
    return file;
}

std::vector<std::string> importArgs(const BookFixture& book)
{
    return { ZORVA_BOOK_PATH, "import", book.dir().string(), bigFile().string() };
}

// Waits for the lock file to appear; false when the tool ended first.
bool lockAppears(const BookFixture& book, Child& tool)
{
    const auto until = SteadyClock::now() + Millis(20000);
    while (SteadyClock::now() < until) {
        if (book.exists("NOREC.REC")) {
            return true;
        }
        if (!tool.running()) {
            return false;
        }
        std::this_thread::sleep_for(Millis(1));
    }
    return false;
}

TEST(Signals, AnImportSignalledUnderTheLockFinishesOrNeverBeginsThenEndsByTheSignal)
{
    for (const int signal : { SIGINT, SIGTERM, SIGHUP }) {
        for (const Millis after : { Millis(0), Millis(150) }) {
            SCOPED_TRACE(std::string(strsignal(signal)) + ", " + std::to_string(after.count()) + " ms after the lock");
            BookFixture book;
            book.writeNames({ "Ana", "Bruno" });
            Child tool(importArgs(book));
            ASSERT_TRUE(lockAppears(book, tool)) << "no lock seen while the import ran";
            std::this_thread::sleep_for(after);
            tool.kill(signal);
            tool.readToEnd(Millis(30000));
            const auto status = tool.wait(Millis(30000));
            ASSERT_TRUE(status.has_value()) << "did not end";
            EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == signal) << describeStatus(status);
            EXPECT_FALSE(book.exists("NOREC.REC")) << "the lock was left behind";
            EXPECT_FALSE(book.exists("TEMP.TMP"));
            const BookReport report = checkBook(book.dir(), true);
            EXPECT_TRUE(report.sound()) << report.describe();
            const std::size_t entries = book.index().size();
            EXPECT_TRUE(entries == 2 || entries == 2 + Contacts) << entries << " entries: a change half made";
        }
    }
}

TEST(Signals, AnImportWaitingForAnotherCopysLockEndsAtOnceAndLeavesThatLock)
{
    for (const int signal : { SIGINT, SIGTERM, SIGHUP }) {
        SCOPED_TRACE(strsignal(signal));
        BookFixture book;
        book.writeNames({ "Ana", "Bruno" });
        LiveHolder other;
        std::ofstream(book.file("NOREC.REC")) << other.lockText();
        const auto before = snapshot(book.dir());
        Child tool(importArgs(book));
        std::this_thread::sleep_for(Millis(300));
        const auto sent = SteadyClock::now();
        tool.kill(signal);
        tool.readToEnd(Millis(10000));
        const auto status = tool.wait(Millis(10000));
        EXPECT_LT(SteadyClock::now() - sent, Millis(3000)) << "the wait went on";
        EXPECT_TRUE(status && WIFSIGNALED(*status) && WTERMSIG(*status) == signal) << describeStatus(status);
        EXPECT_EQ(snapshot(book.dir()), before) << "the book or the other copy's lock changed";
    }
}

} // namespace
