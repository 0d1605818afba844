// The writer lock within one process: taking and releasing it, waiting for
// another copy's lock, and telling a stale lock from a live one. The tests
// with real second processes are in reliability/.

#include "BookChecker.h"
#include "BookFixture.h"
#include "LiveHolder.h"
#include "StoreFixture.h"
#include "WriterLock.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

LockTiming quickTiming()
{
    LockTiming timing;
    timing.pollInterval = 1ms;
    timing.staleAge = 200ms;
    timing.askAfter = 1h;
    return timing;
}

// The number of a process that has ended.
pid_t deadPid()
{
    pid_t child = fork();
    if (child == 0) {
        _exit(0);
    }
    waitpid(child, nullptr, 0);
    return child;
}

struct Lock : StoreFixture {
    Lock()
        : StoreFixture(quickTiming())
    {
    }

    void SetUp() override { start({ "Bruno", "Carla" }); }
    void plantLock(const std::string& content) const { std::ofstream(book.file("NOREC.REC")) << content; }
    static std::string holderText(const std::function<void(LockHolder&)>& change)
    {
        LockHolder holder = LockHolder::self();
        change(holder);
        return holder.toText();
    }
};

} // namespace

TEST_F(Lock, AChangeTakesTheLockAndLeavesNothingBehind)
{
    bool lockDuringChange = false;
    TestFileSystem files;
    files.failure = [&](const std::string& op, const std::string& file) {
        if (op == "pwrite" && file == "ZORVA.MDF") {
            lockDuringChange = book.exists("NOREC.REC");
        }
        return 0;
    };
    {
        ScopedFileSystem installed(files);
        add("Ana");
    }
    EXPECT_TRUE(lockDuringChange);
    EXPECT_FALSE(book.exists("NOREC.REC"));
    EXPECT_EQ(window.cursorChanges, (std::vector<Cursor> { Cursor::Ampulheta, Cursor::Padrao }));
    EXPECT_TRUE(window.windowEnabledChanges.empty()) << "no waiting, no disabling";
}

