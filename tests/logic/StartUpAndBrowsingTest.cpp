// The book's files: the record layout, opening, reading, the status line and
// browsing, checked against books made byte by byte.

#include "Book.h"
#include "BookChecker.h"
#include "BookFixture.h"
#include "EInOutError.h"
#include "Mensagens.h"
#include "StoreFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Adds nothing to StoreFixture but a suite name of its own. The book, the window, the agenda and
// the recording file system come from the base, so each test starts on a directory and a window
// that no other test has touched.
struct StoreFiles : StoreFixture { };

// The files that make up a book: data, index and free slots. The lock NOREC.REC is left out
// because it exists only while a change runs, so the loops over this list would be wrong about it.
const std::string BookFiles[] = { "ZORVA.MDF", "ZORVA.MDI", "ZORVA.MEI" };

} // namespace

TEST_F(StoreFiles, TextsOf255BytesSurviveAndLongerOnesAreCut)
{
    // The name typed is 260 bytes and the phone 256. The bytes past 255 differ from the rest, so
    // the comparisons also show that the cut is made at the end: a phone cut at its start would
    // still hold the "0".
    const std::string full(255, 'n');
    book.writeNames({});
    agenda.FormCreate();
    window.type(full + "extra", std::string(255, '9') + "0");
    agenda.buttonAdicionaClick();
    ASSERT_TRUE(window.errors.empty());
    EXPECT_EQ(book.record(0).nome, full);
    EXPECT_EQ(book.record(0).fone, std::string(255, '9'));

    // A second agenda has no memory of the Add, so what it shows has been through the data file
    // and back.
    TAgenda reader(window);
    reader.FormCreate();
    EXPECT_EQ(window.nome, full);
    EXPECT_EQ(window.fone, std::string(255, '9'));
}

TEST_F(StoreFiles, FirstStartCreatesThreeEmptyFiles)
{
    agenda.FormCreate();
    EXPECT_TRUE(window.errors.empty());
    for (const std::string& name : BookFiles) {
        ASSERT_TRUE(book.exists(name)) << name;
        // The files have no header: a book without entries is three files of 0 bytes.
        EXPECT_EQ(book.size(name), 0u) << name;
    }
    EXPECT_EQ(window.nome, "");
    EXPECT_EQ(window.fone, "");
    EXPECT_EQ(window.status, " Telefones Cadastrados: 0");
    // The window keeps a button in this map once its state has been set. A count of 0 therefore
    // says that Add was not touched at all, which is more than finding it enabled.
    EXPECT_EQ(window.buttons.count(Botao::Adiciona), 0u) << "Add is never disabled";
    EXPECT_FALSE(window.enabled(Botao::Procura));
    EXPECT_FALSE(window.enabled(Botao::Exclui));
    EXPECT_FALSE(window.enabled(Botao::Next));
    EXPECT_FALSE(window.enabled(Botao::Prev));
}

