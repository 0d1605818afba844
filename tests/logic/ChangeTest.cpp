// Insertion and deletion on the bytes of the three files: which slot a new
// record takes, how the index and the free-slot file are rewritten, in what
// order the writes reach the disk, and what Delete removes.

#include "BookChecker.h"
#include "BookFixture.h"
#include "ReplacedIndexOpened.h"
#include "StaleIndexPages.h"
#include "StoreFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sys/stat.h>
#include <thread>

namespace fs = std::filesystem;

namespace {

struct Change : StoreFixture { };

} // namespace

TEST_F(Change, AddToAnEmptyBookWritesSlotZeroWithoutAScratchFile)
{
    start({});
    auto calls = callsWhile([&] { add("Ana", "123"); });
    EXPECT_EQ(book.index(), std::vector<std::int32_t> { 0 });
    EXPECT_EQ(book.size("ZORVA.MDF"), 512u);
    EXPECT_FALSE(uses(calls, "open TEMP.TMP"));
    EXPECT_FALSE(book.exists("TEMP.TMP"));
    EXPECT_FALSE(book.exists("NOREC.REC"));
}

TEST_F(Change, AppendingANameThatSortsLastCopiesNothing)
{
    start({ "Ana", "Bruno" });
    auto calls = callsWhile([&] { add("Zeca"); });
    EXPECT_EQ(book.index(), (std::vector<std::int32_t> { 0, 1, 2 }));
    EXPECT_FALSE(uses(calls, "open TEMP.TMP"));
    EXPECT_EQ(agenda.vista().PosAtual, 2);
}

TEST_F(Change, InsertionAtPositionZeroWritesTheNewNumberThenTheOldOnes)
{
    start({ "Bruno", "Carla", "Davi" });
    auto calls = callsWhile([&] { add("Ana"); });
    EXPECT_EQ(book.index(), (std::vector<std::int32_t> { 3, 0, 1, 2 }));
    EXPECT_EQ(book.indexNames(), (std::vector<std::string> { "Ana", "Bruno", "Carla", "Davi" }));
    EXPECT_TRUE(uses(calls, "rename TEMP.TMP"));
    EXPECT_FALSE(book.exists("TEMP.TMP"));
}

TEST_F(Change, FreedSlotsAreReusedOldestFirstWhateverTheNames)
{
    start({ "Ana", "Bruno", "Carla", "Davi", "Eva" });
    showAndDelete("Davi"); // slot 3
    showAndDelete("Bruno"); // slot 1
    EXPECT_EQ(book.freeSlots(), (std::vector<std::int32_t> { 3, 1 }));
    EXPECT_EQ(book.size("ZORVA.MDF"), 5u * 512);
    EXPECT_EQ(book.size("ZORVA.MDI"), 3u * 4);

    add("Zilda");
    EXPECT_EQ(book.record(3).nome, "Zilda");
    EXPECT_EQ(book.freeSlots(), std::vector<std::int32_t> { 1 });
    add("Aaron");
    EXPECT_EQ(book.record(1).nome, "Aaron");
    EXPECT_TRUE(book.freeSlots().empty());
    EXPECT_EQ(book.size("ZORVA.MDF"), 5u * 512);
    EXPECT_EQ(book.indexNames(), (std::vector<std::string> { "Aaron", "Ana", "Carla", "Eva", "Zilda" }));
    EXPECT_TRUE(checkBook(book.dir(), true).sound());
}

