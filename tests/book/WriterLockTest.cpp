// The writer lock on its own, through a waiter that records what the lock
// tells it: who may be broken, who never, and what the waiting copy is told.

#include "WriterLock.h"
#include "BookFileError.h"
#include "BookFixture.h"
#include "FileSystem.h"
#include "LiveHolder.h"
#include "LocalProcess.h"
#include "SkipForWantOf.h"
#include "TestFileSystem.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <deque>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

struct RecordingWaiter : LockWaiter {
    void waitingBegins() override { ++begins; }
    void waitingEnds() override { ++ends; }
    void letEventsRun() override
    {
        if (onPass) {
            onPass(passes);
        }
        ++passes;
    }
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
    std::function<void(int pass)> onPass;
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

namespace {

// An SMB client that goes on showing a lock the server no longer has (it
// trusts a lease the server took back): looked at and read by name, the
// lock another machine released is still there, the exclusive create finds
// it, but the server has nothing to rename; until the name is looked up on
// the server.
class ReleasedLockStillShown : public FileSystem {
public:
    explicit ReleasedLockStillShown(std::string shown)
        : shown_(std::move(shown))
    {
    }

    int open(const std::string& path, int flags, mode_t mode) override
    {
        if (stillShown(path)) {
            if ((flags & O_CREAT) != 0) {
                errno = EEXIST;
                return -1;
            }
            return FileSystem::open(shown_, flags, mode);
        }
        return FileSystem::open(path, flags, mode);
    }
    int lstat(const std::string& path, struct stat* info) override
    {
        return FileSystem::lstat(stillShown(path) ? shown_ : path, info);
    }
    int rename(const std::string& from, const std::string& to) override
    {
        if (stillShown(from)) {
            errno = ENOENT;
            return -1;
        }
        return FileSystem::rename(from, to);
    }
    int lookUpAfresh(const std::string& path) override
    {
        if (path.ends_with("/" + std::string(WriterLock::FileName))) {
            forgotten_ = true;
        }
        return FileSystem::lookUpAfresh(path);
    }

private:
    bool stillShown(const std::string& path) const
    {
        return !forgotten_ && path.ends_with("/" + std::string(WriterLock::FileName));
    }

    std::string shown_;
    bool forgotten_ = false;
};

} // namespace

TEST_F(WriterLockFixture, ALockTheClientStillShowsButTheServerNoLongerHasIsLookedUpAfresh)
{
    // Another machine's lock, judged stale, is broken, and the server has
    // nothing to rename; one of a copy running here is never broken, and
    // stands unchanged for the stale age. Without a look on the server this
    // copy would wait for it for good (asked, it gives up here).
    LiveHolder runningHere;
    const std::string elsewhere = "Agenda writer lock\nhost=elsewhere\npid=4242\nsince=1700000000\n";
    for (const std::string& released : { elsewhere, runningHere.lockText() }) {
        SCOPED_TRACE(released);
        const std::filesystem::path shown = book.dir() / "released-lock";
        std::ofstream(shown) << released;
        ReleasedLockStillShown share(shown.string());
        ScopedFileSystem scoped(share);
        RecordingWaiter waiting;
        auto lock = WriterLock::acquire(directory(), waiting, quickTiming());
        ASSERT_NE(lock, nullptr);
        EXPECT_TRUE(waiting.asked.empty());
        EXPECT_EQ(LockHolder::fromText(lockContent())->pid, getpid());
    }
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

namespace {

std::int64_t mtimeOf(const std::filesystem::path& file)
{
    struct stat info { };
    EXPECT_EQ(::lstat(file.c_str(), &info), 0);
    return static_cast<std::int64_t>(info.st_mtim.tv_sec);
}

void makeOld(const std::filesystem::path& file)
{
    const struct timespec old[2] = { { 1000000000, 0 }, { 1000000000, 0 } };
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), old, AT_SYMLINK_NOFOLLOW), 0);
}

} // namespace