TEST_F(Lock, TheFileSaysWhoHoldsIt)
{
    std::string content;
    TestFileSystem files;
    files.failure = [&](const std::string& op, const std::string& file) {
        if (op == "pwrite" && file == "ZORVA.MDF") {
            std::ifstream in(book.file("NOREC.REC"));
            content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        return 0;
    };
    {
        ScopedFileSystem installed(files);
        add("Ana");
    }
    auto holder = LockHolder::fromText(content);
    ASSERT_TRUE(holder) << content;
    EXPECT_EQ(holder->pid, getpid());
    EXPECT_EQ(holder->host, LockHolder::self().host);
    EXPECT_FALSE(holder->bootId.empty());
    EXPECT_GT(holder->since, 0);
}

TEST_F(Lock, ALiveLockIsWaitedForWithTheWindowDisabled)
{
    LiveHolder other;
    plantLock(other.lockText());
    window.onMessages = [&](int pass) {
        EXPECT_FALSE(window.windowEnabled);
        EXPECT_EQ(window.cursor, Cursor::Ampulheta);
        EXPECT_FALSE(added("Ana")) << "changed the book while another copy held the lock";
        if (pass == 20) {
            std::filesystem::remove(book.file("NOREC.REC")); // the other copy is done
        }
    };
    add("Ana");
    EXPECT_GE(window.messagePasses, 20);
    EXPECT_TRUE(added("Ana"));
    EXPECT_EQ(window.windowEnabledChanges, (std::vector<bool> { false, true }));
    EXPECT_EQ(window.cursor, Cursor::Padrao);
    EXPECT_FALSE(book.exists("NOREC.REC"));
}

TEST_F(Lock, ALockOfThisHostWhoseHolderIsGoneIsBrokenAtOnce)
{
    struct Case {
        const char* name;
        std::function<void(LockHolder&)> holder;
    };
    const Case cases[] = {
        { "process gone", [](LockHolder& h) { h.pid = deadPid(); } },
        { "host booted since", [](LockHolder& h) { h.bootId = "an-earlier-boot"; } },
        { "process number reused", [](LockHolder& h) { h.processStart += 1; } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        book.writeNames({ "Bruno", "Carla" });
        window.messagePasses = 0;
        plantLock(holderText(c.holder));
        add("Ana");
        EXPECT_TRUE(added("Ana"));
        EXPECT_EQ(window.messagePasses, 0) << "no waiting for a dead holder";
        EXPECT_FALSE(book.exists("NOREC.REC"));
    }
}

TEST_F(Lock, ALockThatCannotBeProvenDeadIsBrokenOnlyWhenUnchangedForLong)
{
    struct Case {
        const char* name;
        std::string content;
    };
    const Case cases[] = {
        { "another host", holderText([](LockHolder& h) { h.host = "other-machine"; }) },
        { "an empty lock of an older copy", "" },
        { "unreadable text", "garbage\n" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        book.writeNames({ "Bruno", "Carla" });
        plantLock(c.content);
        const auto start = std::chrono::steady_clock::now();
        add("Ana");
        EXPECT_GE(std::chrono::steady_clock::now() - start, quickTiming().staleAge);
        EXPECT_TRUE(added("Ana"));
        EXPECT_FALSE(book.exists("NOREC.REC"));
    }
}

TEST_F(Lock, ALockItsHolderKeepsRefreshingIsNotBroken)
{
    plantLock(holderText([](LockHolder& h) { h.host = "other-machine"; }));
    const auto start = std::chrono::steady_clock::now();
    window.onMessages = [&](int) {
        EXPECT_FALSE(added("Ana"));
        if (std::chrono::steady_clock::now() - start < 4 * quickTiming().staleAge) {
            // The holder refreshes the file's time during a long change.
            struct timespec now[2] = { { 0, UTIME_NOW }, { 0, UTIME_NOW } };
            utimensat(AT_FDCWD, book.file("NOREC.REC").c_str(), now, 0);
        } else {
            std::filesystem::remove(book.file("NOREC.REC"));
        }
    };
    add("Ana");
    EXPECT_TRUE(added("Ana"));
}

TEST_F(Lock, TheUserIsToldWhoHoldsTheLockAndMayBreakItOrGiveUp)
{
    LockTiming asking = quickTiming();
    asking.staleAge = 1h;
    asking.askAfter = 20ms;
    TAgenda patient(window, asking);
    patient.FormCreate();
    const std::string foreign = holderText([](LockHolder& h) {
        h.host = "sala-12";
        h.pid = 4321;
    });

    plantLock(foreign);
    window.answers = { Mb::IdNo, Mb::IdCancel };
    window.type("Ana", "1");
    patient.buttonAdicionaClick();
    ASSERT_EQ(window.boxes.size(), 2u) << "asked again after No";
    EXPECT_NE(window.boxes[0].texto.find("sala-12"), std::string::npos);
    EXPECT_NE(window.boxes[0].texto.find("4321"), std::string::npos);
    EXPECT_EQ(window.boxes[0].flags & 0x0Fu, Mb::YesNoCancel);
    EXPECT_FALSE(added("Ana")) << "given up";
    EXPECT_TRUE(book.exists("NOREC.REC")) << "the other copy's lock stays";
    EXPECT_EQ(window.cursor, Cursor::Padrao);
    EXPECT_TRUE(window.windowEnabled);

    window.boxes.clear();
    window.answers = { Mb::IdYes };
    patient.buttonAdicionaClick();
    EXPECT_EQ(window.boxes.size(), 1u);
    EXPECT_TRUE(added("Ana"));
    EXPECT_FALSE(book.exists("NOREC.REC"));
}

TEST_F(Lock, AHolderRunningOnThisMachineCanOnlyBeWaitedForOrGivenUp)
{
    LockTiming asking = quickTiming();
    asking.askAfter = 20ms; // the stale age (200 ms) passes while it is asked
    TAgenda patient(window, asking);
    patient.FormCreate();
    LiveHolder other;
    plantLock(other.lockText());
    window.answers = { Mb::IdYes, Mb::IdYes, Mb::IdNo }; // wait, wait, give up
    window.type("Ana", "1");
    patient.buttonAdicionaClick();
    ASSERT_EQ(window.boxes.size(), 3u);
    const MessageBoxShown& box = window.boxes[0];
    EXPECT_EQ(box.flags & 0x0Fu, Mb::YesNo);
    EXPECT_NE(box.texto.find("neste computador (processo " + std::to_string(other.pid()) + ")"), std::string::npos)
        << box.texto;
    EXPECT_NE(box.texto.find("Sim: continuar esperando"), std::string::npos) << box.texto;
    EXPECT_FALSE(added("Ana"));
    EXPECT_TRUE(book.exists("NOREC.REC")) << "a live holder's lock is never broken";
    EXPECT_TRUE(window.windowEnabled);
}

TEST_F(Lock, BreakingALockThatWasReplacedMeanwhilePutsTheNewOneBack)
{
    // Between judging the dead holder's lock and moving it aside, another
    // copy broke it and took the lock itself.
    plantLock(holderText([](LockHolder& h) { h.pid = deadPid(); }));
    LiveHolder other;
    const std::string liveHolder = other.lockText();
    bool replaced = false;
    TestFileSystem files;
    files.failure = [&](const std::string& op, const std::string& file) {
        if (op == "rename" && file == "NOREC.REC" && !replaced) {
            replaced = true;
            plantLock(liveHolder);
        }
        return 0;
    };
    window.onMessages = [&](int pass) {
        std::ifstream in(book.file("NOREC.REC"));
        std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(content, liveHolder) << "the live lock must be back in place";
        EXPECT_FALSE(added("Ana"));
        if (pass == 5) {
            std::filesystem::remove(book.file("NOREC.REC"));
        }
    };
    ScopedFileSystem installed(files);
    add("Ana");
    EXPECT_TRUE(replaced);
    EXPECT_GE(window.messagePasses, 5);
    EXPECT_TRUE(added("Ana"));
}

TEST_F(Lock, TheCopyThatBreaksAStaleLockGivesLostSlotsBack)
{
    // A change cut short: slot 2 left the free-slot file but never reached
    // the index, and its copy died holding the lock with a scratch file.
    book.write({ { "Bruno", "2" }, { "Carla", "3" }, { "half", "x" } }, { 0, 1 });
    book.writeBytes("TEMP.TMP", { 1, 2, 3 });
    plantLock(holderText([](LockHolder& h) { h.pid = deadPid(); }));
    ASSERT_EQ(checkBook(book.dir()).leakedSlots, std::vector<std::int32_t> { 2 });
    add("Ana");
    auto report = checkBook(book.dir(), true);
    EXPECT_TRUE(report.sound()) << report.describe();
    EXPECT_TRUE(report.leakedSlots.empty());
    EXPECT_EQ(book.record(2).nome, "Ana") << "the recovered slot is reused";
}

TEST_F(Lock, ALockThisCopyNoLongerOwnsIsNotDeletedOnRelease)
{
    const std::string other = holderText([](LockHolder& h) { h.host = "other-machine"; });
    TestFileSystem files;
    files.failure = [&](const std::string& op, const std::string& file) {
        if (op == "pwrite" && file == "ZORVA.MDF") {
            // Our lock was broken (moved aside and deleted) and another copy
            // made its own.
            std::filesystem::remove(book.file("NOREC.REC"));
            plantLock(other);
        }
        return 0;
    };
    {
        ScopedFileSystem installed(files);
        add("Ana");
    }
    ASSERT_TRUE(book.exists("NOREC.REC"));
    std::ifstream in(book.file("NOREC.REC"));
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), other);
}

// On SMB the name of a lock just deleted while another client held it open
// stays pending deletion for a moment: creating it fails with ENOENT. That is
// a wait, not "File not found".
TEST_F(Lock, ALockNamePendingDeletionIsWaitedFor)
{
    int refused = 0;
    files.failure = [&](const std::string& op, const std::string& file) {
        return op == "open" && file == "NOREC.REC" && refused++ < 5 ? ENOENT : 0;
    };
    {
        ScopedFileSystem installed(files);
        add("Ana");
    }
    EXPECT_TRUE(window.errors.empty()) << window.errors.front();
    EXPECT_TRUE(added("Ana"));
    EXPECT_GE(refused, 5);
    EXPECT_EQ(window.windowEnabledChanges, (std::vector<bool> { false, true }));
}

// A holder that was only slow (a share that held a request for half a
// minute, a laptop suspended) while the user of another copy released its
// lock and changed the book: once it has held the lock for the question
// time of the copies that wait, it confirms the lock before each write, and
// stops its change with an error box when the lock is not its own any more.
TEST_F(Lock, AHolderWhoseLockWasReleasedOnAnotherUsersWordWhileItStoodStillWritesNothingMore)
{
    LockTiming timing = quickTiming();
    timing.staleAge = 1h; // the question time alone
    timing.confirmAfter = 100ms;
    TAgenda slow(window, timing);
    slow.FormCreate();
    const auto bookFiles = [&] {
        std::map<std::string, std::vector<unsigned char>> files;
        for (const char* name : { "ZORVA.MDF", "ZORVA.MDI", "ZORVA.MEI" }) {
            files[name] = book.bytes(name);
        }
        return files;
    };
    std::map<std::string, std::vector<unsigned char>> afterBreak;
    std::size_t callsBeforeBreak = 0;
    files.failure = [&](const std::string& op, const std::string& file) {
        if (afterBreak.empty() && op == "pread" && file == "ZORVA.MDI") {
            // The Add stands still in its search, past the question time...
            std::this_thread::sleep_for(timing.confirmAfter + 20ms);
            // ...while the other copy breaks the lock on its user's word and
            // adds an entry.
            std::filesystem::rename(book.file("NOREC.REC"), book.file("NOREC.REC.broken"));
            plantLock(holderText([](LockHolder& h) { h.host = "sala-12"; }));
            book.writeNames({ "Bruno", "Carla", "Dora" });
            afterBreak = bookFiles();
            callsBeforeBreak = files.calls.size();
        }
        return 0;
    };
    {
        ScopedFileSystem installed(files);
        window.type("Beto", "1");
        slow.buttonAdicionaClick();
    }
    ASSERT_FALSE(afterBreak.empty()) << "the Add never read the index";
    EXPECT_EQ(window.errors.size(), 1u) << "the change stops with an error box";
    EXPECT_EQ(bookFiles(), afterBreak) << "written after its lock was broken";
    EXPECT_FALSE(book.exists("TEMP.TMP"));
    for (std::size_t i = callsBeforeBreak; i < files.calls.size(); ++i) {
        const std::string& call = files.calls[i];
        const bool write
            = call.starts_with("pwrite ZORVA") || call.starts_with("rename") || call.starts_with("unlink ZORVA");
        EXPECT_FALSE(write) << call;
    }
    auto report = checkBook(book.dir());
    EXPECT_TRUE(report.sound()) << report.describe();
    EXPECT_EQ(report.names, (std::vector<std::string> { "Bruno", "Carla", "Dora" }));
}
