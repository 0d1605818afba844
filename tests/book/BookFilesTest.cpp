// The book's files on their own, without any window: the record layout,
// 64-bit offsets, the user's texts of file errors, reading past the end,
// partial records, and what a share's client refuses for a moment.

#include "Book.h"
#include "BookFileError.h"
#include "BookFixture.h"
#include "EInOutError.h"
#include "LeftoverNotice.h"
#include "PatientWaiter.h"
#include "Rewrite.h"
#include "TRegistro.h"
#include "TestFileSystem.h"
#include "TypedFile.h"
#include "WriterLock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

TEST(RecordLayout, MatchesTheBytesOnDisk)
{
    TRegistro registro;
    registro.setNome("Jo\xE3o");
    registro.setFone("555-1234");
    auto expected = BookFixture::recordBytes({ "Jo\xE3o", "555-1234" });
    const auto* actual = reinterpret_cast<const unsigned char*>(&registro);
    EXPECT_EQ(std::vector<unsigned char>(actual, actual + 512), expected);
}

TEST(BookFiles, ReadingBeyondTheEndFails)
{
    struct Case {
        const char* name;
        std::vector<FixtureRecord> records;
        std::vector<std::int32_t> index;
        std::int32_t position;
    };
    const Case cases[] = {
        { "empty index", {}, {}, 0 },
        { "position past the count", { { "Ana", "1" } }, { 0 }, 1 },
        { "index entry past the data file", { { "Ana", "1" } }, { 1 }, 0 },
        { "negative index entry", { { "Ana", "1" } }, { -1 }, 0 },
        { "negative position", { { "Ana", "1" } }, { 0 }, -1 },
    };
    BookFixture book;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        book.write(c.records, c.index);
        try {
            Book opened(book.dir().string() + "/");
            opened.entryAt(c.position);
            FAIL() << "no error";
        } catch (const EInOutError& error) {
            EXPECT_STREQ(error.what(), "Read beyond end of file");
        }
    }
}

TEST(BookFiles, AFileWithATrailingPartialRecordCountsWholeRecordsOnly)
{
    BookFixture book;
    book.writeNames({ "Ana", "Bruno" });
    auto index = book.bytes("ZORVA.MDI");
    index.push_back(0x01);
    book.writeBytes("ZORVA.MDI", index);
    Book opened(book.dir().string() + "/");
    EXPECT_EQ(opened.count(), 2);
}

TEST(TypedFileOffsets, RecordsPastTwoGigabytesAreReachable)
{
    BookFixture book;
    TypedFile data(sizeof(TRegistro));
    data.assign(book.file("ZORVA.MDF").string());
    data.openCreating();
    const std::int64_t farSlot = 5'000'000; // byte 2,560,000,000
    TRegistro registro;
    registro.setNome("Longe");
    data.seek(farSlot);
    data.write(&registro);
    EXPECT_EQ(data.size(), farSlot + 1);
    TRegistro lido;
    data.seek(farSlot);
    data.read(&lido);
    EXPECT_EQ(lido.Nome(), "Longe");
}

TEST(IoErrorTexts, MapErrnoToTheUsersText)
{
    struct Case {
        int errnoValue;
        const char* text;
    };
    const Case cases[] = {
        { ENOENT, "File not found" },
        { ENAMETOOLONG, "Invalid filename" },
        { EMFILE, "Too many open files" },
        { ENFILE, "Too many open files" },
        { EACCES, "File access denied" },
        { EPERM, "File access denied" },
        { EROFS, "File access denied" },
        { ENODEV, "Invalid drive" },
        { ENOSPC, "Disk full" },
        { EDQUOT, "Disk full" },
        { EIO, "I/O error 5" },
        { ESTALE, "I/O error 116" },
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ioErrorText(c.errnoValue), c.text) << c.errnoValue;
    }
    EXPECT_STREQ(EInOutError::readBeyondEnd().what(), "Read beyond end of file");
}

