// The window logic in a directory shared with other users: a window closed
// while it waits, another user's files that block a change and are named in
// the error box, and a book shared by a group.

#include "Book.h"
#include "BookFixture.h"
#include "LiveHolder.h"
#include "Mensagens.h"
#include "OtherUser.h"
#include "StoreFixture.h"
#include "WriterLock.h"

#include <gtest/gtest.h>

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

// Plants a lock, a foreign file or an oversized data file next to the book, clicks Add, then
// compares the error boxes and the files on disk with what was there before. The book has to be
// written by start before shareWith runs, because shareWith changes the owner of files that must
// already exist. Where another user must do the clicking, addAs runs it in a child and brings the
// error boxes back as text, and the test judges the rest from the files. The short lock times keep
// the waits to milliseconds.
LockTiming quickTiming()
{
    LockTiming timing;
    timing.pollInterval = 1ms;
    timing.staleAge = 50ms;
    timing.askAfter = 1h;
    return timing;
}

struct HostileShare : StoreFixture {
    HostileShare()
        : StoreFixture(quickTiming())
    {
    }

    // The book's files made the victim's, in a directory every user may
    // write, with or without the sticky bit.
    void shareWith(uid_t owner, gid_t group, fs::perms directoryMode, fs::perms fileMode)
    {
        // permissions replaces the whole mode, so a call without the sticky bit also clears one
        // that was set before.
        fs::permissions(book.dir(), directoryMode);
        for (const char* name : { "ZORVA.MDF", "ZORVA.MDI", "ZORVA.MEI" }) {
            ASSERT_EQ(chown(book.file(name).c_str(), owner, group), 0);
            fs::permissions(book.file(name), fileMode);
        }
    }
    // Clicks Add as user in a child; returns the error boxes, one a line.
    std::string addAs(const OtherUser& user, const std::string& nome)
    {
        std::string errors;
        const int result = runAs(
            user,
            [&](std::string& out) {
                // The child works on its own copy of window, so its error boxes reach the test
                // only through out.
                add(nome);
                for (const std::string& error : window.errors) {
                    out += error + "\n";
                }
                return 0;
            },
            &errors);
        // An EXPECT, because the fatal ASSERT form cannot be used in a function that returns a
        // value.
        EXPECT_EQ(result, 0) << "could not run as uid " << user.uid;
        return errors;
    }
    struct stat status(const std::string& name) const
    {
        // Zeroed first, so a file that does not exist, for which lstat fails, reads as mode 0. The
        // group test relies on this to see that the lock is gone.
        struct stat info { };
        // lstat looks at a planted link itself; stat would report the owner of the link's target.
        lstat(book.file(name).c_str(), &info);
        return info;
    }
};

} // namespace

TEST_F(HostileShare, AWindowClosedWhileItWaitsGivesItsChangeUp)
{
    start({ "Bruno", "Carla" });
    LiveHolder other;
    std::ofstream(book.file(WriterLock::FileName)) << other.lockText();
    // Passes 1 to 4 leave the request false and pass 5 sets it. A final count of exactly 5
    // therefore shows that the wait ended at the first pass that saw the request.
    window.onMessages = [&](int pass) { window.closeRequested = pass >= 5; };
    add("Ana");
    EXPECT_EQ(window.messagePasses, 5);
    EXPECT_FALSE(added("Ana"));
    // The question time is one hour, so a box here could not come from ordinary waiting.
    EXPECT_TRUE(window.boxes.empty()) << "nothing asked";
    EXPECT_TRUE(window.errors.empty());
    EXPECT_TRUE(window.windowEnabled);
    EXPECT_EQ(window.nome, "Ana") << "the typed name stays";
    std::ifstream lock(book.file(WriterLock::FileName));
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(lock), {}), other.lockText()) << "the holder's lock stays";
}

