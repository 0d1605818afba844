// The executable's command line: help, version, usage errors, exit codes.

#include "BookFixture.h"
#include "CliSupport.h"

#include <gtest/gtest.h>

#include <fstream>

TEST(ToolCommandLine, HelpAndVersionExitZero)
{
    const ToolRun help = runTool({ "--help" });
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.output.find("Uso: zorva-book COMANDO DIR"), std::string::npos) << help.output;
    const ToolRun version = runTool({ "--version" });
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.output.rfind("zorva-book ", 0), 0u) << version.output;
}

TEST(ToolCommandLine, UsageErrorsExitTwo)
{
    BookFixture book;
    book.writeNames({ "Ana" });
    const std::string dir = book.dir().string();
    const std::vector<std::vector<std::string>> wrong = {
        {},
        { "frobnicate", dir },
        { "check" },
        { "check", dir, "extra" },
        { "check", dir, "--wait", "5" },
        { "repair", dir, "--wait", "soon" },
        { "repair", dir, "--wait" },
        { "backup", dir },
        { "export", dir },
        { "export", dir, "--format", "xml" },
        { "import", dir },
        { "export", dir, "--format", "csv", "--dry-run" },
        { "check", dir, "--no-such-option" },
    };
    for (const auto& args : wrong) {
        std::string line;
        for (const auto& a : args) {
            line += a + " ";
        }
        EXPECT_EQ(runTool(args).exitCode, 2) << line;
    }
}

TEST(ToolCommandLine, ExitCodesOfTheCommands)
{
    BookFixture book;
    book.writeNames({ "Ana", "Bia" });
    const std::string dir = book.dir().string();
    EXPECT_EQ(runTool({ "check", dir }).exitCode, 0);
    EXPECT_EQ(runTool({ "check", (book.dir() / "nowhere").string() }).exitCode, 1);
    EXPECT_EQ(runTool({ "backup", dir, (book.dir() / "copy").string() }).exitCode, 0);
    EXPECT_EQ(runTool({ "backup", dir, (book.dir() / "copy").string() }).exitCode, 1) << "an existing DEST is refused";
    const ToolRun exported = runTool({ "export", dir, "--format", "csv" });
    EXPECT_EQ(exported.exitCode, 0);
    EXPECT_EQ(exported.output, "Ana\ttel Ana\nBia\ttel Bia\n");

    const auto contacts = book.dir() / "new.tsv";
    {
        std::ofstream(contacts) << "Caio\t1\nana\t2\n";
    }
    EXPECT_EQ(runTool({ "import", dir, contacts.string(), "--dry-run" }).exitCode, 1) << "ana is in the book";
    EXPECT_EQ(book.indexNames(), (std::vector<std::string> { "Ana", "Bia" })) << "a dry run changes nothing";
    EXPECT_EQ(runTool({ "import", dir, contacts.string() }).exitCode, 1);
    EXPECT_EQ(book.indexNames(), (std::vector<std::string> { "Ana", "Bia", "Caio" }));
    {
        std::ofstream(contacts) << "Davi\t3\n";
    }
    EXPECT_EQ(runTool({ "import", dir, contacts.string() }).exitCode, 0);

    // Damaged: check says so; repair fixes it.
    book.writeBytes("ZORVA.MEI", BookFixture::intBytes({ 0 }));
    EXPECT_EQ(runTool({ "check", dir }).exitCode, 1);
    EXPECT_EQ(runTool({ "repair", dir }).exitCode, 0);
    EXPECT_EQ(runTool({ "check", dir }).exitCode, 0);
}
