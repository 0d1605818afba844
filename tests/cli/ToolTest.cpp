// The executable's command line: help, version, usage errors, exit codes.

#include "BookFixture.h"
#include "CliSupport.h"

#include <gtest/gtest.h>

#include <fstream>

// Runs the real executable through runTool and judges it only by its exit code and output. Success
// is 0, and so is an import that merely skips known names. Damage found or a refused operation is
// 1, and a wrong command line is 2. Tests that need a book build their own BookFixture, so none
// depends on another. Inside the exit code test the order does matter, since every command sees
// the book as the previous ones left it.
TEST(ToolCommandLine, HelpAndVersionExitZero)
{
    const ToolRun help = runTool({ "--help" });
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.output.find("Uso: zorva-book COMANDO DIR"), std::string::npos) << help.output;
    const ToolRun version = runTool({ "--version" });
    EXPECT_EQ(version.exitCode, 0);
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test; the version text that follows is left open.
    EXPECT_EQ(version.output.rfind("zorva-book ", 0), 0u) << version.output;
}

// The book is real and holds a contact, so a 2 comes from the arguments and not from a missing
// book.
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
        { "export", dir, "--format", "vcard", "--windows-1252" },
        { "export", dir, "--format", "csv", "--vcard-version", "4.0" },
        { "export", dir, "--format", "vcard", "--vcard-version", "2.1" },
        { "import", dir, dir + "/x.csv", "--windows-1252" },
        { "check", dir, "--output", dir + "/x.csv" },
        { "check", dir, "--update" },
        { "export", dir, "--format", "csv", "--quiet" },
        { "backup", dir, dir + "/copia", "--all-phones" },
        { "import", dir, "-", "-" },
    };
    for (const auto& args : wrong) {
        // Joined only to name the failing row. EXPECT lets the remaining rows run after a failure.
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
    // The command line is well formed here, so a missing directory gives 1 and not 2.
    EXPECT_EQ(runTool({ "check", (book.dir() / "nowhere").string() }).exitCode, 1);
    EXPECT_EQ(runTool({ "backup", dir, (book.dir() / "copy").string() }).exitCode, 0);
    EXPECT_EQ(runTool({ "backup", dir, (book.dir() / "copy").string() }).exitCode, 1) << "an existing DEST is refused";
    const ToolRun exported = runTool({ "export", dir, "--format", "csv" });
    EXPECT_EQ(exported.exitCode, 0);
    // The whole output is compared: the header, the order of the entries and the CRLF after the
    // last line too.
    EXPECT_EQ(exported.output, "Nome,Telefone\r\nAna,tel Ana\r\nBia,tel Bia\r\n");

    // Only refusals make an import fail: a name already in the book is skipped.
    const auto contacts = book.dir() / "new.csv";
    {
        // The temporary stream closes at the end of this statement, so the file is complete before
        // the tool reads it. "ana" matches the book's "Ana" despite its case, which leaves Caio as
        // the one new contact.
        std::ofstream(contacts) << "Nome,Telefone\nCaio,1\nana,2\n";
    }
    EXPECT_EQ(runTool({ "import", dir, contacts.string(), "--dry-run" }).exitCode, 0);
    EXPECT_EQ(book.indexNames(), (std::vector<std::string> { "Ana", "Bia" })) << "a dry run changes nothing";
    EXPECT_EQ(runTool({ "import", dir, contacts.string() }).exitCode, 0);
    EXPECT_EQ(book.indexNames(), (std::vector<std::string> { "Ana", "Bia", "Caio" }));
    {
        // Opening the file again empties it, so only Davi and Eva are offered. One refused row
        // makes the exit code 1 but does not undo the good one: Davi is in the book afterwards.
        std::ofstream(contacts) << "Nome,Telefone\nDavi,3\n\"Eva\t\",4\n";
    }
    EXPECT_EQ(runTool({ "import", dir, contacts.string() }).exitCode, 1) << "a tab in a name is refused";
    EXPECT_EQ(book.indexNames(), (std::vector<std::string> { "Ana", "Bia", "Caio", "Davi" }));
    EXPECT_EQ(runTool({ "import", dir, (book.dir() / "nowhere.csv").string() }).exitCode, 1);

    // Damaged: check says so; repair fixes it.
    book.writeBytes("ZORVA.MEI", BookFixture::intBytes({ 0 }));
    // The index now holds the single number 0, although four names were listed a moment ago.
    EXPECT_EQ(runTool({ "check", dir }).exitCode, 1);
    EXPECT_EQ(runTool({ "repair", dir }).exitCode, 0);
    EXPECT_EQ(runTool({ "check", dir }).exitCode, 0);
}

TEST(ToolCommandLine, CheckShowsTheBooksNamesEscaped)
{
    BookFixture book;
    // The index order { 0, 1 } puts Z before Ana. That makes check complain, and so print the name
    // with the control sequence.
    book.write({ { "Z\x1B[2J", "1" }, { "Ana", "2" } }, { 0, 1 }); // out of order
    const ToolRun check = runTool({ "check", book.dir().string() });
    EXPECT_EQ(check.exitCode, 1);
    // The doubled backslash stands for one in the output: the tool prints the four characters \x1B
    // in place of the ESC byte.
    EXPECT_NE(check.output.find("'Z\\x1B[2J' antes de 'Ana'"), std::string::npos) << check.output;
    EXPECT_EQ(check.output.find('\x1B'), std::string::npos) << "a raw ESC reached the terminal";
}

// The five bytes Windows-1252 leaves undefined are the C1 controls of their
// number wherever the tool shows a name: escaped alike by check and list,
// never turned into U+FFFD, which would lose which byte the book holds.
TEST(ToolCommandLine, CheckShowsTheUndefinedBytesAsListDoes)
{
    BookFixture book;
    book.write({ { "Z\x81\x9D", "1" }, { "Ana", "2" } }, { 0, 1 }); // out of order
    const ToolRun check = runTool({ "check", book.dir().string() });
    EXPECT_EQ(check.exitCode, 1);
    EXPECT_NE(check.output.find("'Z\\u{0081}\\u{009D}' antes de 'Ana'"), std::string::npos) << check.output;
    const ToolRun list = runTool({ "list", book.dir().string() });
    // The same spelling as in check, so a name seen in one command can be found in the other.
    EXPECT_NE(list.output.find("Z\\u{0081}\\u{009D}"), std::string::npos) << list.output;
}
