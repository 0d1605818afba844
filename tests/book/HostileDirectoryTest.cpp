// The book in a directory shared with careless or hostile users: whatever
// another user leaves at the lock's name or the scratch file's, and file
// systems whose unlink and rename fail half way.

#include "Book.h"
#include "BookFileError.h"
#include "BookFixture.h"
#include "OtherUser.h"
#include "Rewrite.h"
#include "ShareClient.h"
#include "TestFileSystem.h"
#include "WriterLock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

struct RecordingWaiter : LockWaiter {
    void waitingBegins() override { ++begins; }
    void waitingEnds() override { }
    void letEventsRun() override { ++passes; }
    LockAnswer askWhetherToRelease(const LockHolderReport& holder) override
    {
        asked.push_back(holder);
        return LockAnswer::GiveUp;
    }
    bool shouldGiveUp() override { return giveUpAfterPasses >= 0 && passes >= giveUpAfterPasses; }
    void brokenLockLeftBehind(const std::string& fileName) override { leftBehind.push_back(fileName); }

    int begins = 0;
    int passes = 0;
    int giveUpAfterPasses = -1;
    std::vector<LockHolderReport> asked;
    std::vector<std::string> leftBehind;
};

LockTiming timing(std::chrono::milliseconds staleAge, std::chrono::milliseconds askAfter)
{
    LockTiming result;
    result.pollInterval = 1ms;
    result.staleAge = staleAge;
    result.askAfter = askAfter;
    return result;
}

enum class Planted { DanglingLink, LinkToFile, Fifo, EmptyDirectory, FullDirectory, UnreadableFile };

const char* nameOf(Planted planted)
{
    switch (planted) {
    case Planted::DanglingLink:
        return "a dangling link";
    case Planted::LinkToFile:
        return "a link to a file";
    case Planted::Fifo:
        return "a FIFO";
    case Planted::EmptyDirectory:
        return "an empty directory";
    case Planted::FullDirectory:
        return "a directory with a file in it";
    case Planted::UnreadableFile:
        return "a file of mode 0000";
    }
    return "";
}

void plant(Planted planted, const fs::path& at)
{
    switch (planted) {
    case Planted::DanglingLink:
        fs::create_symlink("nowhere/at/all", at);
        break;
    case Planted::LinkToFile:
        std::ofstream(at.string() + ".target") << "Agenda writer lock\n";
        fs::create_symlink(at.string() + ".target", at);
        break;
    case Planted::Fifo:
        ASSERT_EQ(mkfifo(at.c_str(), 0644), 0);
        break;
    case Planted::EmptyDirectory:
        fs::create_directory(at);
        break;
    case Planted::FullDirectory:
        fs::create_directory(at);
        std::ofstream(at / "inside") << "x";
        break;
    case Planted::UnreadableFile:
        // Root reads it all the same; another user's view of it is below.
        std::ofstream(at) << "Agenda writer lock\nhost=elsewhere\npid=1\nsince=1700000000\n";
        fs::permissions(at, fs::perms::none);
        break;
    }
}

constexpr Planted AllPlanted[] = { Planted::DanglingLink, Planted::LinkToFile, Planted::Fifo, Planted::EmptyDirectory,
    Planted::FullDirectory, Planted::UnreadableFile };

struct HostileDirectory : ::testing::Test {
    std::string directory() const { return book.dir().string() + "/"; }
    fs::path lockPath() const { return book.file(WriterLock::FileName); }
    std::vector<std::string> brokenLeftovers() const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(book.dir())) {
            if (entry.path().filename().string().ends_with(".broken")) {
                names.push_back(entry.path().filename().string());
            }
        }
        return names;
    }
    // Adds "Ana" at the front of the book through files, under a lock of
    // its own; false when the change failed (EInOutError).
    bool addAnaThrough(FileSystem& files)
    {
        auto lock = WriterLock::acquire(directory(), waiter, timing(1h, 1h));
        EXPECT_NE(lock, nullptr);
        try {
            ScopedFileSystem installed(files);
            Book::change(directory(), *lock, [](Book& change) {
                TRegistro record;
                record.setNome("Ana");
                change.add(record);
            });
        } catch (const EInOutError&) {
            return false;
        }
        return true;
    }

    BookFixture book;
    RecordingWaiter waiter;
};

} // namespace

