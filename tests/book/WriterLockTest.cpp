// The writer lock on its own, through a waiter that records what the lock
// tells it: who may be broken, who never, and what the waiting copy is told.

#include "WriterLock.h"
#include "BookFixture.h"
#include "FileSystem.h"
#include "LiveHolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <fstream>
#include <iterator>

using namespace std::chrono_literals;

namespace {

struct RecordingWaiter : LockWaiter {
    void waitingBegins() override { ++begins; }
    void waitingEnds() override { ++ends; }
    void letEventsRun() override { ++passes; }
    LockAnswer askWhetherToRelease(const LockHolderReport& holder) override
    {
        asked.push_back(holder);
        if (answers.empty()) {
            return LockAnswer::GiveUp;
        }
        LockAnswer answer = answers.front();
        answers.pop_front();
        return answer;
    }

    int begins = 0;
    int ends = 0;
    int passes = 0;
    std::vector<LockHolderReport> asked;
    std::deque<LockAnswer> answers; // then GiveUp
};

LockTiming quickTiming()
{
    LockTiming timing;
    timing.pollInterval = 1ms;
    timing.staleAge = 30ms;
    timing.askAfter = 60ms;
    return timing;
}

struct WriterLockFixture : ::testing::Test {
    std::string directory() const { return book.dir().string() + "/"; }
    void plant(const std::string& content) const { std::ofstream(book.file(WriterLock::FileName)) << content; }
    std::string lockContent() const
    {
        std::ifstream in(book.file(WriterLock::FileName));
        return { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
    }

    BookFixture book;
    RecordingWaiter waiter;
};

} // namespace

TEST_F(WriterLockFixture, ALiveHolderOfThisMachineIsNeverBrokenNorReleasedOnRequest)
{
    LiveHolder other;
    plant(other.lockText());
    // Past the stale age, and the user asks to release it: both are refused.
    waiter.answers = { LockAnswer::Release, LockAnswer::Wait };
    auto lock = WriterLock::acquire(directory(), waiter, quickTiming());
    EXPECT_EQ(lock, nullptr); // given up at the third question
    ASSERT_EQ(waiter.asked.size(), 3u);
    for (const LockHolderReport& report : waiter.asked) {
        EXPECT_TRUE(report.runningHere);
        EXPECT_TRUE(report.known);
        EXPECT_EQ(report.pid, other.pid());
    }
    EXPECT_EQ(lockContent(), other.lockText());
    EXPECT_EQ(waiter.begins, 1);
    EXPECT_EQ(waiter.ends, 1);
}

TEST_F(WriterLockFixture, ALockThisVeryProcessLeftBehindIsTakenAtOnce)
{
    // An earlier change of this process could not remove its lock file.
    plant(LockHolder::self().toText());
    auto lock = WriterLock::acquire(directory(), waiter, quickTiming());
    ASSERT_NE(lock, nullptr);
    EXPECT_TRUE(waiter.asked.empty());
    EXPECT_EQ(LockHolder::fromText(lockContent())->pid, getpid());
}

namespace {

// An SMB share on which a deleted lock stays "delete pending" while another
// client holds it open: the delete succeeds, but the file is still found at
// its name for the next few looks at it.
class DeletePendingLock : public FileSystem {
public:
    int unlink(const std::string& path) override
    {
        if (path.ends_with(WriterLock::FileName) && pending_.empty()) {
            pending_ = path;
            looksLeft_ = 20;
            return 0;
        }
        return FileSystem::unlink(path);
    }
    int lstat(const std::string& path, struct stat* info) override
    {
        if (path == pending_ && looksLeft_ > 0 && --looksLeft_ == 0) {
            FileSystem::unlink(path); // the other client closed it
        }
        return FileSystem::lstat(path, info);
    }
    int rename(const std::string& from, const std::string& to) override
    {
        if (from.ends_with(WriterLock::FileName)) {
            ++breaks;
        }
        return FileSystem::rename(from, to);
    }

    int breaks = 0;
    bool stillPending() const { return looksLeft_ > 0; }

private:
    std::string pending_;
    int looksLeft_ = 0;
};

} // namespace

TEST_F(WriterLockFixture, ALockThisProcessReleasedIsWaitedOutWhileItsDeleteIsPending)
{
    DeletePendingLock share;
    ScopedFileSystem scoped(share);
    WriterLock::acquire(directory(), waiter, quickTiming()).reset();
    ASSERT_TRUE(share.stillPending());
    // Taken for one this process left behind, it would be broken at once,
    // and on a share its rename could move another copy's new lock aside.
    auto lock = WriterLock::acquire(directory(), waiter, quickTiming());
    ASSERT_NE(lock, nullptr);
    EXPECT_EQ(share.breaks, 0);
    EXPECT_FALSE(share.stillPending());
    EXPECT_EQ(waiter.begins, 1);
    EXPECT_TRUE(waiter.asked.empty());
}

TEST_F(WriterLockFixture, WhatALockFileSaysIsBelievedOnlyWithinRealRanges)
{
    struct Case {
        const char* name;
        std::string pid;
        std::string since;
        bool believed;
    };
    const Case cases[] = {
        { "a real holder", "4242", "1700000000", true },
        { "a pid past 32 bits", "99999999999", "1700000000", false },
        { "a negative pid", "-5", "1700000000", false },
        { "a time past the year 9999", "4242", "99999999999999", false },
        { "a negative time", "4242", "-1126091476", false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = "Agenda writer lock\nhost=elsewhere\npid=" + c.pid + "\nsince=" + c.since + "\n";
        EXPECT_EQ(LockHolder::fromText(text).has_value(), c.believed);
    }
}

TEST_F(WriterLockFixture, AForgedHolderIsReportedAsUnknownSinceTheFilesTime)
{
    plant("Agenda writer lock\nhost=elsewhere\npid=99999999999\nsince=1700000000\n");
    auto lock = WriterLock::acquire(directory(), waiter, [] {
        LockTiming timing = quickTiming();
        timing.staleAge = std::chrono::hours(1);
        return timing;
    }());
    EXPECT_EQ(lock, nullptr);
    ASSERT_EQ(waiter.asked.size(), 1u);
    EXPECT_FALSE(waiter.asked[0].known);
    EXPECT_FALSE(waiter.asked[0].runningHere);
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    EXPECT_NEAR(waiter.asked[0].since, std::chrono::duration_cast<std::chrono::seconds>(now).count(), 60);
}