// On SMB a machine switched off leaves every handle it had open on the
// server: a lock it held open could be neither deleted once broken nor read
// without waiting for the dead machine. The holder keeps none.
TEST_F(WriterLockFixture, TheHolderKeepsNoDescriptorOfTheLockAndRefreshesOnlyItsOwnByName)
{
    TestFileSystem fs;
    ScopedFileSystem installed(fs);
    LockTiming timing = quickTiming();
    timing.refreshInterval = 0ms;
    auto lock = WriterLock::acquire(directory(), waiter, timing);
    ASSERT_NE(lock, nullptr);
    const std::string lockFile = WriterLock::FileName;
    EXPECT_EQ(std::count(fs.calls.begin(), fs.calls.end(), "open " + lockFile),
        std::count(fs.calls.begin(), fs.calls.end(), "close " + lockFile));
    ASSERT_FALSE(fs.calls.empty());
    EXPECT_EQ(fs.calls.back(), "close " + lockFile); // closed at once, before the change

    // A refresh of its own lock is a new time, set by the file's name.
    const std::filesystem::path path = book.file(WriterLock::FileName);
    makeOld(path);
    fs.calls.clear();
    lock->refresh();
    EXPECT_GT(mtimeOf(path), 1000000000);
    EXPECT_EQ(fs.calls, (std::vector<std::string> { "utimens " + lockFile })); // nothing opened

    // Another copy broke it and took the lock: its file is not touched, nor
    // removed by the release. (The file moved aside keeps its inode, which
    // the new lock cannot take; the release tells a reused inode by what the
    // lock says.)
    ASSERT_EQ(std::rename(path.c_str(), (path.string() + ".aside").c_str()), 0);
    plant("Agenda writer lock\nhost=elsewhere\npid=4242\nsince=1700000000\n");
    makeOld(path);
    lock->refresh();
    EXPECT_EQ(mtimeOf(path), 1000000000);
    lock.reset();
    EXPECT_TRUE(std::filesystem::exists(path));
}

namespace {

// Records the status calls too.
class StatusRecordingFileSystem : public TestFileSystem {
public:
    int lstat(const std::string& path, struct stat* info) override
    {
        calls.push_back("lstat " + path.substr(path.find_last_of('/') + 1));
        return TestFileSystem::lstat(path, info);
    }
    int fstat(int fd, struct stat* info) override
    {
        calls.push_back("fstat");
        return TestFileSystem::fstat(fd, info);
    }
};

} // namespace