TEST_F(HostileDirectory, AnythingAtTheLocksNameIsAnUnknownHolderBrokenWhenStale)
{
    for (Planted planted : AllPlanted) {
        SCOPED_TRACE(nameOf(planted));
        fs::remove_all(lockPath());
        plant(planted, lockPath());
        RecordingWaiter waiter;
        auto lock = WriterLock::acquire(directory(), waiter, timing(30ms, 1h));
        ASSERT_NE(lock, nullptr);
        EXPECT_EQ(waiter.begins, 1) << "waited for it as for any lock";
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(lockPath()))) << "the new lock is a file of its own";
        EXPECT_EQ(LockHolder::fromText([&] {
            std::ifstream in(lockPath());
            return std::string(std::istreambuf_iterator<char>(in), {});
        }())
                      ->pid,
            getpid());
        if (planted == Planted::LinkToFile) {
            EXPECT_TRUE(fs::exists(lockPath().string() + ".target")) << "a link's target is not touched";
        }
        const auto leftovers = brokenLeftovers();
        if (planted == Planted::FullDirectory) {
            ASSERT_EQ(waiter.leftBehind.size(), 1u);
            ASSERT_EQ(leftovers.size(), 1u);
            EXPECT_EQ(waiter.leftBehind[0], leftovers[0]);
            EXPECT_TRUE(fs::exists(book.file(leftovers[0]) / "inside"));
            fs::remove_all(book.file(leftovers[0]));
        } else {
            EXPECT_TRUE(waiter.leftBehind.empty());
            EXPECT_TRUE(leftovers.empty()) << "what a break moves aside is removed";
        }
        lock.reset();
        EXPECT_FALSE(fs::exists(fs::symlink_status(lockPath())));
    }
}

TEST_F(HostileDirectory, AnythingAtTheLocksNameIsAskedAboutAsAnUnknownHolder)
{
    for (Planted planted : AllPlanted) {
        SCOPED_TRACE(nameOf(planted));
        fs::remove_all(lockPath());
        plant(planted, lockPath());
        RecordingWaiter waiter;
        auto lock = WriterLock::acquire(directory(), waiter, timing(1h, 20ms));
        EXPECT_EQ(lock, nullptr) << "given up when asked";
        ASSERT_EQ(waiter.asked.size(), 1u);
        EXPECT_EQ(waiter.asked[0].known, planted == Planted::UnreadableFile && geteuid() == 0);
        EXPECT_FALSE(waiter.asked[0].runningHere);
        EXPECT_TRUE(fs::exists(fs::symlink_status(lockPath()))) << "left as it was";
    }
}

TEST_F(HostileDirectory, AWaitIsGivenUpAtOnceWhenTheWaiterSaysSo)
{
    plant(Planted::Fifo, lockPath());
    waiter.giveUpAfterPasses = 3;
    EXPECT_EQ(WriterLock::acquire(directory(), waiter, timing(1h, 1h)), nullptr);
    EXPECT_EQ(waiter.passes, 3);
    EXPECT_TRUE(waiter.asked.empty());
}