namespace {

// The calls of files that concern name, and the directory's readings, in
// order.
std::vector<std::string> callsOn(const TestFileSystem& files, const std::string& name)
{
    std::vector<std::string> calls;
    for (const std::string& call : files.calls) {
        if (call.ends_with(" " + name) || call.starts_with("readDirectory")) {
            calls.push_back(call);
        }
    }
    return calls;
}

} // namespace

// An SMB client that still holds the file a name led to before another
// machine replaced it refuses to open the name (EINVAL) until it has looked
// the name up again: the open lists the directory, then opens once more.
// Other errors do not.
TEST(BookFiles, AnOpenRefusedWithEINVALListsTheDirectoryAndOpensAgain)
{
    struct Case {
        const char* name;
        int error;
        int refusals;
        int raised; // 0: opened
        std::vector<std::string> calls;
    };
    const std::vector<std::string> askedAndOpened { "open ZORVA.MDI", "readDirectory ", "open ZORVA.MDI" };
    const Case cases[] = {
        { "EINVAL once", EINVAL, 1, 0, askedAndOpened },
        { "EINVAL for good", EINVAL, 1000, EINVAL, askedAndOpened },
        { "missing", ENOENT, 1000, ENOENT, { "open ZORVA.MDI" } },
    };
    BookFixture book;
    book.writeNames({ "Ana", "Bruno" });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestFileSystem files;
        int refused = 0;
        files.failure = [&](const std::string& op, const std::string& file) {
            return op == "open" && file == "ZORVA.MDI" && refused++ < c.refusals ? c.error : 0;
        };
        ScopedFileSystem scoped(files);
        TypedFile index(4);
        index.assign(book.file("ZORVA.MDI").string());
        int raised = 0;
        try {
            index.open();
            EXPECT_EQ(index.size(), 2);
            index.seek(1);
            EXPECT_EQ(index.readInt32(), 1);
            index.close();
        } catch (const EInOutError& error) {
            raised = error.code();
        }
        EXPECT_EQ(raised, c.raised);
        std::vector<std::string> calls = callsOn(files, "ZORVA.MDI");
        calls.resize(std::min(calls.size(), c.calls.size()));
        EXPECT_EQ(calls, c.calls);
    }
}

