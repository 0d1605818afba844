// A data file extended sparse to gigabytes (damage, or a forged file), whose
// index and free-slot file name a handful of slots: every command's memory
// and disk stay bound by those two files and the records really written,
// never by the size the data file claims.

#include "Agenda.h"
#include "BookBytes.h"
#include "BookCheck.h"
#include "BookFixture.h"
#include "FakeWindow.h"
#include "TestFileSystem.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

std::string dirOf(const BookFixture& book)
{
    return book.dir().string() + "/";
}

// Four entries far out in a data file of slots records, nearly all hole.
void writeSparseBook(const BookFixture& book, std::int64_t slots)
{
    book.writeBytes("ZORVA.MDF", {});
    const int fd = ::open(book.file("ZORVA.MDF").c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(slots) * 512), 0);
    std::vector<std::int32_t> index;
    const char* names[] = { "Ana", "Bruno", "Carla", "Daniel" };
    for (std::int32_t i = 0; i < 4; ++i) {
        const auto slot = static_cast<std::int32_t>(slots - 8 + 2 * i);
        const auto bytes = BookFixture::recordBytes({ names[i], "1" });
        ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(slot) * 512), 512);
        index.push_back(slot);
    }
    ::close(fd);
    book.writeBytes("ZORVA.MDI", BookFixture::intBytes(index));
}

std::int64_t allocatedBytes(const std::filesystem::path& file)
{
    struct stat info { };
    return ::stat(file.c_str(), &info) == 0 ? static_cast<std::int64_t>(info.st_blocks) * 512 : -1;
}

constexpr std::int64_t TwoGigabytes = (std::int64_t { 1 } << 31) / 512 + 8;

// The slots neither live nor free are reported run by run: a handful of
// faults, where one per slot made millions (and gigabytes of memory).
TEST(SparseBook, TheCheckReportsTheLostSlotsInRuns)
{
    BookFixture book;
    writeSparseBook(book, TwoGigabytes);
    book.writeBytes("ZORVA.MEI", {});
    const BookCheckResult result = checkBookStructure(dirOf(book));
    EXPECT_EQ(result.slots, TwoGigabytes);
    ASSERT_LE(result.faults.size(), 8u);
    std::int64_t lost = 0;
    for (const BookFault& fault : result.faults) {
        EXPECT_EQ(fault.kind, BookFaultKind::SlotLost);
        lost += fault.count;
    }
    EXPECT_EQ(lost, TwoGigabytes - 4);
}

#if defined(__SANITIZE_ADDRESS__)
#define AGENDA_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define AGENDA_UNDER_ASAN 1
#endif
#endif

// The check of a data file that claims 32 GB runs in a process allowed
// 256 MB of address space.
TEST(SparseBook, TheCheckOfAHugeSparseFileRunsInLittleMemory)
{
#ifdef AGENDA_UNDER_ASAN
    GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit this test sets";
#endif
    BookFixture book;
    writeSparseBook(book, (std::int64_t { 32 } << 30) / 512);
    book.writeBytes("ZORVA.MEI", {});
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const rlimit limit { 256 << 20, 256 << 20 };
        setrlimit(RLIMIT_AS, &limit);
        try {
            const BookCheckResult result = checkBookStructure(dirOf(book));
            _exit(result.indexEntries == 4 ? 0 : 1);
        } catch (...) {
            _exit(2);
        }
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

// With its free-slot file missing, the first Add repairs the book after a
// backup; the backup keeps the data file's holes, the free-slot file made
// again lists no hole, and the next Add makes no second backup.
TEST(SparseBook, AnAddWithoutTheFreeSlotFileBacksUpOnceAndKeepsTheHoles)
{
    BookFixture book;
    writeSparseBook(book, TwoGigabytes);
    for (const char* nome : { "Zeca", "Yara" }) {
        FakeWindow window(book.executable());
        TAgenda agenda(window);
        agenda.FormCreate();
        window.type(nome, "9");
        agenda.buttonAdicionaClick();
        EXPECT_EQ(window.errors, std::vector<std::string> {});
    }
    EXPECT_EQ(book.backupDirectories(), 1);
    for (const auto& entry : std::filesystem::directory_iterator(book.dir())) {
        if (entry.is_directory()) {
            EXPECT_EQ(std::filesystem::file_size(entry.path() / "ZORVA.MDF"), book.size("ZORVA.MDF") - 2 * 512);
            EXPECT_LT(allocatedBytes(entry.path() / "ZORVA.MDF"), 1 << 20) << "the backup filled the holes";
        }
    }
    EXPECT_LT(book.size("ZORVA.MEI"), 1024u) << "the holes went into the free-slot file";
    std::vector<std::string> names;
    for (const std::int32_t slot : book.index()) {
        const auto bytes = robustness::slotBytes(book.dir(), slot);
        ASSERT_EQ(bytes.size(), 512u);
        names.emplace_back(bytes.begin() + 1, bytes.begin() + 1 + bytes[0]);
    }
    EXPECT_EQ(names, (std::vector<std::string> { "Ana", "Bruno", "Carla", "Daniel", "Yara", "Zeca" }));
}

} // namespace

// A repair that fails after its copy (the disk full as it writes the index
// made again) leaves the book as it was: the next change repairs it again
// from the same damage, and finds its copy there instead of making another,
// so that failing changes do not fill the disk with copies.
TEST(BackupOfADamagedBook, OneCopyPerDamageWhenTheRepairFailsAfterIt)
{
    BookFixture book;
    book.write({ { "Ana", "1" }, { "Bruno", "2" }, { "Carla", "3" } }, { 0, 2 }, { 1 });
    std::filesystem::remove(book.file("ZORVA.MDI"));
    TestFileSystem full;
    full.failure = [](const std::string& op, const std::string& file) {
        return op == "rename" && file == "TEMP.TMP" ? ENOSPC : 0;
    };
    const auto add = [&](const std::string& nome) {
        FakeWindow window(book.executable());
        TAgenda agenda(window);
        agenda.FormCreate(); // "File not found": the index is missing
        window.errors.clear();
        window.type(nome, "9");
        agenda.buttonAdicionaClick();
        return window.errors;
    };
    {
        ScopedFileSystem installed(full);
        EXPECT_NE(add("Davi"), std::vector<std::string> {});
        EXPECT_NE(add("Davi"), std::vector<std::string> {});
    }
    EXPECT_EQ(book.backupDirectories(), 1);
    EXPECT_EQ(add("Davi"), std::vector<std::string> {});
    EXPECT_EQ(book.backupDirectories(), 1);
    EXPECT_EQ(book.indexNames(), (std::vector<std::string> { "Ana", "Carla", "Davi" }));
}