TEST_F(Change, TheRecordIsOnDiskBeforeTheIndexRefersToIt)
{
    // One free slot, inserted in the middle: the free-slot file is rewritten,
    // then the record written and flushed, then the index rewritten.
    book.write({ { "Ana", "1" }, { "old", "x" }, { "Carla", "3" } }, { 0, 2 }, { 1 });
    agenda.FormCreate();
    auto calls = callsWhile([&] { add("Bruno"); });
    const long freeRenamed = indexOf(calls, "rename TEMP.TMP");
    const long recordWritten = indexOf(calls, "pwrite ZORVA.MDF");
    const long recordFlushed = indexOf(calls, "fsync ZORVA.MDF");
    auto lastRename = std::find(calls.rbegin(), calls.rend(), "rename TEMP.TMP");
    const long indexRenamed = static_cast<long>(calls.rend() - lastRename) - 1;
    ASSERT_GE(freeRenamed, 0);
    EXPECT_LT(freeRenamed, recordWritten);
    EXPECT_LT(recordWritten, recordFlushed);
    EXPECT_LT(recordFlushed, indexRenamed);
    // The new index is flushed before its rename too (side by side with the
    // record on a share), and the directory after it.
    const long indexFlushed
        = static_cast<long>(std::find(calls.begin() + recordWritten, calls.end(), "fsync TEMP.TMP") - calls.begin());
    EXPECT_LT(indexFlushed, indexRenamed);
    EXPECT_LT(indexRenamed,
        static_cast<long>(calls.size())
            - static_cast<long>(std::find(calls.rbegin(), calls.rend(), "fsyncDirectory ") - calls.rbegin()) - 1);
    EXPECT_EQ(book.indexNames(), (std::vector<std::string> { "Ana", "Bruno", "Carla" }));
    EXPECT_EQ(book.record(1).nome, "Bruno");
}

TEST_F(Change, EveryRewriteIsFlushedBeforeItReplacesTheFile)
{
    start({ "Bruno", "Carla" });
    auto calls = callsWhile([&] { add("Ana"); });
    const long flushed = indexOf(calls, "fsync TEMP.TMP");
    const long renamed = indexOf(calls, "rename TEMP.TMP");
    const long directoryFlushed = indexOf(calls, "fsyncDirectory ");
    EXPECT_GE(flushed, 0);
    EXPECT_LT(flushed, renamed);
    EXPECT_LT(renamed, directoryFlushed);
    // Never a moment without the index: it is replaced, not deleted first.
    EXPECT_FALSE(uses(calls, "unlink ZORVA.MDI"));
}

TEST_F(Change, ALostSlotGoesBackToTheFreeSlotsBeforeTheNextChange)
{
    // Slot 1 is neither live nor free (a change cut short); the entry count
    // (2) would name the live record Carla.
    book.write({ { "Ana", "1" }, { "lost", "x" }, { "Carla", "3" } }, { 0, 2 });
    agenda.FormCreate();
    add("Bruno");
    EXPECT_EQ(book.record(2).nome, "Carla");
    EXPECT_EQ(book.record(1).nome, "Bruno");
    EXPECT_EQ(book.indexNames(), (std::vector<std::string> { "Ana", "Bruno", "Carla" }));
    EXPECT_TRUE(checkBook(book.dir(), true).leakedSlots.empty());
}

TEST_F(Change, ANewSlotNeverOverwritesALiveRecordInABookTooDamagedToRecover)
{
    // As above, but the free-slot file names a slot outside the data file,
    // so the lost slot is not recovered; the new slot must still not be the
    // entry count.
    book.write({ { "Ana", "1" }, { "lost", "x" }, { "Carla", "3" } }, { 0, 2 }, { 7 });
    agenda.FormCreate();
    add("Bruno");
    EXPECT_EQ(book.record(2).nome, "Carla");
    EXPECT_EQ(book.record(3).nome, "Bruno");
    EXPECT_EQ(book.indexNames(), (std::vector<std::string> { "Ana", "Bruno", "Carla" }));
}

TEST_F(Change, AFreeSlotThatIsLiveIsDroppedNotReused)
{
    // A damaged free-slot file names Ana's slot.
    book.write({ { "Ana", "1" }, { "Bruno", "2" } }, { 0, 1 }, { 0 });
    agenda.FormCreate();
    add("Carla");
    EXPECT_EQ(book.record(0).nome, "Ana");
    EXPECT_EQ(book.record(2).nome, "Carla");
    EXPECT_TRUE(book.freeSlots().empty());
    EXPECT_TRUE(checkBook(book.dir()).sound()) << checkBook(book.dir()).describe();
}

TEST_F(Change, ARewrittenFileKeepsItsPermissionBits)
{
    start({ "Bruno", "Carla" });
    fs::permissions(book.file("ZORVA.MDI"), fs::perms(0666));
    add("Ana");
    EXPECT_EQ(fs::status(book.file("ZORVA.MDI")).permissions() & fs::perms::mask, fs::perms(0666));
}

