// A book on a share client that breaks the lock's rules (smbnetfs) is read,
// never changed, whichever front end asks: the tool's import and repair, the
// book's own changes, and the window. The mount type is pretended through
// the file system seam.

#include "Agenda.h"
#include "Book.h"
#include "BookBackup.h"
#include "BookFixture.h"
#include "BookImport.h"
#include "BookRepair.h"
#include "CliSupport.h"
#include "FakeWindow.h"
#include "Mensagens.h"
#include "PatientWaiter.h"
#include "ShareClient.h"
#include "TestFileSystem.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>

namespace {

// A file system whose book directory seems to be on a mount of this type.
struct PretendedMount : TestFileSystem {
    // Set before the file system is installed, so that every question about the share gets this
    // answer.
    std::string type;
    ShareTraits shareTraits(const std::string& directory) override
    {
        // Starts from the real traits and replaces a single field. The verdict comes from the
        // program's own ofMountType, so the tests exercise its list of mount types and not a flag
        // set by hand.
        ShareTraits traits = TestFileSystem::shareTraits(directory);
        traits.breaksTheRules = ShareTraits::ofMountType(type).breaksTheRules;
        return traits;
    }
};

using Files = std::map<std::string, std::vector<unsigned char>>;

// The bytes of the book's three files by name, so that two moments compare with ==. The lock and
// TEMP.TMP are not included; a test that cares about them checks them separately.
Files filesOf(const BookFixture& book)
{
    Files files;
    for (const char* name : { "ZORVA.MDF", "ZORVA.MDI", "ZORVA.MEI" }) {
        files[name] = book.bytes(name);
    }
    return files;
}

// One way to change the book. It is handed a lock already held, so a refusal seen by the test
// comes from the change itself and not from taking the lock.
struct Change {
    const char* name;
    std::function<void(const std::string& dir, WriterLock& lock)> run;
};

// Each entry would really alter the book the test prepares: Carla is new, Ana is there to be
// removed or given another phone, and the repair has a partial index entry to cut. A change with
// nothing to do could otherwise pass for a refused one.
const std::vector<Change>& changes()
{
    static const std::vector<Change> list = {
        { "import",
            [](const std::string& dir, WriterLock& lock) {
                importContacts(dir, lock, { { "Carla", "3" } });
            } },
        { "repair", [](const std::string& dir, WriterLock& lock) { repairBook(dir, lock); } },
        { "add",
            [](const std::string& dir, WriterLock& lock) {
                TRegistro record;
                record.setNome("Carla");
                Book::change(dir, lock, [&](Book& book) { book.add(record); });
            } },
        { "remove",
            [](const std::string& dir, WriterLock& lock) {
                Book::change(dir, lock, [](Book& book) { book.remove(std::string("Ana")); });
            } },
        { "set a phone",
            [](const std::string& dir, WriterLock& lock) {
                Book::change(dir, lock, [](Book& book) { book.setPhone("Ana", "9"); });
            } },
    };
    return list;
}

TEST(UnsafeShare, EveryChangeOfTheBookIsRefusedThereAndChangesNothing)
{
    for (const char* type : { "fuse.smbnetfs", "fuse.gvfsd-fuse" }) {
        for (const Change& change : changes()) {
            SCOPED_TRACE(std::string(type) + ": " + change.name);
            // A fresh book for each of the ten pairs of mount type and change, so one that slipped
            // through cannot affect the next.
            BookFixture book;
            book.writeNames({ "Ana", "Bruno" });
            book.writeBytes("ZORVA.MEI", { 0x07, 0x00 }); // a partial entry, for the repair to cut
            const Files before = filesOf(book);
            PretendedMount files;
            files.type = type;
            // Declared after files, and so destroyed before it: the installed file system never
            // outlives its object.
            ScopedFileSystem installed(files);
            PatientWaiter waiter;
            auto lock = WriterLock::acquire(bookDir(book.dir()), waiter);
            // Taking the lock succeeds even on such a share; only the change is refused.
            ASSERT_NE(lock, nullptr);
            try {
                change.run(bookDir(book.dir()), *lock);
                // Reached only when nothing was thrown. An exception of another type passes the
                // handler below and fails the test as well.
                ADD_FAILURE() << "changed without a refusal";
            } catch (const EUnsafeShareClient& refusal) {
                EXPECT_EQ(refusal.client(), type);
                EXPECT_EQ(refusal.code(), EROFS);
            }
            EXPECT_EQ(filesOf(book), before);
            EXPECT_FALSE(book.exists("TEMP.TMP"));
            // Equal bytes alone would miss a write that put back the same content, so the recorded
            // calls are searched too for writes to the book's files and for renames.
            for (const std::string& call : files.calls) {
                EXPECT_FALSE(call.starts_with("pwrite ZORVA") || call.starts_with("rename")) << call;
            }
        }
    }
}

TEST(UnsafeShare, TheKernelsClientsAndSshfsKeepTheRulesAndChange)
{
    // fuse.sshfs is here to show that the "fuse." prefix alone is no ground for refusal.
    for (const char* type : { "cifs", "nfs4", "fuse.sshfs", "ext4" }) {
        SCOPED_TRACE(type);
        BookFixture book;
        book.writeNames({ "Ana", "Bruno" });
        PretendedMount files;
        files.type = type;
        ScopedFileSystem installed(files);
        PatientWaiter waiter;
        auto lock = WriterLock::acquire(bookDir(book.dir()), waiter);
        importContacts(bookDir(book.dir()), *lock, { { "Carla", "3" } });
        EXPECT_EQ(book.indexNames(), (std::vector<std::string> { "Ana", "Bruno", "Carla" }));
    }
}

// Reading and a backup, which writes only into its own new directory, go on.
TEST(UnsafeShare, TheBookIsStillReadAndBackedUpThere)
{
    BookFixture book;
    book.writeNames({ "Ana", "Bruno" });
    PretendedMount files;
    files.type = "fuse.smbnetfs";
    ScopedFileSystem installed(files);
    std::string first;
    // The name is copied out inside the callback, while the book is open.
    Book::read(bookDir(book.dir()), [&](Book& opened) { first = opened.entryAt(0).record.Nome(); });
    EXPECT_EQ(first, "Ana");
    PatientWaiter waiter;
    auto lock = WriterLock::acquire(bookDir(book.dir()), waiter);
    const BackupResult copy = backupBook(bookDir(book.dir()), *lock, bookDir(book.dir() / "copy"));
    EXPECT_EQ(copy.copied.size(), 3u);
}

// The window says so before it asks anything or takes the lock, in the
// message the book's refusal carries.
TEST(UnsafeShare, TheWindowWarnsBeforeTheQuestionAndTakesNoLock)
{
    BookFixture book;
    book.writeNames({ "Ana", "Bruno" });
    const Files before = filesOf(book);
    PretendedMount files;
    files.type = "fuse.smbnetfs";
    ScopedFileSystem installed(files);
    FakeWindow window(book.executable());
    TAgenda agenda(window);
    agenda.FormCreate();
    // Start-up has already read the book through this file system. Clearing the record here means
    // that what is found at the end comes from the two clicks alone.
    files.calls.clear();
    window.type("Carla", "3");
    agenda.buttonAdicionaClick();
    agenda.buttonExcluiClick();
    std::string expected = Mensagem::CompartilhamentoInseguro;
    // Puts the mount type in place of the two characters "%s". If the message had no such mark,
    // replace would throw and the test would fail.
    expected.replace(expected.find("%s"), 2, "fuse.smbnetfs");
    // One box for each click. A delete question asked before or after the warning would make a
    // third.
    ASSERT_EQ(window.boxes.size(), 2u);
    for (const MessageBoxShown& box : window.boxes) {
        EXPECT_EQ(box.texto, expected);
        EXPECT_EQ(box.titulo, Mensagem::TituloAviso);
    }
    // The refusal is shown as a warning, never through the error box.
    EXPECT_EQ(window.errors, std::vector<std::string> {});
    EXPECT_EQ(files.calls, std::vector<std::string> {}) << "the lock or the files were touched";
    EXPECT_EQ(filesOf(book), before);
}

} // namespace