TEST_F(WriterLockFixture, TheReleaseReadsWhatTheLockSaysByNameAndDeletesOnlyItsOwn)
{
    const std::string lockFile = WriterLock::FileName;
    const std::string otherLock = "Agenda writer lock\nhost=elsewhere\npid=4242\nsince=1700000000\n";
    struct Case {
        const char* name;
        bool replacedInPlace; // another copy's lock on the inode of ours
        std::vector<std::string> calls;
        bool removed;
    };
    const Case cases[] = {
        { "its own lock: read and deleted, no status asked", false,
            { "open " + lockFile, "pread " + lockFile, "releaseNoLock " + lockFile, "close " + lockFile,
                "unlink " + lockFile },
            true },
        { "another copy's lock on the same inode: read and kept", true,
            { "open " + lockFile, "pread " + lockFile, "releaseNoLock " + lockFile, "close " + lockFile }, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StatusRecordingFileSystem fs;
        ScopedFileSystem installed(fs);
        auto lock = WriterLock::acquire(directory(), waiter, quickTiming());
        ASSERT_NE(lock, nullptr);
        const std::filesystem::path path = book.file(WriterLock::FileName);
        if (c.replacedInPlace) {
            std::ofstream(path, std::ios::trunc) << otherLock;
        }
        fs.calls.clear();
        lock.reset();
        EXPECT_EQ(fs.calls, c.calls);
        EXPECT_EQ(std::filesystem::exists(path), !c.removed);
        std::filesystem::remove(path);
    }
}

TEST_F(WriterLockFixture, AHolderThatStoodStillGoesOnOnlyWhileTheLockIsStillItsOwn)
{
    // Another copy may break a lock once it has seen it unchanged for the
    // stale age: a holder that stood still for half of it asks again.
    LockTiming timing = quickTiming();
    timing.staleAge = 400ms;
    const std::string otherLock = "Agenda writer lock\nhost=elsewhere\npid=77\nsince=1700000000\n";
    enum class Meanwhile { Nothing, TakenByAnother, Released };
    struct Case {
        const char* name;
        bool standsStill;
        Meanwhile meanwhile;
        bool stillHeld;
    };
    const Case cases[] = {
        { "a short change asks nothing", false, Meanwhile::Nothing, true },
        { "still its own after standing still", true, Meanwhile::Nothing, true },
        { "broken and taken by another copy", true, Meanwhile::TakenByAnother, false },
        { "broken and released", true, Meanwhile::Released, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestFileSystem files;
        {
            // A short change is one well inside half the stale age, however
            // slow the disk: an hour.
            LockTiming thisTiming = timing;
            if (!c.standsStill) {
                thisTiming.staleAge = std::chrono::hours(1);
            }
            auto lock = WriterLock::acquire(directory(), waiter, thisTiming);
            ASSERT_NE(lock, nullptr);
            const std::string own = lockContent();
            const auto timeBefore = std::filesystem::last_write_time(book.file(WriterLock::FileName));
            if (c.meanwhile == Meanwhile::TakenByAnother) {
                std::filesystem::rename(book.file(WriterLock::FileName), book.file("NOREC.REC.broken"));
                plant(otherLock);
            } else if (c.meanwhile == Meanwhile::Released) {
                std::filesystem::remove(book.file(WriterLock::FileName));
            }
            if (c.standsStill) {
                std::this_thread::sleep_for(timing.staleAge / 2);
            }
            ScopedFileSystem installed(files);
            if (c.stillHeld) {
                EXPECT_NO_THROW(lock->confirmHeld());
            } else {
                try {
                    lock->confirmHeld();
                    ADD_FAILURE() << "the change went on under a lock another copy took";
                } catch (const EBookFileError& error) {
                    EXPECT_EQ(error.reason(), EBookFileError::Reason::LockTakenOver);
                }
                EXPECT_THROW(lock->confirmHeld(), EBookFileError) << "a lock once lost stays lost";
            }
            if (!c.standsStill) {
                EXPECT_TRUE(files.calls.empty()) << files.calls.front();
            } else if (c.stillHeld) {
                EXPECT_EQ(lockContent(), own);
                EXPECT_GT(std::filesystem::last_write_time(book.file(WriterLock::FileName)), timeBefore)
                    << "a lock found still held is refreshed";
            }
        }
        // Released: the other copy's lock stays.
        EXPECT_EQ(book.exists(WriterLock::FileName), c.meanwhile == Meanwhile::TakenByAnother);
        if (c.meanwhile == Meanwhile::TakenByAnother) {
            EXPECT_EQ(lockContent(), otherLock);
        }
        std::filesystem::remove(book.file(WriterLock::FileName));
        std::filesystem::remove(book.file("NOREC.REC.broken"));
    }
}

namespace {

// The text of holder's lock with its token padded, so that every text made
// here has the same size.
std::string paddedLockText(const std::string& text)
{
    LockHolder holder = *LockHolder::fromText(text);
    holder.nonce.clear();
    holder.nonce.assign(300 - holder.toText().size(), 'n');
    return holder.toText();
}

// Runs a step of the test when the copy that waits reads what the kernel
// says of a process (before the read).
class JudgementFileSystem : public TestFileSystem {
public:
    ssize_t readProcessFile(const std::string& path, void* buffer, size_t count, uid_t* owner) override
    {
        if (onProcessRead) {
            onProcessRead(path);
        }
        return FileSystem::readProcessFile(path, buffer, count, owner);
    }

    std::function<void(const std::string& path)> onProcessRead;
};

} // namespace

// A copy that waits judges a lock on what it read before; its holder may
// have released it meanwhile and a new holder taken its place, even on the
// same inode, with the same time and size (a waiting copy reads the lock
// again only when those change). That new lock is live and stays.
TEST_F(WriterLockFixture, ALockIsBrokenOnlyIfStillTheOneJudgedWhenReadAgain)
{
    enum class When { BetweenTwoLooks, WhileItsHolderIsJudged };
    struct Case {
        const char* name;
        When when;
    };
    const Case cases[] = {
        { "replaced between two looks by a lock of the same inode, time and size", When::BetweenTwoLooks },
        { "released and taken again while its holder is judged", When::WhileItsHolderIsJudged },
    };
    const std::filesystem::path path = book.file(WriterLock::FileName);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<LiveHolder> previous;
        previous.emplace();
        const pid_t previousPid = previous->pid();
        LiveHolder next;
        const std::string nextLock = paddedLockText(next.lockText());
        plant(paddedLockText(previous->lockText()));
        struct stat planted { };
        ASSERT_EQ(::lstat(path.c_str(), &planted), 0);
        bool replaced = false;
        const auto replace = [&] {
            if (replaced) {
                return;
            }
            replaced = true;
            previous.reset(); // it released its lock and ended
            // The next holder's lock, which the file system gives the old
            // one's inode; made within the same tick of the file system's
            // clock.
            std::ofstream(path, std::ios::trunc) << nextLock;
            const struct timespec times[2] = { planted.st_atim, planted.st_mtim };
            ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
        };
        RecordingWaiter waiting;
        JudgementFileSystem fs;
        if (c.when == When::BetweenTwoLooks) {
            waiting.onPass = [&](int pass) {
                if (pass == 2) {
                    replace();
                }
            };
        } else {
            fs.onProcessRead = [&](const std::string& proc) {
                if (proc == "/proc/" + std::to_string(previousPid) + "/stat") {
                    replace();
                }
            };
        }
        // A third copy that finds the name free while a live lock is moved
        // aside by mistake takes the lock: then two copies change the book.
        fs.failure = [&](const std::string& op, const std::string&) {
            if (op == "link" && !std::filesystem::exists(path)) {
                std::ofstream(path) << "a third copy's lock";
            }
            return 0;
        };
        {
            ScopedFileSystem installed(fs);
            EXPECT_EQ(WriterLock::acquire(directory(), waiting, quickTiming()), nullptr); // given up when asked
        }
        EXPECT_TRUE(replaced);
        EXPECT_EQ(std::count(fs.calls.begin(), fs.calls.end(), "rename " + std::string(WriterLock::FileName)), 0)
            << "a live lock was moved aside";
        EXPECT_EQ(lockContent(), nextLock);
        ASSERT_FALSE(waiting.asked.empty());
        EXPECT_TRUE(waiting.asked.back().runningHere);
        EXPECT_EQ(waiting.asked.back().pid, next.pid());
        std::filesystem::remove(path);
    }
}

namespace {

// A share's client that answers a look by name from the attributes it
// cached (as the kernel's SMB client does for a second, or for as long as it
// believes it holds a lease), keeps them for the new name when it renames
// the file, and asks the server again only when told to look up afresh.
class CachingClient : public TestFileSystem {
public:
    int lstat(const std::string& path, struct stat* info) override
    {
        if (const auto cached = cache_.find(path); cached != cache_.end()) {
            *info = cached->second;
            return 0;
        }
        const int result = TestFileSystem::lstat(path, info);
        if (result == 0) {
            cache_[path] = *info;
        }
        return result;
    }
    int lookUpAfresh(const std::string& path) override
    {
        cache_.erase(path);
        return TestFileSystem::lookUpAfresh(path);
    }
    int rename(const std::string& from, const std::string& to) override
    {
        const int result = TestFileSystem::rename(from, to);
        if (result == 0) {
            const auto cached = cache_.find(from);
            if (cached != cache_.end()) {
                cache_[to] = cached->second;
                cache_.erase(cached);
            }
        }
        return result;
    }

private:
    std::map<std::string, struct stat> cache_;
};

} // namespace

// A lock judged stale from what the client cached, released and taken again
// by another machine since, is looked at afresh before the break, and what
// the rename moved aside is asked of the server: else the live lock of the
// other machine would be moved aside, taken for the stale one and deleted,
// and two copies would change the book (seen with Samba's leases on). The
// locks are those of copies of the original design, which write nothing in
// them.
TEST_F(WriterLockFixture, ALockTakenAgainSinceWhatTheClientCachedIsNeverBroken)
{
    const std::filesystem::path path = book.file(WriterLock::FileName);
    plant("");
    ino_t taken = 0;
    RecordingWaiter waiting;
    waiting.onPass = [&](int pass) {
        if (pass == 2) {
            // Released by its holder, and taken by another machine's copy.
            std::filesystem::remove(path);
            std::ofstream(path) << "";
            struct stat made { };
            ASSERT_EQ(::lstat(path.c_str(), &made), 0);
            taken = made.st_ino;
        } else if (pass > 2) {
            // Which keeps it fresh while its change runs.
            std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now());
        }
    };
    CachingClient client;
    {
        ScopedFileSystem installed(client);
        EXPECT_EQ(WriterLock::acquire(directory(), waiting, quickTiming()), nullptr); // given up when asked
    }
    struct stat live { };
    ASSERT_EQ(::lstat(path.c_str(), &live), 0) << "the other machine's live lock was broken";
    EXPECT_EQ(live.st_ino, taken) << "the other machine's live lock was replaced";
}