// Samba refuses to rename over a file that another program on the same
// client machine holds open (EACCES), and some clients say EBUSY: the
// rewrite tries again for about two seconds, and only then fails, keeping the
// old file whole. Any other failure counts at once.
TEST(BookFiles, ARenameRefusedForAMomentIsTriedAgain)
{
    struct Case {
        const char* name;
        int error;
        int refusals;
        int raised; // 0: replaced
        std::size_t renames; // tries in all
    };
    const Case cases[] = {
        { "EACCES three times", EACCES, 3, 0, 4 },
        { "EBUSY once", EBUSY, 1, 0, 2 },
        { "EACCES for good", EACCES, 1000, EACCES, 20 },
        { "EIO", EIO, 1000, EIO, 1 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BookFixture book;
        book.writeNames({ "Ana", "Bruno" });
        TestFileSystem files;
        int refused = 0;
        files.failure = [&](const std::string& op, const std::string& file) {
            return op == "rename" && file == "TEMP.TMP" && refused++ < c.refusals ? c.error : 0;
        };
        ScopedFileSystem scoped(files);
        TypedFile index(4);
        index.assign(book.file("ZORVA.MDI").string());
        index.open();
        int raised = 0;
        try {
            rewriteThroughScratch(index, book.file("TEMP.TMP").string(), [](TypedFile& scratch) {
                scratch.writeInt32(1);
                scratch.writeInt32(0);
            });
        } catch (const EInOutError& error) {
            raised = error.code();
        }
        EXPECT_EQ(raised, c.raised);
        const std::vector<std::string> calls = files.calls;
        EXPECT_EQ(static_cast<std::size_t>(std::count(calls.begin(), calls.end(), "rename TEMP.TMP")), c.renames);
        const std::vector<std::int32_t> expected
            = raised == 0 ? std::vector<std::int32_t> { 1, 0 } : std::vector<std::int32_t> { 0, 1 };
        EXPECT_EQ(book.index(), expected);
        EXPECT_FALSE(book.exists("TEMP.TMP"));
    }
}

namespace {

// An SMB share on which a removed TEMP.TMP that another machine still holds
// open keeps its name (its delete is pending) for the next few creates.
class HeldScratch : public FileSystem {
public:
    explicit HeldScratch(int looks)
        : looks_(looks)
    {
    }
    int unlink(const std::string& path) override
    {
        if (!path.ends_with("/TEMP.TMP")) {
            return FileSystem::unlink(path);
        }
        if (pending_) {
            errno = ENOENT; // a name pending deletion cannot be opened to delete it again
            return -1;
        }
        pending_ = true;
        return 0;
    }
    int open(const std::string& path, int flags, mode_t mode) override
    {
        if (pending_ && path.ends_with("/TEMP.TMP") && (flags & O_CREAT) != 0 && looks_-- == 0) {
            pending_ = false;
            FileSystem::unlink(path); // the other machine closed it
        }
        return FileSystem::open(path, flags, mode);
    }

private:
    int looks_;
    bool pending_ = false;
};

} // namespace

// A TEMP.TMP left by a change cut short is removed by the next rewrite; on
// SMB, while another machine holds it open, its name stays after the
// removal. A live machine's client closes it within a second or so, and the
// rewrite goes on; a machine switched off holds it until the server drops
// its connection, and the rewrite stops, naming the file, leaving the file
// it was to replace as it was.
TEST(BookFiles, ALeftoverScratchThatKeepsItsNameAfterItsRemovalIsWaitedForAMoment)
{
    struct Case {
        const char* name;
        int looks; // creates that still find the name
        bool replaced;
    };
    const Case cases[] = {
        { "closed a moment later", 3, true },
        { "held by a machine switched off", 1000, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BookFixture book;
        book.writeNames({ "Ana", "Bruno" });
        std::ofstream(book.file("TEMP.TMP")) << "left";
        HeldScratch files(c.looks);
        ScopedFileSystem scoped(files);
        TypedFile index(4);
        index.assign(book.file("ZORVA.MDI").string());
        index.open();
        try {
            rewriteThroughScratch(index, book.file("TEMP.TMP").string(), [](TypedFile& scratch) {
                scratch.writeInt32(1);
                scratch.writeInt32(0);
            });
            EXPECT_TRUE(c.replaced);
        } catch (const EBookFileError& error) {
            EXPECT_FALSE(c.replaced);
            EXPECT_EQ(error.reason(), EBookFileError::Reason::HeldOpenElsewhere);
            EXPECT_EQ(std::string(error.what()),
                "File access denied (TEMP.TMP is held open by another machine and cannot be removed)");
        } catch (const EInOutError& error) {
            ADD_FAILURE() << error.what();
        }
        const std::vector<std::int32_t> expected
            = c.replaced ? std::vector<std::int32_t> { 1, 0 } : std::vector<std::int32_t> { 0, 1 };
        EXPECT_EQ(book.index(), expected);
    }
}

namespace {

// A share where a removed file that another machine holds open keeps its
// name, its delete pending, until the server drops that machine (here, until
// serverDropsTheMachine): the name can no longer be renamed or opened once
// its delete is pending, but the file can be renamed before, and it takes
// the other machine's handle with it.
class HeldBySwitchedOffMachine : public TestFileSystem {
public:
    explicit HeldBySwitchedOffMachine(std::string held)
        : held_(std::move(held))
    {
    }
    ShareTraits shareTraits(const std::string& directory) override
    {
        ShareTraits traits = TestFileSystem::shareTraits(directory);
        traits.removedOpenFilesKeepTheirName = true;
        return traits;
    }
    int unlink(const std::string& path) override
    {
        if (path != held_) {
            return TestFileSystem::unlink(path);
        }
        if (pending_) {
            errno = ENOENT;
            return -1;
        }
        pending_ = true;
        return 0;
    }
    int rename(const std::string& from, const std::string& to) override
    {
        if (from == held_ && pending_) {
            errno = ENOENT;
            return -1;
        }
        const int result = TestFileSystem::rename(from, to);
        if (result == 0 && from == held_) {
            held_ = to;
        }
        return result;
    }
    void serverDropsTheMachine()
    {
        if (pending_) {
            TestFileSystem::unlink(held_);
        }
        pending_ = false;
    }

private:
    std::string held_;
    bool pending_ = false;
};

} // namespace

// There, a leftover TEMP.TMP that a machine switched off holds open goes to
// a name of its own before it is removed, and the rewrite goes on at once:
// the name aside stays, pending deletion, where no copy looks for it, and a
// change that takes over a stopped copy's lock removes it once the server
// lets go of it, saying once meanwhile that it stays.
TEST(BookFiles, ALeftoverScratchHeldOpenByAMachineSwitchedOffIsMovedAsideAndTheRewriteGoesOn)
{
    BookFixture book;
    book.writeNames({ "Ana", "Bruno" });
    std::ofstream(book.file("TEMP.TMP")) << "left";
    const std::string directory = book.dir().string() + "/";
    HeldBySwitchedOffMachine files(directory + "TEMP.TMP");
    std::vector<std::pair<std::string, int>> told;
    listenForLeftoversKept([&](const std::string& name, int error) { told.emplace_back(name, error); });
    {
        ScopedFileSystem scoped(files);
        TypedFile index(4);
        index.assign(book.file("ZORVA.MDI").string());
        index.open();
        try {
            rewriteThroughScratch(index, book.file("TEMP.TMP").string(), [](TypedFile& scratch) {
                scratch.writeInt32(1);
                scratch.writeInt32(0);
            });
        } catch (const EInOutError& error) {
            ADD_FAILURE() << error.what();
        }
    }
    EXPECT_EQ(book.index(), (std::vector<std::int32_t> { 1, 0 }));
    std::vector<std::string> aside;
    for (const auto& entry : std::filesystem::directory_iterator(book.dir())) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with("TEMP.TMP")) {
            aside.push_back(name);
        }
    }
    ASSERT_EQ(aside.size(), 1U);
    const std::string stoppedBetween = "TEMP.TMP.0123456789abcdef0123456789abcdef.stale";
    EXPECT_TRUE(std::regex_match(aside[0], std::regex("TEMP[.]TMP[.][0-9a-f]{32}[.]stale"))) << aside[0];
    {
        ScopedFileSystem scoped(files);
        removeWhatAStoppedChangeLeft(directory);
        removeWhatAStoppedChangeLeft(directory);
        EXPECT_TRUE(std::filesystem::exists(book.file(aside[0])));
        files.serverDropsTheMachine();
        std::ofstream(book.file(stoppedBetween)) << "left"; // a copy stopped between the move and the removal
        removeWhatAStoppedChangeLeft(directory);
        // Where there is none, as almost always, the look for one is one call.
        files.calls.clear();
        removeLeftoverScratch(directory + "TEMP.TMP");
        EXPECT_EQ(files.calls.size(), 1U);
    }
    listenForLeftoversKept({});
    EXPECT_FALSE(std::filesystem::exists(book.file(aside[0])));
    EXPECT_FALSE(std::filesystem::exists(book.file(stoppedBetween)));
    EXPECT_EQ(told, (std::vector<std::pair<std::string, int>> { { aside[0], ENOENT } }));
}

