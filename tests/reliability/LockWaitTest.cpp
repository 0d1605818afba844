// Copies of the program around the writer lock, as real processes: a second
// copy's Add waits with its window disabled while another copy holds the
// lock and carries on when it is released; a copy killed while holding it
// does not block the next Add; a lock that cannot be proven dead (another
// host's, or one that says nothing) is broken only after the stale age has
// passed with the file unchanged, never before.

#include "Agenda.h"
#include "BookChecker.h"
#include "DriverProcess.h"
#include "FakeWindow.h"
#include "LiveHolder.h"
#include "TestFileSystem.h"
#include "WriterLock.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <thread>

namespace {

constexpr Millis Hang { 30000 };

class LockWait : public ::testing::Test {
protected:
    void SetUp() override { runScript(book.path(), "add Ana\t1\n"); }

    std::filesystem::path lockFile() const { return book.path() / WriterLock::FileName; }
    void writeLock(const std::string& content) const { std::ofstream(lockFile(), std::ios::binary) << content; }
    // A copy adding Bruno, started now; the caller reads its output.
    std::unique_ptr<Child> adder(const std::vector<std::string>& more = {})
    {
        std::vector<std::string> args { "--script", "-" };
        args.insert(args.end(), more.begin(), more.end());
        auto child = std::make_unique<Child>(driverArgs(book.path(), args), true);
        child->send("add Bruno\t2\n");
        child->closeInput();
        return child;
    }
    void expectDoneAndSound(Child& child)
    {
        EXPECT_TRUE(child.readToEnd(Hang)) << child.transcript();
        EXPECT_EQ(describeStatus(child.wait(Millis(10000))), "ok");
        EXPECT_EQ(linesStartingWith(child.lines(), "ack add Bruno").size(), 1u) << child.transcript();
        BookReport report = checkBook(book.path(), true);
        EXPECT_TRUE(report.sound()) << report.describe();
        EXPECT_EQ(report.names, (std::vector<std::string> { "Ana", "Bruno" }));
    }

    ScratchDir book { "lock" };
};

} // namespace

TEST_F(LockWait, AnAddWaitsWithTheWindowDisabledUntilTheHolderReleases)
{
    // The holder: another copy of this host, alive (this test process).
    writeLock(LockHolder::self().toText());
    auto second = adder();
    ASSERT_TRUE(second->waitFor("waiting", Hang)) << second->transcript();
    std::this_thread::sleep_for(Millis(500));
    second->poll();
    EXPECT_TRUE(second->running());
    EXPECT_TRUE(linesStartingWith(second->lines(), "ack").empty()) << second->transcript();
    EXPECT_TRUE(linesStartingWith(second->lines(), "enabled").empty()) << second->transcript();

    std::filesystem::remove(lockFile());
    expectDoneAndSound(*second);
    const auto& lines = second->lines();
    auto at = [&](const std::string& line) { return std::find(lines.begin(), lines.end(), line) - lines.begin(); };
    EXPECT_LT(at("waiting"), at("enabled"));
    EXPECT_LT(at("enabled"), at("ack add Bruno"));
}

TEST_F(LockWait, AnAddWaitsForAnotherDriverHoldingTheLock)
{
    Child holder(driverArgs(book.path(), { "--script", "-" }), true);
    holder.send("hold 1500\n");
    holder.closeInput();
    ASSERT_TRUE(holder.waitFor("held", Hang)) << holder.transcript();
    auto second = adder();
    ASSERT_TRUE(second->waitFor("waiting", Hang)) << second->transcript();
    ASSERT_TRUE(second->waitFor("ack add Bruno", Hang)) << second->transcript();
    // The holder said it was releasing before it let the lock go, so its
    // line is in its pipe by now.
    holder.poll();
    EXPECT_FALSE(linesStartingWith(holder.lines(), "releasing").empty()) << holder.transcript();
    EXPECT_TRUE(holder.readToEnd(Hang));
    expectDoneAndSound(*second);
}