namespace {

// Fails the read of one process's /proc/PID/stat as a process that ends in
// the middle of it does (ESRCH).
class VanishingProcess : public FileSystem {
public:
    explicit VanishingProcess(pid_t pid)
        : stat_("/proc/" + std::to_string(pid) + "/stat")
    {
    }
    ssize_t readProcessFile(const std::string& path, void* buffer, size_t count, uid_t* owner) override
    {
        if (path == stat_) {
            errno = ESRCH;
            return -1;
        }
        return FileSystem::readProcessFile(path, buffer, count, owner);
    }

private:
    std::string stat_;
};

} // namespace

TEST_F(WriterLockFixture, AHolderThatVanishesWhileItIsReadOrWaitsToBeReapedHasEnded)
{
    {
        SCOPED_TRACE("gone in the middle of the read");
        LiveHolder holder;
        plant(holder.lockText());
        VanishingProcess proc(holder.pid());
        ScopedFileSystem installed(proc);
        EXPECT_NE(WriterLock::acquire(directory(), waiter, quickTiming()), nullptr);
    }
    {
        SCOPED_TRACE("ended, not reaped yet");
        LiveHolder holder(LiveHolder::Lifetime::EndsAtOnce);
        for (int look = 0; look < 1000 && LocalProcess::read(holder.pid()).state != LocalProcess::State::Ended;
             ++look) {
            std::this_thread::sleep_for(1ms);
        }
        ASSERT_EQ(LocalProcess::read(holder.pid()).state, LocalProcess::State::Ended);
        plant(holder.lockText());
        EXPECT_NE(WriterLock::acquire(directory(), waiter, quickTiming()), nullptr);
    }
    EXPECT_EQ(waiter.passes, 0) << "broken at once";
    EXPECT_TRUE(waiter.asked.empty());
}

