// A driver that adds and deletes at random is killed with SIGKILL at random
// moments, hundreds of times in a row on one book. After every kill the book
// must be sound and hold every acknowledged entry (and no acknowledged
// deletion); the change in flight at the kill may have happened or not.
// A kill that leaves the lock, the scratch file or lost slots behind is
// followed by a complete Add, after which all of them must be gone.

#include "BookChecker.h"
#include "DriverProcess.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <fstream>
#include <random>
#include <thread>

namespace {

constexpr int Kills = 300;

std::string tail(const Child& child, std::size_t count = 12)
{
    const auto& lines = child.lines();
    std::string text;
    for (std::size_t i = lines.size() > count ? lines.size() - count : 0; i < lines.size(); ++i) {
        text += "  " + lines[i] + "\n";
    }
    return text;
}

std::string lockContent(const std::filesystem::path& dir)
{
    std::ifstream in(dir / "NOREC.REC");
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

} // namespace

TEST(Crash, KilledAtRandomTheBookStaysSoundAndKeepsEveryAcknowledgedEntry)
{
    ScratchDir book("crash");
    runScript(book.path(), ""); // the book, made empty
    Ledger ledger;
    std::mt19937 random(20240611);

    int lockLeft = 0, scratchLeft = 0, slotsLeaked = 0, silentLock = 0, recoveries = 0;
    for (int kill = 0; kill < Kills; ++kill) {
        Child driver(driverArgs(book.path(),
            { "--random", std::to_string(1000 + kill), "--ops", "1000000", "--prefix", "k-", "--stale-ms", "2000" }));
        // Mostly in the middle of the work; one in eight at any moment of the
        // start-up.
        if (random() % 8 != 0) {
            ASSERT_TRUE(driver.waitFor("ready", Millis(30000))) << "no start-up:\n" << driver.transcript();
        }
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 30000));
        driver.kill(SIGKILL);
        auto status = driver.wait(Millis(10000));
        ASSERT_TRUE(driver.readToEnd(Millis(10000)));
        ASSERT_TRUE(status && WIFSIGNALED(*status)) << describeStatus(status) << "\n" << tail(driver);
        ledger.apply(driver.lines());

        BookReport report = checkBook(book.path());
        ASSERT_TRUE(report.sound()) << "after kill " << kill << ":\n" << report.describe() << "\n" << tail(driver);
        auto faults = ledger.reconcile(report.names);
        ASSERT_TRUE(faults.empty()) << "after kill " << kill << ": " << faults.front() << "\n" << tail(driver);

        lockLeft += report.lockLeft ? 1 : 0;
        scratchLeft += report.scratchLeft ? 1 : 0;
        slotsLeaked += static_cast<int>(report.leakedSlots.size());
        if (!report.lockLeft && !report.scratchLeft && report.leakedSlots.empty()) {
            continue;
        }
        // The next change proceeds and cleans up. A lock of this host whose
        // holder is dead is broken at once: with the default stale age of
        // ten minutes, waiting for it to age would hang the test. Only a
        // lock killed before it said who holds it must age first.
        ++recoveries;
        std::vector<std::string> timing;
        if (report.lockLeft && lockContent(book.path()).empty()) {
            ++silentLock;
            timing = { "--stale-ms", "300" };
        }
        const std::string nome = "r-" + std::to_string(kill);
        auto lines = runScript(book.path(), "add " + nome + "\t0\n", timing, Millis(30000));
        ASSERT_EQ(linesStartingWith(lines, "ack add " + nome).size(), 1u) << "after kill " << kill;
        ledger.apply(lines);
        BookReport after = checkBook(book.path(), true);
        ASSERT_TRUE(after.sound()) << "after the Add following kill " << kill << ":\n" << after.describe();
        EXPECT_TRUE(after.leakedSlots.empty()) << "after the Add following kill " << kill << ":\n" << after.describe();
        faults = ledger.reconcile(after.names);
        ASSERT_TRUE(faults.empty()) << faults.front();
    }
    BookReport last = checkBook(book.path());
    std::cout << Kills << " kills; " << ledger.acknowledged() << " acknowledged changes; " << last.names.size()
              << " entries at the end; lock left by " << lockLeft << " kills (" << silentLock
              << " before it named its holder), scratch file by " << scratchLeft << ", " << slotsLeaked
              << " slots lost and recovered in " << recoveries << " recovering Adds; nothing lost\n";
    RecordProperty("kills", Kills);
    RecordProperty("acknowledged", static_cast<int>(ledger.acknowledged()));
}
