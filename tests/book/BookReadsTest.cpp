// How the book reads on a share, where every call waits for the server: a
// small index read whole, a large one by probes, and the moments when
// another copy is replacing a file.

#include "Book.h"
#include "BookCheck.h"
#include "BookExport.h"
#include "BookFixture.h"
#include "EInOutError.h"
#include "TestFileSystem.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>

namespace {

std::vector<std::string> namesUpTo(int count)
{
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "N%07d", i);
        names.push_back(name);
    }
    return names;
}

// What reading a book of two entries raised; empty when it read them.
std::string errorOfReading(const BookFixture& book)
{
    try {
        Book::read(book.dir().string() + "/", [](Book& opened) { EXPECT_EQ(opened.count(), 2); });
        return {};
    } catch (const EInOutError& error) {
        return error.what();
    }
}

} // namespace

TEST(BookReads, ASmallIndexIsReadWholeOnceAndALargeOneByProbes)
{
    struct Case {
        const char* name;
        int entries;
        bool readWhole;
    };
    const Case cases[] = {
        { "a small book", 1000, true },
        { "an index of 64 KiB", 16384, true },
        { "a larger one", 16385, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BookFixture book;
        book.writeNames(namesUpTo(c.entries));
        TestFileSystem files;
        {
            ScopedFileSystem installed(files);
            Book opened(book.dir().string() + "/");
            EXPECT_EQ(opened.locate("N0000777").entry.record.Nome(), "N0000777");
        }
        std::size_t indexReads = 0;
        std::size_t largeReads = 0; // reads of more than one entry
        for (const auto& read : files.reads) {
            indexReads += read.file == "ZORVA.MDI" ? 1 : 0;
            largeReads += read.file == "ZORVA.MDI" && read.count > 4 ? 1 : 0;
        }
        if (c.readWhole) {
            EXPECT_EQ(indexReads, 1u);
        } else {
            EXPECT_GT(indexReads, 10u);
        }
        EXPECT_EQ(largeReads, 1u) << "the index is tried whole once, then read by probes";
    }
}

// Between two looks the book's directory is listed: an SMB client answers
// for a second from its cache that a name is missing, unless it lists the
// directory.
TEST(BookReads, AReaderWaitsOutAFileBeingReplacedButReportsOneThatStaysMissing)
{
    struct Case {
        const char* name;
        int refusal;
        int missingOpens;
        const char* error; // nullptr: read
        std::vector<std::string> indexOpensAndListings; // up to the fourth
    };
    const std::string open = "open ZORVA.MDI";
    const std::string listing = "listDirectory ";
    // EAGAIN: the open itself is made once more before the look.
    const Case cases[] = {
        { "gone for two looks", ENOENT, 2, nullptr, { open, open, listing, open } },
        { "gone for good", ENOENT, 1000, "File not found", { open, open, listing, open } },
        { "refused for a moment", EAGAIN, 2, nullptr, { open, open, open } },
        { "refused for good", EAGAIN, 1000, "I/O error 11", { open, open, open, open } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BookFixture book;
        book.writeNames({ "Ana", "Bruno" });
        TestFileSystem files;
        int refused = 0;
        files.failure = [&](const std::string& op, const std::string& file) {
            return op == "open" && file == "ZORVA.MDI" && refused++ < c.missingOpens ? c.refusal : 0;
        };
        ScopedFileSystem installed(files);
        EXPECT_EQ(errorOfReading(book), c.error ? c.error : "");
        std::vector<std::string> seen;
        for (const std::string& call : files.calls) {
            if ((call == open || call == listing) && seen.size() < c.indexOpensAndListings.size()) {
                seen.push_back(call);
            }
        }
        EXPECT_EQ(seen, c.indexOpensAndListings);
    }
}

// A copy holding the lock may still be replacing a file, or making it again
// from the other two after its own two seconds of looking: a reader looks
// on while the lock is listed, and two seconds after, for five seconds at
// the most.
TEST(BookReads, AReaderLooksOnForAMissingFileWhileAnotherCopyHoldsTheLock)
{
    struct Case {
        const char* name;
        bool locked;
        std::chrono::milliseconds missingFor;
        const char* error; // nullptr: read
    };
    const Case cases[] = {
        { "back after three seconds, under a lock", true, std::chrono::seconds(3), nullptr },
        { "missing for three seconds, no lock", false, std::chrono::seconds(3), "File not found" },
        { "missing for good, under a lock that stays", true, std::chrono::hours(1), "File not found" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BookFixture book;
        book.writeNames({ "Ana", "Bruno" });
        const std::filesystem::path lock = book.dir() / "NOREC.REC";
        if (c.locked) {
            book.writeBytes("NOREC.REC", std::vector<unsigned char>(8, 'x'));
        }
        TestFileSystem files;
        std::optional<std::chrono::steady_clock::time_point> firstMissing;
        files.failure = [&](const std::string& op, const std::string& file) {
            if (op != "open" || file != "ZORVA.MDI") {
                return 0;
            }
            const auto now = std::chrono::steady_clock::now();
            firstMissing = firstMissing.value_or(now);
            if (now - *firstMissing < c.missingFor) {
                return ENOENT;
            }
            std::filesystem::remove(lock); // the change ends
            return 0;
        };
        ScopedFileSystem installed(files);
        EXPECT_EQ(errorOfReading(book), c.error ? c.error : "");
        const auto listings = std::count(files.calls.begin(), files.calls.end(), "listDirectory ");
        if (!c.locked) {
            EXPECT_EQ(listings, 19) << "two seconds of looks, as before";
        } else if (c.error) {
            EXPECT_GT(listings, 19) << "looked on past the two seconds";
            EXPECT_LT(listings, 51) << "for five seconds at the most";
        }
    }
}

// The tool's whole-book reads (export, list, check) take no lock either,
// and read as a reader does: a file missing or replaced for a moment while
// another copy changes the book is read again, and no book is made where
// there is none.
TEST(BookReads, TheWholeBookReadsOfTheToolReadAsAReaderReads)
{
    struct Case {
        const char* name;
        std::string op;
        std::string file;
        int error;
        int times;
    };
    const Case cases[] = {
        { "the index missing a moment", "open", "ZORVA.MDI", ENOENT, 3 },
        { "the data file missing a moment", "open", "ZORVA.MDF", ENOENT, 3 },
        { "the index replaced under the read", "pread", "ZORVA.MDI", ESTALE, 1 },
        { "the data file replaced under the read", "pread", "ZORVA.MDF", ESTALE, 2 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BookFixture book;
        book.writeNames({ "Ana", "Bruno" });
        const std::string directory = book.dir().string() + "/";
        TestFileSystem files;
        int failed = 0;
        files.failure = [&](const std::string& op, const std::string& file) {
            return op == c.op && file == c.file && failed++ < c.times ? c.error : 0;
        };
        ScopedFileSystem installed(files);
        const BookSnapshot exported = readBookSnapshot(directory);
        ASSERT_EQ(exported.entries.size(), 2u);
        EXPECT_EQ(exported.entries[1].name, "Bruno");
        failed = 0;
        const BookCheckResult checked = checkBookStructure(directory);
        EXPECT_TRUE(checked.sound()) << checked.faults.size() << " faults, the first of kind "
                                     << static_cast<int>(checked.faults.front().kind);
        EXPECT_EQ(checked.indexEntries, 2);
    }
}

// A copy of the original design writes an Add's record after the index
// that names it: the export reads again before it leaves such an entry out,
// and leaves out only one that stays outside (a damaged book).
TEST(BookReads, TheExportReadsAgainAnIndexNamingARecordNotYetWritten)
{
    struct Case {
        const char* name;
        bool written; // the record comes a moment later
        std::size_t entries;
        std::int64_t outside;
    };
    const Case cases[] = {
        { "written a moment later", true, 2, 0 },
        { "never written", false, 1, 1 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BookFixture book;
        book.write({ { "Ana", "1" } }, { 0, 1 });
        BookFixture full;
        full.write({ { "Ana", "1" }, { "Bruno", "2" } }, { 0, 1 });
        std::thread writer;
        if (c.written) {
            writer = std::thread([&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                std::filesystem::copy_file(full.file(Book::DataFileName), book.file(Book::DataFileName),
                    std::filesystem::copy_options::overwrite_existing);
            });
        }
        const BookSnapshot exported = readBookSnapshot(book.dir().string() + "/");
        if (writer.joinable()) {
            writer.join();
        }
        EXPECT_EQ(exported.entries.size(), c.entries);
        EXPECT_EQ(exported.outside, c.outside);
    }
}

TEST(BookReads, TheWholeBookReadsOfTheToolMakeNoBookWhereThereIsNone)
{
    BookFixture none;
    const std::string directory = none.dir().string() + "/";
    try {
        readBookSnapshot(directory);
        ADD_FAILURE() << "read a book that is not there";
    } catch (const EInOutError& error) {
        EXPECT_STREQ(error.what(), "File not found");
    }
    EXPECT_EQ(checkBookStructure(directory).faults.size(), 3u) << "each file missing";
    EXPECT_TRUE(std::filesystem::is_empty(none.dir()));
}

TEST(BookReads, AStaleDescriptorIsOpenedAgainAndTheReadRunsAgain)
{
    BookFixture book;
    book.writeNames({ "Ana", "Bruno" });
    TestFileSystem files;
    int stale = 0;
    files.failure = [&](const std::string& op, const std::string& file) {
        return op == "pread" && file == "ZORVA.MDF" && stale++ == 0 ? ESTALE : 0;
    };
    ScopedFileSystem installed(files);
    std::string name;
    Book::read(book.dir().string() + "/", [&](Book& opened) { name = opened.entryAt(1).record.Nome(); });
    EXPECT_EQ(name, "Bruno");
    EXPECT_EQ(stale, 2);
}

// With several writers on a share the index may be replaced again and again
// while a copy reads: it reads again while that lasts, and is told only of a
// descriptor that stays stale (a book really out of reach).
TEST(BookReads, AReaderReadsAgainWhileOtherCopiesKeepReplacingTheBookAndGivesUpOnlyOnAStaleShare)
{
    BookFixture book;
    book.writeNames({ "Ana", "Bruno" });
    struct Case {
        const char* name;
        int staleReads; // how many reads of the data file come back ESTALE
        bool fails;
    };
    const Case cases[] = {
        { "replaced ten times in a row", 10, false },
        { "stale for good", 1 << 30, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestFileSystem files;
        int stale = 0;
        files.failure = [&](const std::string& op, const std::string& file) {
            return op == "pread" && file == "ZORVA.MDF" && stale++ < c.staleReads ? ESTALE : 0;
        };
        ScopedFileSystem installed(files);
        std::string name;
        try {
            Book::read(book.dir().string() + "/", [&](Book& opened) { name = opened.entryAt(1).record.Nome(); });
            EXPECT_FALSE(c.fails);
            EXPECT_EQ(name, "Bruno");
        } catch (const EInOutError& error) {
            EXPECT_TRUE(c.fails);
            EXPECT_STREQ(error.what(), "I/O error 116");
        }
    }
}

// The time a reader reads again counts from the first replacement it meets:
// an open that an NFS server left unanswered until the client's timeout
// (seconds) must not leave the first stale read without a second try.
TEST(BookReads, AReaderWhoseOpenWasSlowStillReadsAgainAFileReplacedUnderIt)
{
    BookFixture book;
    book.writeNames({ "Ana", "Bruno" });
    TestFileSystem files;
    bool slowed = false;
    int stale = 0;
    files.failure = [&](const std::string& op, const std::string& file) {
        if (op == "open" && file == "ZORVA.MDF" && !slowed) {
            slowed = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5200)); // past the five seconds of reading again
        }
        return op == "pread" && file == "ZORVA.MDI" && stale++ == 0 ? ESTALE : 0;
    };
    ScopedFileSystem installed(files);
    std::string name;
    Book::read(book.dir().string() + "/", [&](Book& opened) { name = opened.entryAt(1).record.Nome(); });
    EXPECT_EQ(name, "Bruno");
    EXPECT_EQ(stale, 2);
}

// A share's client keeps a file's size for a second: a reader that follows
// an entry another copy has just added may read past the end of the data
// file as the client still has it. It reads again, bounded, once it has
// asked the server for the files' status (a client that believes it holds
// a lease goes on trusting the size it cached), and is told "Read beyond
// end of file" only when that stays so (a damaged book), and at once on a
// local disk, where the size is never out of date.
TEST(BookReads, AReaderPastTheDataFilesEndReadsAgainOnAShareOnly)
{
    struct ShortData : TestFileSystem {
        bool network = false;
        int shortReads = 0; // how many reads of the data file come back empty
        std::vector<int> dataFiles;
        ShareTraits shareTraits(const std::string& directory) override
        {
            ShareTraits traits = TestFileSystem::shareTraits(directory);
            traits.crossesANetwork = traits.sizesMayLag = traits.ownerMayBeShared = network;
            return traits;
        }
        int open(const std::string& path, int flags, mode_t mode) override
        {
            const int fd = TestFileSystem::open(path, flags, mode);
            if (fd >= 0 && path.ends_with(Book::DataFileName)) {
                dataFiles.push_back(fd);
            }
            return fd;
        }
        ssize_t pread(int fd, void* buffer, size_t count, off_t offset) override
        {
            if (std::find(dataFiles.begin(), dataFiles.end(), fd) != dataFiles.end() && shortReads > 0) {
                --shortReads;
                return 0;
            }
            return TestFileSystem::pread(fd, buffer, count, offset);
        }
        int lookUpAfresh(const std::string& path) override
        {
            lookedUpAfresh.push_back(path.substr(path.find_last_of('/') + 1));
            return TestFileSystem::lookUpAfresh(path);
        }
        std::vector<std::string> lookedUpAfresh;
    };
    struct Case {
        const char* name;
        bool network;
        int shortReads;
        bool fails;
        int lookUps; // of each file the reader reads, asked of the server before a read again
    };
    const Case cases[] = {
        { "a share, once", true, 1, false, 1 },
        { "a share, twice", true, 2, false, 2 },
        { "a share, for good", true, 1000, true, 2 },
        { "a local disk, once", false, 1, true, 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BookFixture book;
        book.writeNames({ "Ana", "Bruno" });
        ShortData files;
        files.network = c.network;
        files.shortReads = c.shortReads;
        ScopedFileSystem installed(files);
        std::string first;
        try {
            Book::read(book.dir().string() + "/", [&](Book& opened) { first = opened.entryAt(0).record.Nome(); });
            EXPECT_FALSE(c.fails);
            EXPECT_EQ(first, "Ana");
        } catch (const EInOutError& error) {
            EXPECT_TRUE(c.fails);
            EXPECT_EQ(error.code(), EInOutError::ReadBeyondEnd);
        }
        std::vector<std::string> lookUps;
        for (int i = 0; i < c.lookUps; ++i) {
            lookUps.insert(lookUps.end(), { "ZORVA.MDF", "ZORVA.MDI" });
        }
        EXPECT_EQ(files.lookedUpAfresh, lookUps);
    }
}