namespace {

// Another program of this machine, alive while the object lives.
class OtherProgram {
public:
    OtherProgram()
    {
        pid_ = fork();
        if (pid_ == 0) {
            execl("/bin/sleep", "sleep", "60", static_cast<char*>(nullptr));
            _exit(127);
        }
        for (int look = 0; look < 1000 && LocalProcess::read(pid_).command != "sleep"; ++look) {
            std::this_thread::sleep_for(1ms);
        }
    }
    ~OtherProgram()
    {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    OtherProgram(const OtherProgram&) = delete;
    OtherProgram& operator=(const OtherProgram&) = delete;

    // A lock naming it, as anyone who may write the directory can write one.
    std::string lockText() const { return lockNaming(pid_); }
    static std::string lockNaming(pid_t pid)
    {
        LockHolder holder = LockHolder::self();
        holder.pid = pid;
        holder.processStart = LocalProcess::read(pid).startTime;
        return holder.toText();
    }

private:
    pid_t pid_ = -1;
};

} // namespace

// Anyone who may write the directory may plant a lock naming a live process
// of this machine; believed, it would stop every change for good. A holder
// running here is believed only if it is one of ours and runs as the user
// who made the lock file; any other lock cannot be proven dead.
TEST_F(WriterLockFixture, ALiveLocalHolderIsBelievedOnlyIfItIsOneOfOursAndMadeTheFile)
{
    LiveHolder ours;
    OtherProgram other;
    enum class Owner { This, Another, AnotherOwningTheShare };
    struct Case {
        const char* name;
        std::string lock;
        Owner owner;
        bool believed;
    };
    const Case cases[] = {
        { "a copy of ours, its own lock", ours.lockText(), Owner::This, true },
        { "pid 1 with its real start time", OtherProgram::lockNaming(1), Owner::This, false },
        { "another program of this machine", other.lockText(), Owner::This, false },
        { "a copy of ours, the lock made by another user", ours.lockText(), Owner::Another, false },
        // NFS with all_squash, SMB mounted with uid=, sshfs.
        { "a copy of ours, on a share that gives every file the directory's owner", ours.lockText(),
            Owner::AnotherOwningTheShare, true },
    };
    // A share, as the mount table tells it.
    struct Share : FileSystem {
        ShareTraits shareTraits(const std::string& directory) override
        {
            ShareTraits traits = FileSystem::shareTraits(directory);
            traits.crossesANetwork = traits.sizesMayLag = traits.ownerMayBeShared = true;
            return traits;
        }
    } share;
    constexpr uid_t Another = 60002;
    bool leftOut = false;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.owner != Owner::This && geteuid() != 0) {
            leftOut = true;
            continue;
        }
        plant(c.lock);
        std::optional<ScopedFileSystem> onShare;
        if (c.owner != Owner::This) {
            ASSERT_EQ(::lchown(book.file(WriterLock::FileName).c_str(), Another, Another), 0);
        }
        if (c.owner == Owner::AnotherOwningTheShare) {
            ASSERT_EQ(::lchown(book.dir().c_str(), Another, Another), 0);
            onShare.emplace(share);
        }
        RecordingWaiter waiting;
        LockTiming timing = quickTiming();
        timing.staleAge = 200ms;
        timing.askAfter = 20ms;
        waiting.answers = { LockAnswer::Release, LockAnswer::Wait };
        auto lock = WriterLock::acquire(directory(), waiting, timing);
        ASSERT_FALSE(waiting.asked.empty());
        EXPECT_EQ(waiting.asked.front().runningHere, c.believed);
        if (c.believed) {
            EXPECT_EQ(lock, nullptr) << "never released, given up at the third question";
            EXPECT_EQ(lockContent(), c.lock);
        } else {
            EXPECT_NE(lock, nullptr) << "released on the user's word";
            EXPECT_EQ(waiting.asked.size(), 1u);
        }
        lock.reset();
        onShare.reset();
        std::filesystem::remove(book.file(WriterLock::FileName));
        ASSERT_EQ(::lchown(book.dir().c_str(), geteuid(), getegid()), 0);
    }
    if (leftOut) {
        SKIP_FOR_WANT_OF("only root can give the lock file another owner");
    }
}