namespace {

struct SmbOrNot : TestFileSystem {
    bool smb = false;
    ShareTraits shareTraits(const std::string& directory) override
    {
        ShareTraits traits = TestFileSystem::shareTraits(directory);
        traits.replacesOpenFilesInTwoSteps = traits.replacesOpenFilesInTwoSteps || smb;
        traits.movesReplacedFileAside = smb;
        traits.trustsCachedPages = !smb;
        return traits;
    }
};

} // namespace

// The kernel's SMB client may hold pages of the book older than another
// machine's last change, and writing one record would write the stale
// records beside it back: there a change drops the cached pages of the three
// files before it reads or writes any. Where they cannot be dropped, the
// change goes on. Elsewhere nothing is dropped: on a disk it costs.
TEST(BookFiles, OnSmbAChangeDropsTheCachedPagesOfTheBookBeforeItReadsOrWrites)
{
    struct Case {
        bool smb;
        int error;
    };
    for (const Case c : { Case { true, 0 }, Case { true, EINVAL }, Case { false, 0 } }) {
        SCOPED_TRACE(testing::Message() << "smb " << c.smb << ", error " << c.error);
        const int error = c.error;
        BookFixture book;
        book.writeNames({ "Ana", "Bruno" });
        const std::string directory = book.dir().string() + "/";
        PatientWaiter waiter;
        auto lock = WriterLock::acquire(directory, waiter);
        ASSERT_NE(lock, nullptr);
        SmbOrNot files;
        files.smb = c.smb;
        files.failure = [&](const std::string& op, const std::string&) { return op == "dropCachedPages" ? error : 0; };
        {
            ScopedFileSystem scoped(files);
            Book::change(directory, *lock, [](Book& change) {
                TRegistro record;
                record.setNome("Carla");
                change.add(record);
            });
        }
        EXPECT_EQ(book.indexNames(), (std::vector<std::string> { "Ana", "Bruno", "Carla" }));
        const auto firstTransfer = std::find_if(files.calls.begin(), files.calls.end(),
            [](const std::string& call) { return call.starts_with("pread") || call.starts_with("pwrite"); });
        std::vector<std::string> dropsBefore;
        std::copy_if(files.calls.begin(), firstTransfer, std::back_inserter(dropsBefore),
            [](const std::string& call) { return call.starts_with("dropCachedPages"); });
        if (c.smb) {
            EXPECT_EQ(dropsBefore,
                (std::vector<std::string> {
                    "dropCachedPages ZORVA.MDF", "dropCachedPages ZORVA.MDI", "dropCachedPages ZORVA.MEI" }));
        } else {
            EXPECT_EQ(std::count_if(files.calls.begin(), files.calls.end(),
                          [](const std::string& call) { return call.starts_with("dropCachedPages"); }),
                0);
        }
    }
}

