// A book that the user may read but not write: browsing and Search work,
// Add and Delete say "File access denied", and not a byte changes. Two ways
// to be without write access: as an unprivileged user (needs root to switch
// to one), or through a read-only bind mount in a user and mount namespace
// of the test's own. The book lies in a directory of the test's own under
// /tmp, which the unprivileged user can reach wherever the tests were built.

#include "BookChecker.h"
#include "DriverProcess.h"
#include "SkipForWantOf.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;

struct NoWriteAccess {
    const char* what;
    // The command that runs the driver on the book in work/book without
    // write access (work is the test's own directory under /tmp, open to
    // every user); empty, with what this machine lacks in lacking, when it
    // cannot.
    std::vector<std::string> (*command)(const fs::path& work, std::string& lacking);
};

void PrintTo(const NoWriteAccess& way, std::ostream* out)
{
    *out << way.what;
}

// User 65534 may reach nothing of the build tree (a clone under a private
// home directory), so it runs a copy of the driver beside the book.
std::vector<std::string> asNobody(const fs::path& work, std::string& lacking)
{
    if (geteuid() != 0) {
        lacking = "switching to an unprivileged user needs root";
        return {};
    }
    const fs::path driver = work / "driver" / "agenda_driver";
    fs::create_directories(driver.parent_path());
    fs::copy_file(driverPath(), driver);
    fs::permissions(driver, fs::perms(0755));
    const std::string as65534 = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
    if (shell(as65534 + "test -x '" + driver.string() + "'") != 0) {
        lacking = "setpriv is missing, or user 65534 cannot run a program in " + work.string()
            + " (is /tmp mounted noexec?)";
        return {};
    }
    return { "setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", driver.string(), (work / "book").string(),
        "--script", "-" };
}

std::vector<std::string> onReadOnlyMount(const fs::path& work, std::string& lacking)
{
    if (shell("unshare -rm true 2>/dev/null") != 0) {
        lacking = "user and mount namespaces are not allowed here (unshare -rm failed)";
        return {};
    }
    return { "unshare", "-rm", "sh", "-c",
        "mount --bind \"$0\" \"$0\" && mount -o remount,bind,ro \"$0\" && exec \"$1\" \"$0\" --script -",
        (work / "book").string(), driverPath() };
}

class ReadOnly : public ::testing::TestWithParam<NoWriteAccess> { };

} // namespace

TEST_P(ReadOnly, BrowsingAndSearchWorkAndChangesAreDeniedWithoutChangingAByte)
{
    ScratchDir work("readonly", "/tmp");
    const fs::path book = work.path() / "book";
    fs::create_directories(book);
    fs::permissions(book, fs::perms(0755));
    runScript(book, "add Ana\t1\nadd Bruno\t2\nadd Carla\t3\ndelete Carla\n");
    std::string lacking;
    auto command = GetParam().command(work.path(), lacking);
    if (command.empty()) {
        SKIP_FOR_WANT_OF(lacking);
    }
    const auto before = snapshot(book);

    Child driver(command, true);
    driver.send("list\nsearch Br\nnext\nprev\nadd Zed\t9\ndelete Ana\nlist\n");
    driver.closeInput();
    ASSERT_TRUE(driver.readToEnd(Millis(30000))) << driver.transcript();
    EXPECT_EQ(describeStatus(driver.wait(Millis(10000))), "ok") << driver.transcript();

    const std::vector<std::string> expected { "ready", "entry Ana\t1", "entry Bruno\t2", "end list 2", "found Bruno",
        "at Bruno", // Next past the last entry (the window would have it disabled) shows the last one
        "at Ana", "begin add Zed", "error File access denied", "failed add Zed", "begin delete Ana",
        "box Exclusão: Deseja mesmo excluir este registro?", "error File access denied", "failed delete Ana",
        "entry Ana\t1", "entry Bruno\t2", "end list 2", "done" };
    EXPECT_EQ(driver.lines(), expected) << driver.transcript();
    EXPECT_EQ(snapshot(book), before);
    EXPECT_TRUE(checkBook(book, true).sound());
}

INSTANTIATE_TEST_SUITE_P(Ways, ReadOnly,
    ::testing::Values(
        NoWriteAccess { "UnprivilegedUser", asNobody }, NoWriteAccess { "ReadOnlyMount", onReadOnlyMount }),
    [](const auto& info) { return std::string(info.param.what); });