// A copy that waits may offer to break a lock after askAfter, and a holder
// confirms its lock before each write only once it has held it that long:
// a lock taken just before the question (its holder released the one
// waited for, another took its place) is broken on the user's word only
// once this copy has seen it for askAfter.
TEST_F(WriterLockFixture, ALockIsBrokenOnTheUsersWordOnlyOnceSeenForTheQuestionTime)
{
    const auto lockOf = [](const std::string& host) {
        return "Agenda writer lock\nhost=" + host + "\npid=77\nsince=1700000000\nnonce=" + host + "\n";
    };
    plant(lockOf("sala-1"));
    LockTiming timing = quickTiming();
    timing.staleAge = std::chrono::hours(1);
    timing.askAfter = 200ms;
    waiter.answers = { LockAnswer::Release };
    const auto start = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point replacedAt;
    waiter.onPass = [&](int) {
        if (replacedAt == std::chrono::steady_clock::time_point()
            && std::chrono::steady_clock::now() - start >= 150ms) {
            replacedAt = std::chrono::steady_clock::now();
            std::filesystem::remove(book.file(WriterLock::FileName));
            plant(lockOf("sala-2"));
        }
    };
    std::chrono::steady_clock::time_point brokenAt;
    TestFileSystem files;
    files.failure = [&](const std::string& op, const std::string& file) {
        if (op == "rename" && file == WriterLock::FileName) {
            brokenAt = std::chrono::steady_clock::now();
        }
        return 0;
    };
    ScopedFileSystem installed(files);
    auto lock = WriterLock::acquire(directory(), waiter, timing);
    ASSERT_NE(lock, nullptr);
    ASSERT_EQ(waiter.asked.size(), 1u);
    EXPECT_EQ(waiter.asked[0].host, "sala-2");
    EXPECT_GE(brokenAt - replacedAt, timing.askAfter);
}