// The three files are made only when none of them is there. If even one exists, the missing ones
// stay missing, because an empty file put beside old data would pass for a book without entries.
TEST_F(StoreFiles, OpeningNeverEmptiesAFileThatExists)
{
    struct Case {
        const char* name;
        std::vector<std::string> present;
        std::string error;
    };
    // Reading needs no free-slot file: without one the book is read (here a
    // damaged index of 0x41 bytes).
    const Case cases[] = {
        { "only the data file", { "ZORVA.MDF" }, "File not found" },
        { "index missing", { "ZORVA.MDF", "ZORVA.MEI" }, "File not found" },
        { "free-slot file missing", { "ZORVA.MDF", "ZORVA.MDI" }, "Read beyond end of file" },
        { "only the index", { "ZORVA.MDI" }, "File not found" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what the case before left. Removing a file that is not there is no error, so the
        // first round needs no special treatment.
        for (const std::string& name : BookFiles) {
            fs::remove(book.file(name));
        }
        for (const std::string& name : c.present) {
            book.writeBytes(name, std::vector<unsigned char>(512, 0x41));
        }
        // One window and one agenda serve all the cases, so the old error has to go before the
        // list is compared with exactly one.
        window.errors.clear();
        agenda.FormCreate();
        EXPECT_EQ(window.errors, std::vector<std::string> { c.error });
        for (const std::string& name : BookFiles) {
            bool wasPresent = std::find(c.present.begin(), c.present.end(), name) != c.present.end();
            // Checks both directions: a file that was there is not removed, and one that was
            // missing is not made.
            EXPECT_EQ(book.exists(name), wasPresent) << name;
            if (wasPresent) {
                EXPECT_EQ(book.size(name), 512u) << name;
            }
        }
    }
}

TEST_F(StoreFiles, AnUnreadableFileIsAccessDenied)
{
    book.writeNames({ "Ana" });
    TestFileSystem files;
    // The hook is asked before a call is passed on. An errno value makes that call fail with it, 0
    // lets it through.
    files.failure = [](const std::string& op, const std::string& file) {
        return op == "open" && file == "ZORVA.MDI" ? EACCES : 0;
    };
    // Declared after the file system it installs, so it is destroyed first and no call can reach
    // an object that is gone.
    ScopedFileSystem installed(files);
    agenda.FormCreate();
    EXPECT_EQ(window.errors, std::vector<std::string> { "File access denied" });
}

// The index is the second file opened. When that open fails, the data file is already open and has
// to be closed on the way out.
TEST_F(StoreFiles, AFailedOpenClosesWhatItOpened)
{
    book.writeNames({ "Ana" });
    TestFileSystem files;
    files.failure = [](const std::string& op, const std::string& file) {
        return op == "open" && file == "ZORVA.MDI" ? EMFILE : 0;
    };
    ScopedFileSystem installed(files);
    agenda.FormCreate();
    EXPECT_EQ(window.errors, std::vector<std::string> { "Too many open files" });
    int opens = 0, closes = 0;
    for (const std::string& call : files.calls) {
        // rfind with position 0 tests for a prefix, and the bool counts as 0 or 1. The prefix with
        // ZORVA keeps the open of the book's directory, which stays open on purpose, out of both
        // counts.
        opens += call.rfind("open ZORVA", 0) == 0;
        closes += call.rfind("close ZORVA", 0) == 0;
    }
    // The data file and the index. The open that fails is recorded as well.
    EXPECT_EQ(opens, 2); // reading needs no free-slot file
    EXPECT_EQ(closes, 1); // the data file, opened before
}

TEST_F(StoreFiles, TheBookLivesBesideTheExecutableWhateverTheCurrentDirectory)
{
    BookFixture elsewhere;
    const fs::path before = fs::current_path();
    fs::current_path(elsewhere.dir());
    agenda.FormCreate();
    // The current directory belongs to the whole process. It is put back before the checks and
    // before elsewhere goes away, so later tests do not run in a directory that is gone.
    fs::current_path(before);
    EXPECT_EQ(agenda.diretorio(), book.dir().string() + "/");
    EXPECT_TRUE(book.exists("ZORVA.MDF"));
    EXPECT_FALSE(elsewhere.exists("ZORVA.MDF"));
}

TEST_F(StoreFiles, AnExistingBookShowsItsFirstEntryInIndexOrder)
{
    // Slots in another order than the names: the index decides.
    book.write({ { "Carla", "3" }, { "Ana", "1" }, { "Bruno", "2" } }, { 1, 2, 0 });
    agenda.FormCreate();
    EXPECT_EQ(window.nome, "Ana");
    EXPECT_EQ(window.fone, "1");
    // PosAtual counts places in the index, slot counts records in the data file. Ana is at place 0
    // of the index and in slot 1. Reading slot 0 directly would have shown Carla.
    EXPECT_EQ(agenda.vista().PosAtual, 0);
    EXPECT_EQ(agenda.vista().Registro->slot, 1);
    EXPECT_EQ(window.status, " Telefones Cadastrados: 3");
}

// A read ahead may be used only for the directory it was made for. Both cases must show the same
// entry, so the opens of the index are what tells a read that was taken from one that was dropped.
TEST_F(StoreFiles, AReadAheadOfTheBooksDirectoryIsWhatTheWindowShowsFirst)
{
    book.write({ { "Carla", "3" }, { "Ana", "1" }, { "Bruno", "2" } }, { 1, 2, 0 });
    BookFixture elsewhere;
    elsewhere.write({ { "Zeca", "9" } }, { 0 });
    struct Case {
        const char* name;
        const BookFixture& readAhead;
        // 1 means that FormCreate used what was read. 2 means one open in the other directory and
        // one in this book's.
        int opensOfTheIndex; // by the read ahead and FormCreate together
    };
    const Case cases[] = {
        { "this book's directory: taken, not read again", book, 1 },
        { "another directory: this book read", elsewhere, 2 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeWindow w(book.executable());
        TAgenda a(w);
        // The read ahead is made inside the recorded block, or its own open of the index would be
        // missing from the count.
        const auto calls = callsWhile([&] {
            FirstReadAhead readAhead(c.readAhead.dir().string() + "/");
            a.FormCreate(&readAhead);
        });
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "open ZORVA.MDI"), c.opensOfTheIndex);
        EXPECT_TRUE(w.errors.empty());
        EXPECT_EQ(w.nome, "Ana");
        EXPECT_EQ(w.fone, "1");
        EXPECT_EQ(a.vista().Registro->slot, 1);
        EXPECT_EQ(w.status, " Telefones Cadastrados: 3");
    }
}