TEST_F(HostileShare, AnotherUsersFileBlocksAChangeInAStickyDirectoryAndIsNamed)
{
    if (const std::string why = whyNoOtherUser(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    enum class Kind { File, Link, Fifo, Directory };
    const std::pair<Kind, const char*> kinds[] = { { Kind::File, "a file" }, { Kind::Link, "a link" },
        { Kind::Fifo, "a FIFO" }, { Kind::Directory, "a directory" } };
    const OtherUser victim { VictimUid, VictimUid, {} };
    for (const bool sticky : { true, false }) {
        for (const char* name : { Book::ScratchFileName, WriterLock::FileName }) {
            // Two directory modes, two names and four kinds make 16 rounds, each starting from a
            // fresh book.
            for (const auto& [kind, kindName] : kinds) {
                SCOPED_TRACE(std::string(kindName) + " at " + name + (sticky ? ", sticky" : ", not sticky"));
                start({ "Bruno", "Carla" });
                // In a sticky directory a file can be removed or renamed only by its owner, the
                // directory's owner or root. shareWith leaves the directory's owner alone, so
                // owning the book does not help the victim here.
                shareWith(VictimUid, VictimUid, sticky ? fs::perms::all | fs::perms::sticky_bit : fs::perms::all,
                    fs::perms(0644));
                const fs::path at = book.file(name);
                switch (kind) {
                case Kind::File:
                    std::ofstream(at) << "x";
                    break;
                case Kind::Link:
                    // The target lies outside the book's directory and exists, so code that
                    // followed the link would act on the wrong file.
                    fs::create_symlink("/etc/passwd", at);
                    break;
                case Kind::Fifo:
                    ASSERT_EQ(mkfifo(at.c_str(), 0600), 0);
                    break;
                case Kind::Directory:
                    fs::create_directory(at);
                    break;
                }
                // lchown changes the link itself, where chown would change its target.
                ASSERT_EQ(lchown(at.c_str(), HostileUid, HostileUid), 0);
                const auto indexBefore = book.bytes("ZORVA.MDI");

                const std::string errors = addAs(victim, "Ana");
                if (sticky) {
                    // addAs ends each box with a newline, so an exact match also proves that there
                    // was just one box.
                    EXPECT_EQ(errors,
                        std::string(name)
                            + " pertence a outro usuário (uid 60002) e não pode ser "
                              "removido. Nada foi alterado: peça a esse usuário ou ao "
                              "administrador que o apague da pasta da agenda\n");
                    EXPECT_EQ(book.bytes("ZORVA.MDI"), indexBefore);
                    EXPECT_EQ(status(name).st_uid, HostileUid) << "left where it was";
                } else {
                    EXPECT_EQ(errors, "");
                    EXPECT_TRUE(added("Ana"));
                    // symlink_status does not follow the link. A plain exists would answer for the
                    // target and report true even for a link.
                    EXPECT_FALSE(fs::exists(fs::symlink_status(at))) << "removed, not followed";
                }
                // The scratch name is checked only when it was not the planted one, since a
                // planted file stays in a sticky directory.
                EXPECT_FALSE(fs::exists(book.file(Book::ScratchFileName)) && name != Book::ScratchFileName);
                if (name != WriterLock::FileName) {
                    EXPECT_FALSE(fs::exists(fs::symlink_status(book.file(WriterLock::FileName))))
                        << "the victim's lock is released";
                }
                // Runs as the test's own user, clears what a sticky round left behind, and does
                // nothing if the file is already gone.
                fs::remove_all(at);
                for (const auto& entry : fs::directory_iterator(book.dir())) {
                    EXPECT_FALSE(entry.path().string().ends_with(".broken")) << entry.path();
                }
            }
        }
    }
}

TEST_F(HostileShare, AGroupSharedBookStaysTheGroupsWhateverAMembersUmask)
{
    if (const std::string why = whyNoOtherUser(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    start({ "Bruno", "Carla" });
    shareWith(VictimUid, OfficeGid, fs::perms::all, fs::perms(0664)); // no setgid bit
    // A member whose own group is another, with umask 077, adds; then the
    // owner, through the group, adds and deletes.
    EXPECT_EQ(addAs({ MemberUid, MemberUid, { OfficeGid }, 077 }, "Ana"), "");
    // Without the setgid bit a new file takes its creator's group, and umask 077 cuts 0664 down to
    // 0600. Finding OfficeGid and 0664 shows that a change restores both.
    for (const char* name : { "ZORVA.MDF", "ZORVA.MDI", "ZORVA.MEI" }) {
        SCOPED_TRACE(name);
        EXPECT_EQ(status(name).st_gid, OfficeGid);
        EXPECT_EQ(status(name).st_mode & 07777, 0664u);
    }
    EXPECT_EQ(status(WriterLock::FileName).st_mode, 0u) << "released";
    // A file replaced by the member now belongs to the member, so the victim can get at it only
    // through the group.
    EXPECT_EQ(addAs({ VictimUid, VictimUid, { OfficeGid }, 022 }, "Bia"), "");
    EXPECT_EQ(book.indexNames(), (std::vector<std::string> { "Ana", "Bia", "Bruno", "Carla" }));
}

namespace {

// Stands in for a user outside the group: root's own fchown would succeed, and the refusal could
// not be tested.
struct GroupRefused : TestFileSystem {
    int fchown(int, uid_t, gid_t) override
    {
        errno = EPERM;
        return -1;
    }
};

} // namespace

TEST_F(HostileShare, AChangeThatCannotKeepTheGroupIsRefusedBeforeAnythingIsReplaced)
{
    // Changing the group freely needs root. If the process already had OfficeGid as its group, new
    // files could get it without fchown.
    if (geteuid() != 0 || getegid() == OfficeGid) {
        GTEST_SKIP() << "only root can give the book a group of its own";
    }
    start({ "Bruno", "Carla" });
    shareWith(getuid(), OfficeGid, fs::perms::all, fs::perms(0664));
    const auto indexBefore = book.bytes("ZORVA.MDI");
    GroupRefused refusing;
    {
        ScopedFileSystem installed(refusing);
        add("Ana");
    }
    // Fatal, because the next check reads errors[0].
    ASSERT_EQ(window.errors.size(), 1u);
    EXPECT_EQ(window.errors[0],
        "ZORVA.MDI pertence ao grupo gid 60100, do qual este usuário não faz parte, e os outros usuários do "
        "grupo não poderiam mais abrir a agenda. Nada foi alterado");
    EXPECT_EQ(book.bytes("ZORVA.MDI"), indexBefore);
    EXPECT_FALSE(book.exists(Book::ScratchFileName));
    EXPECT_FALSE(book.exists(WriterLock::FileName));

    // Where the group's bits give nothing the others' do not, the group does
    // not matter and the change goes ahead.
    fs::permissions(book.file("ZORVA.MDI"), fs::perms(0666));
    window.errors.clear();
    {
        ScopedFileSystem installed(refusing);
        add("Ana");
    }
    EXPECT_TRUE(window.errors.empty());
    EXPECT_TRUE(added("Ana"));
}

TEST_F(HostileShare, ADataFilePastSlotNumbersIsAnErrorBoxWithTheLockReleased)
{
    start({ "Bruno", "Carla" });
    // The size is 2^31 records of 512 bytes, or 2^40 bytes. Slots 0 to INT32_MAX are then all
    // taken and the next number would not fit in 32 bits. The sum is done in uintmax_t because
    // INT32_MAX + 1 overflows an int.
    fs::resize_file(book.file("ZORVA.MDF"), (std::uintmax_t { INT32_MAX } + 1) * 512);
    add("Ana");
    ASSERT_EQ(window.errors.size(), 1u);
    EXPECT_EQ(window.errors[0],
        "ZORVA.MDF está danificado: tem mais registros do que a agenda pode numerar. Nada foi alterado");
    EXPECT_FALSE(book.exists(WriterLock::FileName));
    EXPECT_EQ(book.index().size(), 2u) << "nothing added";
}