// Before each write a holder that has held its lock for confirmAfter asks
// the server whether the lock is still its own; a shorter change asks
// nothing more.
TEST_F(WriterLockFixture, AHolderConfirmsBeforeEveryWriteOnceItHasHeldTheLockForConfirmAfter)
{
    LockTiming timing = quickTiming();
    timing.staleAge = std::chrono::hours(1);
    timing.confirmAfter = 100ms;
    auto lock = WriterLock::acquire(directory(), waiter, timing);
    ASSERT_NE(lock, nullptr);
    TestFileSystem files;
    ScopedFileSystem installed(files);
    lock->confirmHeld();
    EXPECT_TRUE(files.calls.empty()) << files.calls.front();
    std::this_thread::sleep_for(timing.confirmAfter);
    const auto asks = [&] { return std::count(files.calls.begin(), files.calls.end(), "open NOREC.REC"); };
    lock->confirmHeld();
    EXPECT_EQ(asks(), 1);
    lock->confirmHeld();
    EXPECT_EQ(asks(), 2) << "asked again at the next write";
    std::filesystem::rename(book.file(WriterLock::FileName), book.file("NOREC.REC.broken"));
    plant("Agenda writer lock\nhost=elsewhere\npid=77\nsince=1700000000\n");
    EXPECT_THROW(lock->confirmHeld(), EBookFileError);
}