TEST_F(StoreFiles, AReadAheadThatFailsIsShownAsFormCreatesOwnFailure)
{
    book.writeNames({ "Ana" });
    files.failure = [](const std::string& op, const std::string& file) {
        return op == "open" && file == "ZORVA.MDI" ? EACCES : 0;
    };
    // Must be in place before the read ahead is made, since that is where the failing open
    // happens.
    ScopedFileSystem installed(files);
    FirstReadAhead readAhead(book.dir().string() + "/");
    agenda.FormCreate(&readAhead);
    // Exactly one error: the failure is told once, not by the read ahead and again by FormCreate.
    EXPECT_EQ(window.errors, std::vector<std::string> { "File access denied" });
    // With no book read there is no count, so the status line stays empty instead of saying 0.
    EXPECT_EQ(window.status, "");
}

TEST_F(StoreFiles, AReadAheadOfAMissingBookMakesNothingAndFormCreateMakesIt)
{
    {
        // A copy that ends before its window: the book stays as it was.
        FirstReadAhead readAhead(book.dir().string() + "/");
    }
    for (const std::string& name : BookFiles) {
        EXPECT_FALSE(book.exists(name)) << name;
    }
    // One file there and two missing: not read, nothing made or put back.
    book.writeBytes("ZORVA.MDF", std::vector<unsigned char>(512, 0x41));
    // take() gives nothing for a book with only some of its files, which leaves the error to
    // FormCreate.
    EXPECT_FALSE(FirstReadAhead(book.dir().string() + "/").take());
    EXPECT_FALSE(book.exists("ZORVA.MDI"));
    EXPECT_FALSE(book.exists("ZORVA.MEI"));
    // Back to a directory without any of the three files, the one state in which FormCreate makes
    // a book.
    fs::remove(book.file("ZORVA.MDF"));

    FirstReadAhead readAhead(book.dir().string() + "/");
    agenda.FormCreate(&readAhead);
    EXPECT_TRUE(window.errors.empty());
    for (const std::string& name : BookFiles) {
        EXPECT_TRUE(book.exists(name)) << name;
    }
    EXPECT_EQ(window.status, " Telefones Cadastrados: 0");
}