TEST_F(HostileDirectory, TheLockFileIsReadableByEveryUserWhateverTheUmask)
{
    const mode_t previous = umask(077);
    auto lock = WriterLock::acquire(directory(), waiter, timing(1h, 1h));
    umask(previous);
    ASSERT_NE(lock, nullptr);
    struct stat info { };
    ASSERT_EQ(lstat(lockPath().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0644u);
}

TEST_F(HostileDirectory, AReleaseTriesAgainWhileTheFileSystemRefusesBriefly)
{
    TestFileSystem files;
    int refusals = 0;
    int refusalsLeft = 0;
    files.failure = [&](const std::string& op, const std::string& file) {
        if (op == "unlink" && file == WriterLock::FileName && refusalsLeft > 0) {
            --refusalsLeft;
            ++refusals;
            return EBUSY;
        }
        return 0;
    };
    ScopedFileSystem installed(files);
    refusalsLeft = 2;
    WriterLock::acquire(directory(), waiter, timing(1h, 1h)).reset();
    EXPECT_EQ(refusals, 2);
    EXPECT_FALSE(fs::exists(lockPath())) << "removed at the third try";

    // Refused for good: the file stays, and this process's next acquire
    // takes it over at once, without waiting or asking.
    refusalsLeft = 1000;
    WriterLock::acquire(directory(), waiter, timing(1h, 1h)).reset();
    ASSERT_TRUE(fs::exists(lockPath()));
    refusalsLeft = 0;
    auto again = WriterLock::acquire(directory(), waiter, timing(1h, 1ms));
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(waiter.passes, 0) << "not one pause";
    EXPECT_TRUE(waiter.asked.empty());
}

namespace {

// A client that replaces a file by deleting it and renaming the new one:
// the rename of TEMP.TMP deletes the target, then fails the first
// failingRenames times. A link is never the way in: on SMB it can stand at a
// name the server is about to delete.
struct DeleteThenRenameFileSystem : TestFileSystem {
    int failingRenames = 0;
    int links = 0;

    int rename(const std::string& from, const std::string& to) override
    {
        if (from.ends_with(Book::ScratchFileName) && failingRenames > 0) {
            --failingRenames;
            ::unlink(to.c_str());
            errno = EIO;
            return -1;
        }
        return TestFileSystem::rename(from, to);
    }
    int link(const std::string& from, const std::string& to) override
    {
        ++links;
        return TestFileSystem::link(from, to);
    }
};

} // namespace

TEST_F(HostileDirectory, AFailedReplacementNeverDeletesTheLastCompleteCopy)
{
    struct Case {
        const char* name;
        int failingRenames;
        bool changed; // the command succeeded
    };
    const Case cases[] = {
        { "the second rename succeeds", 1, true },
        { "a rename succeeds within the tries", 10, true },
        { "every rename fails", 1000, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(book.file(Book::ScratchFileName));
        book.writeNames({ "Bruno", "Carla" });
        DeleteThenRenameFileSystem files;
        files.failingRenames = c.failingRenames;
        EXPECT_EQ(addAnaThrough(files), c.changed);
        EXPECT_EQ(files.links, 0);
        if (c.changed) {
            EXPECT_EQ(book.indexNames(), (std::vector<std::string> { "Ana", "Bruno", "Carla" }));
            EXPECT_FALSE(book.exists(Book::ScratchFileName));
        } else {
            // The index is gone; its new version, complete, is TEMP.TMP.
            EXPECT_FALSE(book.exists("ZORVA.MDI"));
            ASSERT_TRUE(book.exists(Book::ScratchFileName));
            EXPECT_EQ(book.size(Book::ScratchFileName), 12u);
            // Where renames work again, the next change puts it in place.
            auto lock = WriterLock::acquire(directory(), waiter, timing(1h, 1h));
            ASSERT_NE(lock, nullptr);
            Book::change(directory(), *lock, [](Book&) {});
            EXPECT_EQ(book.indexNames(), (std::vector<std::string> { "Ana", "Bruno", "Carla" }));
            EXPECT_FALSE(book.exists(Book::ScratchFileName));
        }
    }
}

namespace {

// The kernel's SMB client with Samba behind it, as far as a replacement
// goes: a rename over a file that another program of this machine holds
// open (localOpener) makes the client delete the old file first, and while
// another machine holds it open too, the server deletes whatever stands at
// its name once that machine closes it (otherMachineCloses). A rename that
// takes a book file away from its name leaves the name empty for a moment.
struct SmbShare : TestFileSystem {
    std::vector<std::string> doomed;
    bool localOpener = false;
    int namesLeftEmpty = 0;

    ShareTraits shareTraits(const std::string& directory) override
    {
        ShareTraits traits = TestFileSystem::shareTraits(directory);
        traits.replacesOpenFilesInTwoSteps = traits.movesReplacedFileAside = true;
        traits.trustsCachedPages = false;
        return traits;
    }
    int rename(const std::string& from, const std::string& to) override
    {
        struct stat info { };
        const bool replaces = ::lstat(to.c_str(), &info) == 0;
        const int result = TestFileSystem::rename(from, to);
        if (result == 0 && replaces && localOpener) {
            doomed.push_back(to);
        }
        if (result == 0 && from.ends_with(Book::IndexFileName)) {
            ++namesLeftEmpty;
        }
        return result;
    }
    void otherMachineCloses()
    {
        for (const std::string& name : doomed) {
            ::unlink(name.c_str());
        }
        doomed.clear();
    }
};

} // namespace

TEST_F(HostileDirectory, OnSmbAReplacedFileKeepsItsNameAndTheServerDeletesOnlyTheOldOne)
{
    struct Case {
        const char* name;
        bool localOpener; // a program of this machine holds the index open, outside the gate
        const char* failingRename; // the file whose renames fail (EIO), or nullptr
        std::vector<std::string> indexAfter;
        int namesLeftEmpty;
    };
    const Case cases[] = {
        { "the change is made in one rename", false, nullptr, { "Ana", "Bruno", "Carla" }, 0 },
        { "the old file goes aside first", true, nullptr, { "Ana", "Bruno", "Carla" }, 1 },
        { "the old file cannot go aside", true, "ZORVA.MDI", { "Bruno", "Carla" }, 0 },
        { "the new file cannot take its name", true, Book::ScratchFileName, { "Bruno", "Carla" }, 1 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        book.writeNames({ "Bruno", "Carla" });
        SmbShare share;
        share.localOpener = c.localOpener;
        // A reader of this machine that keeps to the gate holds it as long as
        // the change runs.
        MachineGate reader;
        if (c.localOpener) {
            reader = MachineGate::asOpener(machineGatePath(directory(), Book::IndexFileName));
            ASSERT_TRUE(reader.held());
        }
        if (c.failingRename != nullptr) {
            const std::string failing = c.failingRename;
            share.failure = [failing](const std::string& op, const std::string& file) {
                return op == "rename" && file == failing ? EIO : 0;
            };
        }
        EXPECT_EQ(addAnaThrough(share), c.failingRename == nullptr);
        share.otherMachineCloses();
        EXPECT_EQ(book.indexNames(), c.indexAfter);
        EXPECT_EQ(share.namesLeftEmpty, c.namesLeftEmpty);
        EXPECT_FALSE(book.exists(Book::ScratchFileName));
        EXPECT_FALSE(book.exists("ZORVA.MDI.OLD"));
    }
}

TEST_F(HostileDirectory, ADataFileFarLongerThanTheBookIsLeftAloneAndOnePastSlotNumbersRefused)
{
    book.writeNames({ "Bruno", "Carla" });
    const auto change = [&] {
        auto lock = WriterLock::acquire(directory(), waiter, timing(1h, 1h));
        Book::change(directory(), *lock, [](Book& book) {
            TRegistro record;
            record.setNome("Ana");
            book.add(record);
        });
    };
    // 64 GB, sparse: not slots lost by a change cut short. Nothing is given
    // back and the new record goes after the end.
    fs::resize_file(book.file("ZORVA.MDF"), std::uintmax_t { 64 } << 30);
    change();
    EXPECT_TRUE(book.freeSlots().empty());
    const std::int32_t end = (std::int64_t { 64 } << 30) / 512;
    EXPECT_EQ(book.index(), (std::vector<std::int32_t> { end, 0, 1 }));
    EXPECT_EQ(book.size("ZORVA.MDF"), (std::uintmax_t { 64 } << 30) + 512);

    // Past 2^31 - 1 records: damaged, and refused before anything is changed.
    fs::resize_file(book.file("ZORVA.MDF"), (std::uintmax_t { INT32_MAX } + 1) * 512);
    const auto indexBefore = book.bytes("ZORVA.MDI");
    try {
        change();
        ADD_FAILURE() << "changed";
    } catch (const EBookFileError& error) {
        EXPECT_EQ(error.reason(), EBookFileError::Reason::DataFileTooLong);
        EXPECT_EQ(error.fileName(), "ZORVA.MDF");
    }
    EXPECT_EQ(book.bytes("ZORVA.MDI"), indexBefore);
    EXPECT_TRUE(book.freeSlots().empty());
    EXPECT_FALSE(fs::exists(lockPath())) << "the lock is released";
}

TEST_F(HostileDirectory, SlotsLostByAnImportCutShortAreGivenBack)
{
    // Three names and a thousand records written after them that no index
    // entry names yet: an import cut short.
    book.writeNames({ "Ana", "Bruno", "Carla" });
    fs::resize_file(book.file("ZORVA.MDF"), 1003 * 512);
    auto lock = WriterLock::acquire(directory(), waiter, timing(1h, 1h));
    Book::change(directory(), *lock, [](Book&) {});
    const auto freeSlots = book.freeSlots();
    ASSERT_EQ(freeSlots.size(), 1000u);
    EXPECT_EQ(freeSlots.front(), 3);
    EXPECT_EQ(freeSlots.back(), 1002);
}

TEST_F(HostileDirectory, ALockThisUserMayNotReadIsAnUnknownHolder)
{
    if (const std::string why = whyNoOtherUser(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    // A copy of a user with umask 077 was killed: its lock is 0600.
    fs::permissions(book.dir(), fs::perms::all);
    std::ofstream(lockPath()) << "Agenda writer lock\nhost=elsewhere\npid=4242\nsince=1700000000\n";
    fs::permissions(lockPath(), fs::perms::owner_read | fs::perms::owner_write);
    std::string findings;
    const int result = runAs(
        { VictimUid, VictimUid, {} },
        [&](std::string& out) {
            RecordingWaiter asking;
            if (WriterLock::acquire(directory(), asking, timing(1h, 20ms)) != nullptr || asking.asked.size() != 1) {
                return 1;
            }
            out = asking.asked[0].known ? "known" : "unknown";
            RecordingWaiter breaking;
            auto lock = WriterLock::acquire(directory(), breaking, timing(30ms, 1h));
            return lock == nullptr ? 2 : 0;
        },
        &findings);
    ASSERT_NE(result, -1) << "could not become uid " << VictimUid;
    EXPECT_EQ(result, 0);
    EXPECT_EQ(findings, "unknown");
}

// A copy that stopped in the middle of a change (its machine switched off)
// may leave, besides its lock and TEMP.TMP, an old file moved aside and
// locks it was breaking. The change that takes over its lock removes them
// all (a directory with files in it stays, as its break told); a change
// that took a free lock does not look for them.
TEST_F(HostileDirectory, TheChangeThatTakesOverAStoppedCopysLockRemovesWhatItLeft)
{
    const std::vector<std::string> left { "ZORVA.MDI.OLD", "ZORVA.MEI.OLD", "NOREC.REC.a1b2.1.broken",
        "NOREC.REC.a1b2.2.broken", "TEMP.TMP" };
    for (const bool stoppedCopysLock : { false, true }) {
        SCOPED_TRACE(stoppedCopysLock ? "after a stopped copy" : "after a finished change");
        book.writeNames({ "Bruno", "Carla" });
        for (const std::string& name : left) {
            std::ofstream(book.file(name)) << "x";
        }
        fs::create_directory(book.file("NOREC.REC.a1b2.3.broken")); // empty
        fs::create_directory(book.file("NOREC.REC.a1b2.4.broken"));
        std::ofstream(book.file("NOREC.REC.a1b2.4.broken") / "inside") << "x";
        if (stoppedCopysLock) {
            std::ofstream(lockPath()) << "host=another-machine\n";
        }
        auto lock = WriterLock::acquire(directory(), waiter, timing(30ms, 1h));
        ASSERT_NE(lock, nullptr);
        EXPECT_EQ(lock->brokeALock(), stoppedCopysLock);
        Book::change(directory(), *lock, [](Book& changed) {
            TRegistro record;
            record.setNome("Ana");
            changed.add(record);
        });
        lock.reset();
        std::vector<std::string> there;
        for (const auto& entry : fs::directory_iterator(directory())) {
            there.push_back(entry.path().filename().string());
        }
        std::sort(there.begin(), there.end());
        std::vector<std::string> expected { "NOREC.REC.a1b2.4.broken", "ZORVA.MDF", "ZORVA.MDI", "ZORVA.MEI" };
        if (!stoppedCopysLock) {
            expected = { "NOREC.REC.a1b2.1.broken", "NOREC.REC.a1b2.2.broken", "NOREC.REC.a1b2.3.broken",
                "NOREC.REC.a1b2.4.broken", "ZORVA.MDF", "ZORVA.MDI", "ZORVA.MDI.OLD", "ZORVA.MEI", "ZORVA.MEI.OLD" };
        }
        EXPECT_EQ(there, expected);
        EXPECT_EQ(book.indexNames(), (std::vector<std::string> { "Ana", "Bruno", "Carla" }));
        for (const auto& entry : fs::directory_iterator(directory())) {
            if (entry.path().filename().string().starts_with("NOREC.REC.") || entry.path().extension() == ".OLD") {
                fs::remove_all(entry.path());
            }
        }
    }
}