TEST(LockToken, DiffersForEveryLockOfAProcessAndBetweenProcesses)
{
    const std::string first = LockHolder::self().nonce;
    const std::string second = LockHolder::self().nonce;
    EXPECT_EQ(first.size(), 32u);
    EXPECT_NE(first, second);
    // A child forked now starts from the parent's state: it must not make
    // the parent's next token.
    int channel[2];
    ASSERT_EQ(pipe(channel), 0);
    const pid_t child = fork();
    if (child == 0) {
        const std::string token = LockHolder::self().nonce;
        _exit(write(channel[1], token.data(), token.size()) == static_cast<ssize_t>(token.size()) ? 0 : 1);
    }
    close(channel[1]);
    char buffer[64] = {};
    const ssize_t n = read(channel[0], buffer, sizeof buffer);
    close(channel[0]);
    waitpid(child, nullptr, 0);
    const std::string childs(buffer, static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
    EXPECT_EQ(childs.size(), 32u);
    EXPECT_NE(childs, LockHolder::self().nonce);
    EXPECT_NE(childs, second);
}

// Another machine's SMB client may hold a byte-range lock on the lock file
// for a round trip (as this program's earlier versions did as they closed
// it): the server then refuses every other machine's read and write of the
// file (EACCES). The holder's write of its name, its look at its own lock
// before it deletes it, and its confirmation go again; a refusal that lasts
// is the error it says.
TEST_F(WriterLockFixture, AReadOrWriteOfTheLockRefusedForAMomentIsMadeAgain)
{
    struct Case {
        const char* name;
        const char* op; // the call refused
        int refusals;
        bool acquired; // and then confirmed and released
    };
    const Case cases[] = {
        { "the holder's name written", "pwrite", 2, true },
        { "the lock read", "pread", 2, true },
        { "the holder's name never written", "pwrite", 1000, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LockTiming timing = quickTiming();
        timing.confirmAfter = 0ms;
        TestFileSystem files;
        int refused = 0;
        files.failure = [&](const std::string& op, const std::string& file) {
            return op == c.op && file == WriterLock::FileName && refused++ < c.refusals ? EACCES : 0;
        };
        ScopedFileSystem installed(files);
        std::unique_ptr<WriterLock> lock;
        try {
            lock = WriterLock::acquire(directory(), waiter, timing);
        } catch (const EInOutError& error) {
            EXPECT_EQ(std::string(error.what()), "File access denied");
        }
        EXPECT_EQ(lock != nullptr, c.acquired);
        if (lock) {
            refused = 0; // the holder's look at its lock before each write
            EXPECT_NO_THROW(lock->confirmHeld());
            refused = 0; // and before it deletes it
            lock.reset();
        }
        EXPECT_FALSE(std::filesystem::exists(book.file(WriterLock::FileName)));
    }
}

// On SMB the create of a lock just deleted while some client still holds it
// open fails while its delete is pending, with ENOENT on this kernel's
// client and EBUSY on later ones, though no file is found at the name: the
// lock is still being released, and the copy waits. Any other refusal of
// the create, with no lock there, is the error it says.
TEST_F(WriterLockFixture, ACreateOfTheLockRefusedWhileItsDeleteIsPendingIsWaitedOut)
{
    struct Case {
        const char* name;
        int error;
        int refusals;
        const char* shown; // nothing: taken
        int waits; // when taken
    };
    const Case cases[] = {
        { "pending, this kernel", ENOENT, 3, nullptr, 1 },
        { "pending, later kernels", EBUSY, 3, nullptr, 1 },
        // sshfs: another copy made the lock first and released it before
        // this copy looked.
        { "lost the race to a copy that released since", EPERM, 2, nullptr, 0 },
        { "refused", EACCES, 3, "File access denied", 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestFileSystem files;
        int refused = 0;
        files.failure = [&](const std::string& op, const std::string& file) {
            return op == "open" && file == WriterLock::FileName && refused++ < c.refusals ? c.error : 0;
        };
        ScopedFileSystem installed(files);
        RecordingWaiter waiting;
        try {
            auto lock = WriterLock::acquire(directory(), waiting, quickTiming());
            EXPECT_EQ(c.shown, nullptr);
            EXPECT_NE(lock, nullptr);
            EXPECT_EQ(waiting.begins, c.waits);
        } catch (const EInOutError& error) {
            ASSERT_NE(c.shown, nullptr) << error.what();
            EXPECT_EQ(std::string(error.what()), c.shown);
        }
        EXPECT_FALSE(std::filesystem::exists(book.file(WriterLock::FileName)));
    }
}

namespace {

// An NFS client sends its jiffies and pid as the verifier of an exclusive
// create; a server that finds the name made by a create with the same
// verifier (another machine booted alike, the same pid at the same tick)
// takes this create for a resend of that one and opens the other copy's lock
// as if this copy had made it.
struct CreateTakenForAResend : FileSystem {
    int open(const std::string& path, int flags, mode_t mode) override
    {
        struct stat there { };
        const bool exclusive = (flags & (O_CREAT | O_EXCL)) == (O_CREAT | O_EXCL);
        if (exclusive && path.ends_with(WriterLock::FileName) && ::lstat(path.c_str(), &there) == 0) {
            ++resends;
            return FileSystem::open(path, flags & ~(O_CREAT | O_EXCL), mode);
        }
        return FileSystem::open(path, flags, mode);
    }
    int resends = 0;
};

} // namespace

TEST_F(WriterLockFixture, ACreateTakenForAResendOfAnotherMachinesCreateLeavesItsLockToIt)
{
    LiveHolder other;
    plant(other.lockText());
    CreateTakenForAResend files;
    ScopedFileSystem installed(files);
    // The holder is believed alive: asked about once, and given up.
    auto lock = WriterLock::acquire(directory(), waiter, quickTiming());
    EXPECT_GT(files.resends, 0);
    EXPECT_EQ(lock, nullptr);
    lock.reset();
    EXPECT_EQ(lockContent(), other.lockText());
    ASSERT_EQ(waiter.asked.size(), 1u);
    EXPECT_EQ(waiter.asked[0].pid, other.pid());
}