// What a stopped copy left and the change that took over its lock could not
// remove is told once per name to a listener (the tool says it on stderr):
// a file another machine still holds open, whose removal fails while the
// directory still lists it (SMB: its delete pending), or one this user may
// not remove. One that vanished meanwhile is not told.
TEST(BookFiles, ALeftoverTheChangeCouldNotRemoveIsToldOnce)
{
    struct Refusing : TestFileSystem {
        int unlink(const std::string& path) override
        {
            const std::string name = path.substr(path.find_last_of('/') + 1);
            if (name == "ZORVA.MDI.OLD") {
                errno = ENOENT;
                return -1;
            }
            if (name == "ZORVA.MEI.OLD") {
                FileSystem::unlink(path); // another copy removed it first
                errno = ENOENT;
                return -1;
            }
            if (name.ends_with(".broken")) {
                errno = EACCES;
                return -1;
            }
            return TestFileSystem::unlink(path);
        }
    };
    BookFixture book;
    book.writeNames({ "Ana" });
    for (const char* name : { "ZORVA.MDI.OLD", "ZORVA.MEI.OLD", "NOREC.REC.a1.1.broken" }) {
        std::ofstream(book.file(name)) << "x";
    }
    std::vector<std::pair<std::string, int>> told;
    listenForLeftoversKept([&](const std::string& name, int error) { told.emplace_back(name, error); });
    Refusing files;
    {
        ScopedFileSystem scoped(files);
        removeWhatAStoppedChangeLeft(book.dir().string() + "/");
        removeWhatAStoppedChangeLeft(book.dir().string() + "/");
    }
    listenForLeftoversKept({});
    std::sort(told.begin(), told.end());
    const std::vector<std::pair<std::string, int>> expected { { "NOREC.REC.a1.1.broken", EACCES },
        { "ZORVA.MDI.OLD", ENOENT } };
    EXPECT_EQ(told, expected);
}