// Next needs an entry after the position, Prev a position above 0, Delete and Search a book that
// is not empty. In the middle of three the position is 1: 1 < 2 enables Next and 1 > 0 enables
// Prev.
TEST_F(StoreFiles, StatusFollowsCountAndPosition)
{
    struct Case {
        const char* name;
        int count;
        int clicksNext;
        bool next, prev, exclui, procura;
    };
    const Case cases[] = {
        { "empty book", 0, 0, false, false, false, false },
        { "one entry", 1, 0, false, false, true, true },
        { "first of three", 3, 0, true, false, true, true },
        { "middle of three", 3, 1, true, true, true, true },
        { "last of three", 3, 2, false, true, true, true },
        { "twelve entries", 12, 0, true, false, true, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> names;
        for (int i = 0; i < c.count; ++i) {
            // One-letter names from A on, already in index order. Twelve entries end at L and give
            // the status line a count of two digits.
            names.push_back(std::string(1, static_cast<char>('A' + i)));
        }
        book.writeNames(names);
        FakeWindow w(book.executable());
        TAgenda a(w);
        a.FormCreate();
        for (int i = 0; i < c.clicksNext; ++i) {
            a.buttonNextClick();
        }
        EXPECT_EQ(w.enabled(Botao::Next), c.next);
        EXPECT_EQ(w.enabled(Botao::Prev), c.prev);
        EXPECT_EQ(w.enabled(Botao::Exclui), c.exclui);
        EXPECT_EQ(w.enabled(Botao::Procura), c.procura);
        EXPECT_EQ(w.status, " Telefones Cadastrados: " + std::to_string(c.count));
    }
}

// Reading must work while another copy holds the lock, so a step in either direction may not even
// try to open NOREC.REC.
TEST_F(StoreFiles, BrowsingStepsThroughTheIndexAndTakesNoLock)
{
    book.write({ { "Carla", "3" }, { "Ana", "1" }, { "Bruno", "2" } }, { 1, 2, 0 });
    agenda.FormCreate();
    struct Step {
        bool next;
        const char* nome;
        const char* fone;
        int position;
    };
    const Step steps[] = { { true, "Bruno", "2", 1 }, { true, "Carla", "3", 2 }, { false, "Bruno", "2", 1 },
        { false, "Ana", "1", 0 } };
    for (const Step& step : steps) {
        bool lockSeen = false;
        TestFileSystem files;
        // Used here as an observer: it notes an open of the lock file and returns 0, so every call
        // goes through.
        files.failure = [&](const std::string& op, const std::string& file) {
            lockSeen |= file == "NOREC.REC" && op == "open";
            return 0;
        };
        ScopedFileSystem installed(files);
        step.next ? agenda.buttonNextClick() : agenda.buttonPrevClick();
        EXPECT_EQ(window.nome, step.nome);
        EXPECT_EQ(window.fone, step.fone);
        EXPECT_EQ(agenda.vista().PosAtual, step.position);
        EXPECT_FALSE(lockSeen);
    }
    EXPECT_TRUE(window.errors.empty());
}

// Another copy deletes entries while this window shows one: a button set
// before the change leads past the end of the index as it is now. What is
// shown is the last entry (none when the book was left empty), never an
// error; a Search in a book left empty finds nothing.
TEST_F(StoreFiles, BrowsingOrSearchingPastAShrunkIndexShowsWhatIsLeftWithoutAnError)
{
    enum class Click { Next, Prev, Search };
    struct Case {
        const char* name;
        int clicksNext; // before the other copy's change
        std::vector<std::string> left;
        Click click;
        const char* nome;
        int position;
        bool notFound;
    };
    // A step past the end falls back to the last place. In the first case the window is at 1 and
    // Next asks for 2, but two entries remain, so it shows place 1, Bruno. In the third, Prev goes
    // from 2 to 1, one entry remains, and it shows place 0, Ana.
    const Case cases[] = {
        { "next, the last entry deleted", 1, { "Ana", "Bruno" }, Click::Next, "Bruno", 1, false },
        { "next, two deleted", 1, { "Ana" }, Click::Next, "Ana", 0, false },
        { "prev, below the end", 2, { "Ana" }, Click::Prev, "Ana", 0, false },
        { "next, the book left empty", 1, {}, Click::Next, "", 0, false },
        { "search, the book left empty", 0, {}, Click::Search, "", 0, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        book.writeNames({ "Ana", "Bruno", "Carla" });
        FakeWindow w(book.executable());
        TAgenda a(w);
        a.FormCreate();
        for (int i = 0; i < c.clicksNext; ++i) {
            a.buttonNextClick();
        }
        // Rewrites the files behind the agenda's back. Its position and buttons still belong to
        // the book of three.
        book.writeNames(c.left);
        if (c.click == Click::Search) {
            w.type("Bruno", "");
            a.buttonProcuraClick();
        } else {
            c.click == Click::Next ? a.buttonNextClick() : a.buttonPrevClick();
        }
        // The message is built only when the check fails, so front() is not called on an empty
        // list.
        EXPECT_TRUE(w.errors.empty()) << w.errors.front();
        EXPECT_EQ(w.nome, c.nome);
        EXPECT_EQ(a.vista().PosAtual, c.position);
        EXPECT_EQ(w.status, " Telefones Cadastrados: " + std::to_string(c.left.size()));
        // Holds in each case: what is shown is the last entry, or there is none.
        EXPECT_FALSE(w.enabled(Botao::Next));
        EXPECT_EQ(w.boxes.size(), c.notFound ? 1u : 0u);
        // EXPECT does not end the test, so a missing box has to be ruled out again before boxes[0]
        // is read.
        if (c.notFound && !w.boxes.empty()) {
            EXPECT_EQ(w.boxes[0].texto, Mensagem::NomeNaoEncontrado);
        }
    }
}

TEST_F(StoreFiles, NoDescriptorOutlivesACommand)
{
    book.writeNames({ "Ana", "Bruno" });
    // Only the book's directory stays open, so that calls name files in it
    // without looking the directory up again. A directory is told by the
    // open file itself, not by its name: the one an earlier test kept may
    // have been removed since ("/tmp/... (deleted)").
    auto openDescriptors = [] {
        std::size_t files = 0;
        for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
            // Follows the link to the open file itself. The descriptor that this very loop holds
            // on /proc/self/fd is a directory too and so is not counted. With the error code, an
            // entry that cannot be examined does not throw.
            std::error_code error;
            files += fs::is_directory(entry.path(), error) ? 0 : 1;
        }
        return files;
    };
    const auto before = openDescriptors();
    agenda.FormCreate();
    // Two records fill slots 0 and 1, and the second place of the index now names slot 5. The step
    // fails after files were opened, which is the path most likely to leave one open.
    book.write({ { "Ana", "1" }, { "Bruno", "2" } }, { 0, 5 }); // a slot past the data file
    agenda.buttonNextClick(); // fails: Bruno cannot be read
    ASSERT_EQ(window.errors, std::vector<std::string> { "Read beyond end of file" });
    EXPECT_EQ(openDescriptors(), before);
}

TEST(ApplicationTitle, IsTheExecutableNameWithItsFirstLetterAsItIs)
{
    EXPECT_EQ(TituloAplicacao("/opt/agenda/zorva"), "zorva");
    // The directory and the extension are dropped, the first letter is kept and the others become
    // small.
    EXPECT_EQ(TituloAplicacao("/opt/agenda/ZORVA.EXE"), "Zorva");
    // The dot in the directory's name is not taken for the start of the extension.
    EXPECT_EQ(TituloAplicacao("/x.y/Agenda.Bin"), "Agenda");
}

TEST_F(StoreFiles, DeleteWithNoEntryShownSaysSoAndChangesNothing)
{
    // The first entry cannot be read at start-up: the index names a slot
    // past the data file.
    book.write({ { "Ana", "1" } }, { 5 });
    agenda.FormCreate();
    ASSERT_EQ(window.errors, std::vector<std::string> { "Read beyond end of file" });
    agenda.buttonExcluiClick();
    ASSERT_EQ(window.boxes.size(), 1u) << "no question about an entry nobody sees";
    EXPECT_EQ(window.boxes[0].texto, Mensagem::NenhumRegistroMostrado);
    // The index still names slot 5: Delete neither removed the entry nor mended the file.
    EXPECT_EQ(book.index(), std::vector<std::int32_t> { 5 });
    EXPECT_FALSE(book.exists("NOREC.REC"));
}

namespace {

// Runs out of memory while a command reads the index.
class OutOfMemoryFileSystem : public FileSystem {
public:
    // Remembers which descriptor is the index, since pread is given a number and no path. Each
    // open of the index sets it anew, so the second command fails just as the first does.
    int open(const std::string& path, int flags, mode_t mode) override
    {
        const int fd = FileSystem::open(path, flags, mode);
        if (path.ends_with("ZORVA.MDI")) {
            index_ = fd;
        }
        return fd;
    }
    ssize_t pread(int fd, void* buffer, size_t count, off_t offset) override
    {
        if (fd == index_) {
            // Not an errno and not a file error, so it gets past handlers that expect only those
            // and tests the one that catches the rest.
            throw std::bad_alloc();
        }
        return FileSystem::pread(fd, buffer, count, offset);
    }

private:
    // Matches no descriptor, so reads pass until the index has been opened.
    int index_ = -1;
};

} // namespace

// Add fails while it changes the book, Search while it only reads. Both must end in an error box,
// with no exception reaching the window's code.
TEST_F(StoreFiles, AnyFailureOfACommandIsAnErrorBoxAndTheLockIsReleased)
{
    start({ "Ana", "Bruno" });
    OutOfMemoryFileSystem exhausted;
    {
        ScopedFileSystem installed(exhausted);
        add("Carla");
        search("Bruno");
    }
    EXPECT_EQ(window.errors, (std::vector<std::string> { Mensagem::SemMemoria, Mensagem::SemMemoria }));
    EXPECT_FALSE(book.exists("NOREC.REC"));
    EXPECT_EQ(book.indexNames(), (std::vector<std::string> { "Ana", "Bruno" }));
    // Run with the normal file system again: the same agenda can still take the lock and change
    // the book after the failures.
    add("Carla");
    EXPECT_EQ(book.indexNames(), (std::vector<std::string> { "Ana", "Bruno", "Carla" }));
}

// Either lost file can be worked out from the other. Slots 0 to 2 exist: without the index, those
// not free are 0 and 2, Ana and Carla. Without the free-slot file, the one not in the index is 1.
TEST_F(StoreFiles, ALostIndexOrFreeSlotFileIsToldAtStartUpAndMadeAgainByTheNextChange)
{
    struct Case {
        const char* lost;
        bool startUpFails;
    };
    const Case cases[] = { { "ZORVA.MDI", true }, { "ZORVA.MEI", false } };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lost);
        // A book of its own for each case, so that the backup directories counted at the end come
        // from this case alone.
        BookFixture lostBook;
        FakeWindow lostWindow(lostBook.executable());
        TAgenda lostAgenda(lostWindow);
        // Ana and Carla live, slot 1 free.
        lostBook.write({ { "Ana", "1" }, { "Beto", "2" }, { "Carla", "3" } }, { 0, 2 }, { 1 });
        fs::remove(lostBook.file(c.lost));
        lostAgenda.FormCreate();
        if (c.startUpFails) {
            EXPECT_EQ(lostWindow.errors, std::vector<std::string> { "File not found" });
            ASSERT_EQ(lostWindow.boxes.size(), 1u);
            // The error text alone does not say which file is gone, so the box has to name it.
            EXPECT_NE(lostWindow.boxes[0].texto.find(c.lost), std::string::npos) << lostWindow.boxes[0].texto;
        } else {
            EXPECT_TRUE(lostWindow.errors.empty());
            EXPECT_EQ(lostWindow.nome, "Ana");
        }
        lostWindow.type("Bruno", "9");
        lostAgenda.buttonAdicionaClick();
        // The count is the one from start-up: the Add itself brought no further error.
        EXPECT_EQ(lostWindow.errors.size(), c.startUpFails ? 1u : 0u);
        const BookReport report = checkBook(lostBook.dir(), true);
        EXPECT_TRUE(report.sound()) << report.describe();
        // Made again: every slot not free is live (Beto stays deleted), or
        // every slot not live is free.
        EXPECT_EQ(report.names, (std::vector<std::string> { "Ana", "Bruno", "Carla" }));
        EXPECT_EQ(lostBook.backupDirectories(), 1) << "a copy of the files as they were";
    }
}