TEST_F(LockWait, ACopyKilledHoldingTheLockDoesNotBlockTheNextAdd)
{
    Child holder(driverArgs(book.path(), { "--script", "-" }), true);
    holder.send("hold 600000\n");
    ASSERT_TRUE(holder.waitFor("held", Hang)) << holder.transcript();
    holder.kill(SIGKILL);
    ASSERT_TRUE(holder.wait(Hang));
    ASSERT_TRUE(std::filesystem::exists(lockFile()));
    // A stale age of ten minutes: only a lock proven dead lets it through
    // before the hang detector fires.
    auto second = adder({ "--stale-ms", "600000" });
    expectDoneAndSound(*second);
}

// Locks that cannot be proven dead: another host's, one that says nothing,
// one that cannot be read as a lock.
struct UnprovenLock {
    const char* what;
    std::string content;
};

class UnprovenLockWait : public LockWait, public ::testing::WithParamInterface<UnprovenLock> { };

TEST_P(UnprovenLockWait, IsBrokenOnlyAfterTheStaleAgeWithTheFileUnchanged)
{
    constexpr Millis Stale { 1000 };
    writeLock(GetParam().content);
    auto second = adder({ "--stale-ms", std::to_string(Stale.count()) });
    ASSERT_TRUE(second->waitFor("waiting", Hang)) << second->transcript();

    // The holder shows signs of life (its file's time changes) for three
    // stale ages: no break.
    auto lastTouch = SteadyClock::now();
    for (auto until = lastTouch + 3 * Stale; SteadyClock::now() < until;) {
        std::this_thread::sleep_for(Stale / 5);
        std::filesystem::last_write_time(lockFile(), std::filesystem::file_time_type::clock::now());
        lastTouch = SteadyClock::now();
    }
    second->poll();
    EXPECT_TRUE(linesStartingWith(second->lines(), "ack").empty()) << second->transcript();
    EXPECT_TRUE(std::filesystem::exists(lockFile()));

    // Then silence: broken once it has stayed unchanged for the stale age.
    ASSERT_TRUE(second->waitFor("ack add Bruno", Hang)) << second->transcript();
    EXPECT_GE(SteadyClock::now() - lastTouch, Stale);
    expectDoneAndSound(*second);
}

INSTANTIATE_TEST_SUITE_P(Locks, UnprovenLockWait,
    ::testing::Values(UnprovenLock { "OtherHost",
                          [] {
                              LockHolder other = LockHolder::self();
                              other.host = "elsewhere";
                              other.machineId = "0123456789abcdef";
                              return other.toText();
                          }() },
        UnprovenLock { "Empty", "" }, UnprovenLock { "Unreadable", "\x01\x02 not a lock\n" }),
    [](const auto& info) { return std::string(info.param.what); });

// On a network file system a lost O_EXCL race may come back as another
// error than EEXIST: sshfs reports the server's "file exists" as EPERM. The
// lock file is there: another copy holds it, and the Add must wait for it,
// not fail with "File access denied".
TEST_F(LockWait, ALostCreateRaceReportedAsAnotherErrorStillWaits)
{
    LiveHolder other;
    writeLock(other.lockText());
    TestFileSystem fs;
    int refused = 0;
    fs.failure = [&](const std::string& op, const std::string& file) {
        if (op == "open" && file == WriterLock::FileName && refused < 3 && std::filesystem::exists(lockFile())) {
            ++refused;
            return EPERM;
        }
        return 0;
    };
    ScopedFileSystem scoped(fs);
    FakeWindow window((book.path() / "agenda").string());
    LockTiming timing;
    timing.pollInterval = Millis(5);
    timing.askAfter = std::chrono::hours(1);
    TAgenda agenda(window, timing);
    agenda.FormCreate();
    int passes = 0;
    window.onMessages = [&](int) {
        if (++passes == 20) {
            std::filesystem::remove(lockFile()); // the holder releases
        }
    };
    window.type("Bruno", "2");
    agenda.buttonAdicionaClick();
    EXPECT_EQ(window.errors, std::vector<std::string> {});
    EXPECT_GE(passes, 20);
    BookReport report = checkBook(book.path(), true);
    EXPECT_TRUE(report.sound()) << report.describe();
    EXPECT_EQ(report.names, (std::vector<std::string> { "Ana", "Bruno" }));
}