TEST_F(Change, ALinkPlantedAtTheScratchNameIsNotFollowed)
{
    start({ "Bruno", "Carla" });
    BookFixture outside;
    outside.writeBytes("victim", { 'k', 'e', 'e', 'p' });
    fs::create_symlink(outside.file("victim"), book.file("TEMP.TMP"));
    add("Ana");
    EXPECT_TRUE(window.errors.empty());
    EXPECT_EQ(outside.bytes("victim"), (std::vector<unsigned char> { 'k', 'e', 'e', 'p' }));
    EXPECT_EQ(book.indexNames(), (std::vector<std::string> { "Ana", "Bruno", "Carla" }));
    EXPECT_FALSE(fs::exists(fs::symlink_status(book.file("TEMP.TMP"))));
}

TEST_F(Change, ALeftoverScratchFileIsGoneOnceTheNextChangeHasRunAndNoneIsLookedForOtherwise)
{
    // A change cut short leaves TEMP.TMP; the next change removes it whether
    // it rewrites a file (its create finds the leftover) or not (an entry
    // appended from a new slot looks for one at its end).
    struct Case {
        const char* name;
        std::function<void()> change;
        std::vector<std::string> after;
    };
    const Case cases[] = {
        { "an Add appended from a new slot", [this] { add("Zeca"); }, { "Ana", "Bruno", "Zeca" } },
        { "an Add that rewrites the index", [this] { add("Aaron"); }, { "Aaron", "Ana", "Bruno" } },
        { "a Delete", [this] { showAndDelete("Ana"); }, { "Bruno" } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start({ "Ana", "Bruno" });
        book.writeBytes("TEMP.TMP", { 1, 2, 3 });
        c.change();
        EXPECT_TRUE(window.errors.empty());
        EXPECT_FALSE(book.exists("TEMP.TMP"));
        EXPECT_EQ(book.indexNames(), c.after);
        EXPECT_TRUE(checkBook(book.dir(), true).sound());
    }
    // Without a leftover, a change that rewrites makes no call for one: on a
    // share each call waits for the server.
    start({ "Bruno", "Carla" });
    auto calls = callsWhile([&] { add("Ana"); });
    EXPECT_FALSE(uses(calls, "unlink TEMP.TMP"));
    EXPECT_TRUE(uses(calls, "rename TEMP.TMP"));
}

TEST_F(Change, AFailureEndsTheChangeAndReleasesEverything)
{
    struct Case {
        const char* name;
        std::string op;
        std::string file;
        int error;
        const char* text;
        bool everyTime = false; // else the first call only
    };
    const Case cases[] = {
        { "rename fails", "rename", "TEMP.TMP", EIO, "I/O error 5" },
        { "scratch file full", "pwrite", "TEMP.TMP", ENOSPC, "Disk full" },
        { "record write fails", "pwrite", "ZORVA.MDF", ENOSPC, "Disk full" },
        { "flush fails", "fsync", "ZORVA.MDF", EIO, "I/O error 5" },
        // A create refused once, with no lock there, is made again: it may
        // have lost the race to a copy that has released since.
        { "lock cannot be created", "open", "NOREC.REC", EACCES, "File access denied", true },
        { "index cannot be opened for writing", "open", "ZORVA.MDI", EROFS, "File access denied" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start({ "Bruno", "Carla" });
        const auto indexBefore = book.bytes("ZORVA.MDI");
        window.errors.clear();
        window.cursorChanges.clear();
        bool failed = false;
        files.failure = [&](const std::string& op, const std::string& file) {
            if ((!failed || c.everyTime) && op == c.op && file == c.file) {
                failed = true;
                return c.error;
            }
            return 0;
        };
        {
            ScopedFileSystem installed(files);
            add("Ana");
        }
        files.failure = nullptr;
        EXPECT_EQ(window.errors, std::vector<std::string> { c.text });
        EXPECT_EQ(book.bytes("ZORVA.MDI"), indexBefore);
        EXPECT_FALSE(book.exists("NOREC.REC"));
        EXPECT_FALSE(book.exists("TEMP.TMP"));
        EXPECT_EQ(window.cursor, Cursor::Padrao);
        EXPECT_EQ(window.cursorChanges, (std::vector<Cursor> { Cursor::Ampulheta, Cursor::Padrao }));
        auto report = checkBook(book.dir(), true);
        EXPECT_TRUE(report.sound()) << report.describe();
        EXPECT_TRUE(report.leakedSlots.empty()) << "a failed change gives its slot back";
        // The book stays usable.
        add("Ana");
        EXPECT_EQ(book.indexNames(), (std::vector<std::string> { "Ana", "Bruno", "Carla" }));
    }
}

TEST_F(Change, DeleteAskedNoChangesNothingAndTakesNoLock)
{
    start({ "Ana", "Bruno" });
    const auto before = book.bytes("ZORVA.MDI");
    window.answers = { Mb::IdNo };
    auto calls = callsWhile([&] { agenda.buttonExcluiClick(); });
    ASSERT_EQ(window.boxes.size(), 1u);
    EXPECT_EQ(window.boxes[0].texto, "Deseja mesmo excluir este registro?");
    EXPECT_EQ(window.boxes[0].titulo, "Exclusão");
    EXPECT_EQ(window.boxes[0].flags, 0x2024u);
    EXPECT_TRUE(calls.empty());
    EXPECT_TRUE(window.cursorChanges.empty());
    EXPECT_EQ(book.bytes("ZORVA.MDI"), before);
}

TEST_F(Change, DeleteRemovesTheEntryShownAndShowsTheFirst)
{
    struct Case {
        const char* name;
        std::vector<std::string> book;
        std::string deleted;
        std::vector<std::string> left;
    };
    const Case cases[] = {
        { "the last position", { "Ana", "Bruno", "Carla" }, "Carla", { "Ana", "Bruno" } },
        { "a middle position", { "Ana", "Bruno", "Carla" }, "Bruno", { "Ana", "Carla" } },
        { "the first position", { "Ana", "Bruno", "Carla" }, "Ana", { "Bruno", "Carla" } },
        { "the only entry", { "Ana" }, "Ana", {} },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start(c.book);
        const auto dataBefore = book.bytes("ZORVA.MDF");
        const auto slot
            = static_cast<std::int32_t>(std::find(c.book.begin(), c.book.end(), c.deleted) - c.book.begin());
        showAndDelete(c.deleted);
        EXPECT_EQ(book.indexNames(), c.left);
        EXPECT_EQ(book.freeSlots(), std::vector<std::int32_t> { slot });
        // The data file keeps its size and every other record; the freed
        // record is cleared, so that an index made again from the data file
        // cannot bring it back.
        auto dataAfter = dataBefore;
        std::fill_n(dataAfter.begin() + slot * 512, 512, 0);
        EXPECT_EQ(book.bytes("ZORVA.MDF"), dataAfter) << "only the freed record is cleared";
        EXPECT_EQ(agenda.vista().PosAtual, 0);
        EXPECT_EQ(window.nome, c.left.empty() ? "" : c.left[0]);
        EXPECT_EQ(window.status, " Telefones Cadastrados: " + std::to_string(c.left.size()));
        EXPECT_EQ(window.enabled(Botao::Exclui), !c.left.empty());
        EXPECT_EQ(window.enabled(Botao::Procura), !c.left.empty());
        EXPECT_FALSE(window.enabled(Botao::Prev));
        EXPECT_FALSE(book.exists("NOREC.REC"));
        EXPECT_FALSE(book.exists("TEMP.TMP"));
        EXPECT_TRUE(checkBook(book.dir(), true).sound());
    }
}

TEST_F(Change, DeleteRemovesTheEntryShownAfterAnotherCopyInsertedBeforeIt)
{
    start({ "Ana", "Bruno", "Carla" });
    agenda.buttonNextClick();
    agenda.buttonNextClick();
    ASSERT_EQ(window.nome, "Carla"); // position 2

    FakeWindow otherWindow(book.executable());
    TAgenda otherCopy(otherWindow);
    otherCopy.FormCreate();
    otherWindow.type("Aaron", "0");
    otherCopy.buttonAdicionaClick(); // Carla moves to position 3

    agenda.buttonExcluiClick();
    EXPECT_EQ(book.indexNames(), (std::vector<std::string> { "Aaron", "Ana", "Bruno" }));
    EXPECT_TRUE(window.errors.empty());
}

TEST_F(Change, DeleteOfAnEntryAnotherCopyRemovedChangesNothingAndSaysSo)
{
    start({ "Ana", "Bruno", "Carla" });
    agenda.buttonNextClick(); // Bruno
    FakeWindow otherWindow(book.executable());
    TAgenda otherCopy(otherWindow);
    otherCopy.FormCreate();
    otherWindow.type("Bruno");
    otherCopy.buttonProcuraClick();
    otherCopy.buttonExcluiClick();
    const auto index = book.bytes("ZORVA.MDI");
    const auto freeSlots = book.bytes("ZORVA.MEI");

    agenda.buttonExcluiClick();
    EXPECT_EQ(book.bytes("ZORVA.MDI"), index);
    EXPECT_EQ(book.bytes("ZORVA.MEI"), freeSlots);
    ASSERT_EQ(window.boxes.size(), 2u); // the question, then the warning
    EXPECT_EQ(window.boxes[1].titulo, "Aviso");
    EXPECT_NE(window.boxes[1].texto.find("não está mais na agenda"), std::string::npos);
    EXPECT_EQ(window.nome, "Ana");
    EXPECT_EQ(agenda.vista().PosAtual, 0);
}

TEST_F(Change, DeleteAfterARefusedAddRemovesTheEntryTheNameEquals)
{
    start({ "Ana", "Bruno", "Carla" });
    add("CARLA", "typed"); // refused: equal to Carla
    EXPECT_EQ(window.nome, "CARLA");
    EXPECT_EQ(agenda.vista().PosAtual, 2);
    agenda.buttonExcluiClick();
    EXPECT_EQ(book.indexNames(), (std::vector<std::string> { "Ana", "Bruno" }));
}

// An SMB client refuses for a moment to open read-write a file another
// machine has just replaced (EINVAL), or shows it missing: a change looks
// again for about two seconds before it fails, and never takes the index for
// lost in that moment.
TEST_F(Change, AShareThatDoesNotYetSeeAReplacedFileIsWaitedOut)
{
    struct Case {
        const char* name;
        int error;
        int refusals;
        const char* shown; // nullptr: the Add works
    };
    const Case cases[] = {
        { "EINVAL for a moment", EINVAL, 3, nullptr },
        { "missing for a moment", ENOENT, 3, nullptr },
        { "EINVAL for good", EINVAL, 1000, "I/O error 22" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start({ "Bruno", "Carla" });
        window.errors.clear();
        int refused = 0;
        files.failure = [&](const std::string& op, const std::string& file) {
            return op == "open" && file == "ZORVA.MDI" && refused++ < c.refusals ? c.error : 0;
        };
        callsWhile([&] { add("Ana"); });
        files.failure = nullptr;
        if (c.shown) {
            EXPECT_EQ(window.errors, std::vector<std::string> { c.shown });
            EXPECT_EQ(book.indexNames(), (std::vector<std::string> { "Bruno", "Carla" }));
        } else {
            EXPECT_TRUE(window.errors.empty());
            EXPECT_EQ(book.indexNames(), (std::vector<std::string> { "Ana", "Bruno", "Carla" }));
        }
        EXPECT_EQ(book.backupDirectories(), 0) << "nothing was rebuilt";
    }
}

TEST_F(Change, AnIndexReadThatDisagreesWithItsSizeIsReadAgainNeverWrittenFrom)
{
    // Zero-filled, the index of Bruno, Carla and Davi (slots 0, 1, 2) reads
    // 0, 1, 0: written back, Davi would be lost and Bruno named twice.
    using Kind = StaleIndexPages::Kind;
    struct Case {
        const char* name;
        int staleReads;
        Kind kind;
        const char* shown; // nullptr: the Add works
    };
    const Case cases[] = {
        { "short once", 1, Kind::OneEntryShort, nullptr },
        { "short for good", 1000, Kind::OneEntryShort, "I/O error 5" },
        { "zero-filled once", 1, Kind::OldPagesZeroFilled, nullptr },
        { "zero-filled for good", 1000, Kind::OldPagesZeroFilled, "I/O error 5" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start({ "Bruno", "Carla", "Davi" });
        window.errors.clear();
        StaleIndexPages stale(c.staleReads, c.kind);
        {
            ScopedFileSystem installed(stale);
            add("Ana");
        }
        if (c.shown) {
            EXPECT_EQ(window.errors, std::vector<std::string> { c.shown });
            EXPECT_EQ(book.indexNames(), (std::vector<std::string> { "Bruno", "Carla", "Davi" }));
        } else {
            EXPECT_TRUE(window.errors.empty());
            EXPECT_EQ(book.indexNames(), (std::vector<std::string> { "Ana", "Bruno", "Carla", "Davi" }));
        }
    }
}

namespace {

// A share client that keeps an old size of one book file: a change's status
// of it (an open for reading and writing) gives it bytesShort short, for the
// first staleStatuses such statuses.
class LaggingSize : public FileSystem {
public:
    LaggingSize(std::string file, off_t bytesShort, int staleStatuses, bool share = true)
        : file_(std::move(file))
        , bytesShort_(bytesShort)
        , staleStatuses_(staleStatuses)
        , share_(share)
    {
    }

    ShareTraits shareTraits(const std::string& directory) override
    {
        ShareTraits traits = FileSystem::shareTraits(directory);
        traits.crossesANetwork = traits.sizesMayLag = share_;
        return traits;
    }

    int open(const std::string& path, int flags, mode_t mode) override
    {
        const int fd = FileSystem::open(path, flags, mode);
        if (path.ends_with("/" + file_) && (flags & O_ACCMODE) == O_RDWR) {
            changed_ = fd;
        }
        return fd;
    }
    int fstat(int fd, struct stat* info) override
    {
        const int result = FileSystem::fstat(fd, info);
        if (result == 0 && fd == changed_ && staleStatuses_ > 0) {
            --staleStatuses_;
            info->st_size -= bytesShort_;
        }
        return result;
    }

private:
    std::string file_;
    off_t bytesShort_;
    int staleStatuses_;
    bool share_;
    int changed_ = -1;
};

} // namespace

TEST_F(Change, ASizeThatLagsBehindItsFileIsLookedAgainNeverTakenForAChangeCutShort)
{
    // Taken for what a change cut short leaves, a data file too short would
    // drop the entries past it, and an index too short would clear the
    // slots of the entries past it; the next Add would then write over them.
    struct Case {
        const char* name;
        const char* file;
        off_t bytesShort;
        int staleStatuses;
        bool refused;
        bool share = true;
    };
    // On a local disk a size never lags: what contradicts is damage, and the
    // change is refused at once, with no wait to look again.
    const Case cases[] = {
        { "data file one record short, once", "ZORVA.MDF", 512, 1, false },
        { "data file two records short, once", "ZORVA.MDF", 1024, 1, false },
        { "data file one record short, for good", "ZORVA.MDF", 512, 1000, true },
        { "data file two records short, for good", "ZORVA.MDF", 1024, 1000, true },
        { "index one entry short, once", "ZORVA.MDI", 4, 1, false },
        { "index one entry short, for good", "ZORVA.MDI", 4, 1000, true },
        { "local disk, data file two records short, once", "ZORVA.MDF", 1024, 1, true, false },
    };
    const std::vector<std::string> names { "Bruno", "Carla", "Davi", "Eva" };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start(names);
        window.errors.clear();
        LaggingSize lagging(c.file, c.bytesShort, c.staleStatuses, c.share);
        {
            ScopedFileSystem installed(lagging);
            add("Ana");
        }
        if (c.refused) {
            ASSERT_EQ(window.errors.size(), 1u);
            EXPECT_NE(window.errors[0].find("não combinam"), std::string::npos) << window.errors[0];
            EXPECT_EQ(book.indexNames(), names);
        } else {
            EXPECT_EQ(window.errors, std::vector<std::string> {});
            EXPECT_EQ(book.indexNames(), (std::vector<std::string> { "Ana", "Bruno", "Carla", "Davi", "Eva" }));
        }
        for (std::int32_t slot = 0; slot < 4; ++slot) {
            EXPECT_EQ(book.record(slot).nome, names[static_cast<std::size_t>(slot)]);
        }
        EXPECT_TRUE(checkBook(book.dir()).sound()) << checkBook(book.dir()).describe();
    }
}

TEST_F(Change, AFileAnotherMachineReplacedIsOpenedAgainNeverChangedFrom)
{
    // Changed from the old index, Davi's slot would look lost and be cleared,
    // and the new index written without Davi.
    struct Case {
        const char* name;
        int staleOpens;
        const char* shown; // nullptr: the Add works
    };
    const Case cases[] = {
        { "once", 1, nullptr },
        { "for good", 1000, "I/O error 116" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start({ "Bruno", "Carla", "Davi" });
        const std::string oldIndex = (book.dir() / "old-index").string();
        book.writeBytes("old-index", BookFixture::intBytes({ 0, 1 }));
        window.errors.clear();
        ReplacedIndexOpened replaced(oldIndex, 1, c.staleOpens);
        {
            ScopedFileSystem installed(replaced);
            add("Ana");
        }
        fs::remove(oldIndex);
        if (c.shown) {
            EXPECT_EQ(window.errors, std::vector<std::string> { c.shown });
            EXPECT_EQ(book.indexNames(), (std::vector<std::string> { "Bruno", "Carla", "Davi" }));
        } else {
            EXPECT_EQ(window.errors, std::vector<std::string> {});
            EXPECT_EQ(book.indexNames(), (std::vector<std::string> { "Ana", "Bruno", "Carla", "Davi" }));
        }
        EXPECT_EQ(book.record(2).nome, "Davi");
        EXPECT_TRUE(checkBook(book.dir()).sound()) << checkBook(book.dir()).describe();
    }
}

TEST_F(Change, AnIndexOpenedAgainIsCheckedAgainstTheListingAsItsFirstOpenWas)
{
    // The change's first read of the index comes zero-filled (0, 1, 0), so
    // it opens the index again; the client gives that open the file from
    // before another machine added Davi. Changed from it, Davi would be lost.
    start({ "Bruno", "Carla", "Davi" });
    const std::string oldIndex = (book.dir() / "old-index").string();
    book.writeBytes("old-index", BookFixture::intBytes({ 0, 1 }));
    window.errors.clear();
    using Client = StaleIndexPagesOver<ReplacedIndexOpened>;
    Client client(1, Client::Kind::OldPagesZeroFilled, oldIndex, 2, 2);
    {
        ScopedFileSystem installed(client);
        add("Ana");
    }
    fs::remove(oldIndex);
    EXPECT_EQ(window.errors, std::vector<std::string> {});
    EXPECT_EQ(book.indexNames(), (std::vector<std::string> { "Ana", "Bruno", "Carla", "Davi" }));
    EXPECT_EQ(book.record(2).nome, "Davi");
    EXPECT_TRUE(checkBook(book.dir()).sound()) << checkBook(book.dir()).describe();
}

namespace {

// A client that keeps a file's handle after its close, and gives it to the
// next open of that name with the same flags.
class KeepsHandlesAfterClose : public TestFileSystem {
public:
    ShareTraits shareTraits(const std::string& directory) override
    {
        ShareTraits traits = TestFileSystem::shareTraits(directory);
        traits.keepsHandlesAfterClose = true;
        return traits;
    }
};

// The book files closed, each with whether it was told to close at once
// right before.
std::vector<std::pair<std::string, bool>> bookFilesClosed(const std::vector<std::string>& calls)
{
    std::vector<std::pair<std::string, bool>> closed;
    for (std::size_t i = 0; i < calls.size(); ++i) {
        const std::string file = calls[i].substr(calls[i].find(' ') + 1);
        if (calls[i].starts_with("close ") && (file.starts_with("ZORVA.") || file == "TEMP.TMP")) {
            closed.emplace_back(file, i > 0 && calls[i - 1] == "releaseNoLock " + file);
        }
    }
    return closed;
}

} // namespace

TEST_F(Change, WhereTheClientKeepsHandlesAfterCloseEveryFileAChangeOpensIsClosedAtOnce)
{
    // A handle kept would be given to this machine's next change, which
    // would then read and write the file that another machine has replaced
    // since. On a local disk closing is all there is to it.
    for (const bool keeps : { true, false }) {
        SCOPED_TRACE(keeps ? "keeps handles" : "local disk");
        start({ "Bruno", "Carla" });
        KeepsHandlesAfterClose keeping;
        TestFileSystem local;
        TestFileSystem& used = keeps ? keeping : local;
        {
            ScopedFileSystem installed(used);
            add("Ana"); // rewrites the index through TEMP.TMP
            showAndDelete("Carla");
        }
        // Readers (the search before each change) keep their handles: the
        // free-slot file and the scratch file only changes open, and every
        // file a change opens is closed at once.
        const auto closed = bookFilesClosed(used.calls);
        for (const char* file : { "ZORVA.MDF", "ZORVA.MDI", "ZORVA.MEI", "TEMP.TMP" }) {
            const auto closes
                = std::count_if(closed.begin(), closed.end(), [&](const auto& c) { return c.first == file; });
            const auto atOnce = std::count_if(
                closed.begin(), closed.end(), [&](const auto& c) { return c.first == file && c.second; });
            EXPECT_GT(closes, 0) << file;
            if (!keeps) {
                EXPECT_EQ(atOnce, 0) << file;
            } else if (std::string(file) == "ZORVA.MEI" || std::string(file) == "TEMP.TMP") {
                EXPECT_EQ(atOnce, closes) << file;
            } else {
                EXPECT_GT(atOnce, 0) << file;
            }
        }
        EXPECT_EQ(book.indexNames(), (std::vector<std::string> { "Ana", "Bruno" }));
    }
}

namespace {

// Changes whose copy may stand still long enough for another copy to take
// its lock for stale.
struct ChangeUnderAShortStaleAge : StoreFixture {
    static LockTiming timing()
    {
        LockTiming timing;
        timing.staleAge = std::chrono::milliseconds(400);
        return timing;
    }
    ChangeUnderAShortStaleAge()
        : StoreFixture(timing())
    {
    }
};

} // namespace

TEST_F(ChangeUnderAShortStaleAge, AChangeWhoseLockAnotherCopyTookMeanwhileWritesNothing)
{
    // The copy stands still right after taking the lock (a machine
    // suspended, a share that does not answer), and another copy breaks the
    // lock and makes its own: whatever this copy read is out of date.
    const std::string otherLock = "Agenda writer lock\nhost=elsewhere\npid=77\nsince=1700000000\n";
    struct Case {
        const char* name;
        std::function<void()> command;
    };
    const Case cases[] = {
        { "an Add inside the index", [this] { add("Bia"); } },
        { "an Add at the index's end", [this] { add("Zeca"); } },
        { "a Delete", [this] { showAndDelete("Carla"); } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(book.file("NOREC.REC.broken"));
        start({ "Ana", "Carla", "Davi" });
        const auto before = std::vector { book.bytes("ZORVA.MDF"), book.bytes("ZORVA.MDI"), book.bytes("ZORVA.MEI") };
        window.errors.clear();
        files.failure = [&](const std::string& op, const std::string& file) {
            // Once the holder's name is sent to the disk, flushed or not.
            if ((op == "fsync" || op == "startWriteOut") && file == "NOREC.REC") {
                fs::rename(book.file("NOREC.REC"), book.file("NOREC.REC.broken"));
                std::ofstream(book.file("NOREC.REC")) << otherLock;
                std::this_thread::sleep_for(timing().staleAge / 2);
            }
            return 0;
        };
        {
            ScopedFileSystem installed(files);
            c.command();
        }
        files.failure = nullptr;
        ASSERT_EQ(window.errors.size(), 1u);
        EXPECT_EQ(window.errors[0].rfind("Esta cópia ficou parada", 0), 0u) << window.errors[0];
        EXPECT_EQ((std::vector { book.bytes("ZORVA.MDF"), book.bytes("ZORVA.MDI"), book.bytes("ZORVA.MEI") }), before);
        EXPECT_FALSE(book.exists("TEMP.TMP"));
        std::ifstream lock(book.file("NOREC.REC"));
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(lock), {}), otherLock) << "the other copy's lock stays";
        fs::remove(book.file("NOREC.REC"));
    }
}
