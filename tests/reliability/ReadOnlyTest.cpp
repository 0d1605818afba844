// A book that the user may read but not write: browsing and Search work,
// Add and Delete say "File access denied", and not a byte changes. Two ways
// to be without write access: as an unprivileged user (needs root to switch
// to one), or through a read-only bind mount in a user and mount namespace
// of the test's own.

#include "BookChecker.h"
#include "DriverProcess.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

struct NoWriteAccess {
    const char* what;
    // The command that runs the driver on dir without write access; empty
    // with a reason in skip when this machine cannot.
    std::vector<std::string> (*command)(const std::string& dir, std::string& skip);
};

std::vector<std::string> asNobody(const std::string& dir, std::string& skip)
{
    if (geteuid() != 0) {
        skip = "switching to an unprivileged user needs root";
        return {};
    }
    if (shell("setpriv --reuid=65534 --regid=65534 --clear-groups test -x '" + driverPath() + "'") != 0) {
        skip = "setpriv is missing, or user 65534 cannot run the driver where it was built";
        return {};
    }
    return {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", driverPath(), dir, "--script", "-"};
}

std::vector<std::string> onReadOnlyMount(const std::string& dir, std::string& skip)
{
    if (shell("unshare -rm true 2>/dev/null") != 0) {
        skip = "user and mount namespaces are not allowed here (unshare -rm failed)";
        return {};
    }
    return {"unshare", "-rm", "sh", "-c",
            "mount --bind \"$0\" \"$0\" && mount -o remount,bind,ro \"$0\" && exec \"$1\" \"$0\" --script -", dir,
            driverPath()};
}

class ReadOnly : public ::testing::TestWithParam<NoWriteAccess> {};

}  // namespace

TEST_P(ReadOnly, BrowsingAndSearchWorkAndChangesAreDeniedWithoutChangingAByte)
{
    ScratchDir book("readonly");
    runScript(book.path(), "add Ana\t1\nadd Bruno\t2\nadd Carla\t3\ndelete Carla\n");
    std::string skip;
    auto command = GetParam().command(book.path().string(), skip);
    if (command.empty()) {
        GTEST_SKIP() << skip;
    }
    const auto before = snapshot(book.path());

    Child driver(command, true);
    driver.send("list\nsearch Br\nnext\nprev\nadd Zed\t9\ndelete Ana\nlist\n");
    driver.closeInput();
    ASSERT_TRUE(driver.readToEnd(Millis(30000))) << driver.transcript();
    EXPECT_EQ(describeStatus(driver.wait(Millis(10000))), "ok") << driver.transcript();

    const std::vector<std::string> expected{
        "ready",
        "entry Ana\t1", "entry Bruno\t2", "end list 2",
        "found Bruno",
        "error Read beyond end of file",  // Next past the last entry: the window would have it disabled
        "at Ana",
        "begin add Zed", "error File access denied", "failed add Zed",
        "begin delete Ana", "box Exclusão: Deseja mesmo excluir este registro?", "error File access denied",
        "failed delete Ana",
        "entry Ana\t1", "entry Bruno\t2", "end list 2",
        "done"};
    EXPECT_EQ(driver.lines(), expected) << driver.transcript();
    EXPECT_EQ(snapshot(book.path()), before);
    EXPECT_TRUE(checkBook(book.path(), true).sound());
}

INSTANTIATE_TEST_SUITE_P(Ways, ReadOnly,
                         ::testing::Values(NoWriteAccess{"UnprivilegedUser", asNobody},
                                           NoWriteAccess{"ReadOnlyMount", onReadOnlyMount}),
                         [](const auto& info) { return std::string(info.param.what); });
