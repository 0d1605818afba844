// The book's directory replaced under a copy that keeps running (an
// administrator moves it aside and puts a restored copy at its path): the
// copy's next change is refused and touches neither directory, and the
// change after it goes to the directory now at the path. Through the
// window's logic, and through a long-lived process (the driver).

#include "Agenda.h"
#include "BookFixture.h"
#include "CliSupport.h"
#include "DriverProcess.h"
#include "FakeWindow.h"
#include "FileSystem.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

namespace fs = std::filesystem;

namespace {

// Moves the book's directory aside and puts at its path a copy of it as it
// was before (the restored copy). Removes the moved one at the end.
class Replacement {
public:
    explicit Replacement(BookFixture& book)
        : book_(book)
        , aside_(book.dir().string() + ".aside")
    {
    }
    ~Replacement() { fs::remove_all(aside_); }

    void replace(const std::vector<std::string>& restoredNames)
    {
        fs::remove_all(aside_); // moved aside before
        fs::rename(book_.dir(), aside_);
        fs::create_directory(book_.dir());
        book_.writeNames(restoredNames);
        asideBefore_ = snapshot(aside_);
    }
    const fs::path& aside() const { return aside_; }
    // Whether the directory moved aside is byte for byte as it was moved.
    bool asideUntouched() const { return snapshot(aside_) == asideBefore_; }

private:
    BookFixture& book_;
    fs::path aside_;
    std::map<std::string, std::string> asideBefore_;
};

bool holds(const BookFixture& book, const std::string& name)
{
    const auto names = book.indexNames();
    return std::find(names.begin(), names.end(), name) != names.end();
}

const std::string Refusal = "foi trocada por outra enquanto esta cópia estava aberta";

// The local disk reached as a share is: the directory's look of a change is
// then made beside the opens of the files.
class AsOverANetwork : public FileSystem {
public:
    ShareTraits shareTraits(const std::string& directory) override
    {
        ShareTraits traits = FileSystem::shareTraits(directory);
        traits.crossesANetwork = true;
        return traits;
    }
};

class ReplacedDirectoryReached : public ::testing::TestWithParam<bool> { };

INSTANTIATE_TEST_SUITE_P(ReplacedDirectory, ReplacedDirectoryReached, ::testing::Values(false, true),
    [](const auto& info) { return info.param ? "OverANetwork" : "OnTheLocalDisk"; });

TEST_P(ReplacedDirectoryReached, TheWindowsNextChangeIsRefusedAndTheOneAfterGoesToTheNewDirectory)
{
    AsOverANetwork overANetwork;
    std::optional<ScopedFileSystem> installed;
    if (GetParam()) {
        installed.emplace(overANetwork);
    }
    BookFixture book;
    book.writeNames({ "Ana", "Bruno" });
    Replacement replacement(book);
    FakeWindow window(book.executable());
    TAgenda agenda(window);
    agenda.FormCreate();
    window.type("Carla", "3");
    agenda.buttonAdicionaClick();
    ASSERT_TRUE(holds(book, "Carla"));

    replacement.replace({ "Ana", "Bruno" }); // the copy of before Carla
    for (const char* nome : { "Davi", "Eva" }) {
        window.type(nome, "4");
        agenda.buttonAdicionaClick();
    }
    ASSERT_EQ(window.errors.size(), 1u);
    EXPECT_NE(window.errors[0].find(Refusal), std::string::npos) << window.errors[0];
    EXPECT_TRUE(replacement.asideUntouched()) << "a change went to the directory moved aside";
    EXPECT_FALSE(fs::exists(replacement.aside() / "NOREC.REC"));
    EXPECT_EQ(book.indexNames(), (std::vector<std::string> { "Ana", "Bruno", "Eva" }));
    EXPECT_FALSE(book.exists("NOREC.REC"));

    // Delete too: the entry shown is looked for in the new directory.
    replacement.replace({ "Ana", "Eva" });
    agenda.buttonExcluiClick(); // Eva, shown after the Add
    ASSERT_EQ(window.errors.size(), 2u);
    EXPECT_NE(window.errors[1].find(Refusal), std::string::npos);
    EXPECT_TRUE(replacement.asideUntouched());
    EXPECT_EQ(book.indexNames(), (std::vector<std::string> { "Ana", "Eva" }));
}

TEST(ReplacedDirectory, ALongLivedDriversChangesNeverGoToTheDirectoryMovedAside)
{
    BookFixture book;
    book.writeNames({ "Ana", "Bruno" });
    Replacement replacement(book);
    Child driver(driverArgs(book.dir(), { "--script", "-" }), true);
    ASSERT_TRUE(driver.waitFor("ready", Millis(10000)));
    driver.send("add Carla\t3\n");
    ASSERT_TRUE(driver.waitFor("ack add Carla", Millis(10000))) << driver.transcript();

    replacement.replace({ "Ana", "Bruno" });
    driver.send("add Davi\t4\nadd Eva\t5\ndelete Bruno\n");
    driver.closeInput();
    ASSERT_TRUE(driver.readToEnd(Millis(20000))) << driver.transcript();
    const auto& lines = driver.lines();
    const auto said
        = [&](const std::string& line) { return std::find(lines.begin(), lines.end(), line) != lines.end(); };
    EXPECT_TRUE(said("failed add Davi")) << driver.transcript();
    EXPECT_TRUE(said("ack add Eva")) << driver.transcript();
    EXPECT_TRUE(said("ack delete Bruno")) << driver.transcript();
    EXPECT_TRUE(replacement.asideUntouched()) << "a change went to the directory moved aside";
    EXPECT_EQ(book.indexNames(), (std::vector<std::string> { "Ana", "Eva" }));
    EXPECT_FALSE(book.exists("NOREC.REC"));
}

} // namespace
