// zorva-book list: the entries in book order, or those whose name holds
// every word given, case and accents aside; as text with the control
// characters of the book shown escaped, or as CSV and TSV for scripts; read
// without the lock.

#include "BookChecker.h"
#include "BookFixture.h"
#include "CliSupport.h"
#include "DriverProcess.h"
#include "WriterLock.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

// In the book's order; one name holds an ESC sequence, one phone a BEL.
const std::vector<FixtureRecord> Office = {
    { "Ana Souza", "(11) 5555-1234" },
    { "\xC2ngela Maria", "2" },
    { "Jo\xE3o da Silva", "3" },
    { "JOAO SILVEIRA", "" },
    { "Mal\x1B[31mvado", "9\x07" },
    { "Z\xE9", "" },
};

// The records lie in index order, so slot n is also entry n, and every expected output below
// relies on that order. checkBook verifies it before a test compares text. ASSERT_TRUE returns
// from the function it stands in, which therefore has to be void.
void writeOffice(BookFixture& book)
{
    book.write(Office, { 0, 1, 2, 3, 4, 5 });
    ASSERT_TRUE(checkBook(book.dir()).sound()) << "the fixture is not in the book's order";
}

// One run of the tool and what it must print. The output is compared whole and in UTF-8, although
// the records hold single-byte accented letters (\xE3 comes out as ã).
struct ListCase {
    const char* name;
    std::vector<std::string> args; // after "list DIR"
    std::string output;
    int exitCode = 0;
};

// GoogleTest finds this by the argument's type, so it has to stay in the namespace of ListCase;
// without it a failure would dump the raw bytes of the struct.
void PrintTo(const ListCase& c, std::ostream* os)
{
    *os << c.name;
}

// The whole book as text.
const std::string AllOfThem = "Ana Souza        (11) 5555-1234\n"
                              "Ângela Maria     2\n"
                              "João da Silva    3\n"
                              "JOAO SILVEIRA\n"
                              "Mal\\x1B[31mvado  9\\x07\n"
                              "Zé\n"
                              "6 registros\n";

// In text, phones start two columns after the longest name as shown: the escaped "Mal\x1B[31mvado"
// takes 15 characters, so they begin after 17, and after 15 when "João da Silva" (13) is the
// longest. Characters count, not UTF-8 bytes. CSV and TSV have no count line and, off a terminal,
// keep control characters raw.
const ListCase Cases[] = {
    { "Everything", {}, AllOfThem },
    { "OneWordAnyCaseAnyAccent", { "joao" },
        "João da Silva  3\n"
        "JOAO SILVEIRA\n"
        "2 de 6 registros\n" },
    { "EveryWordMustBeThere", { "silva joão" }, "João da Silva  3\n1 de 6 registros\n" },
    { "WordsAsSeveralOperands", { "SÍLV", "jo" },
        "João da Silva  3\n"
        "JOAO SILVEIRA\n"
        "2 de 6 registros\n" },
    { "AnAccentedCapitalFindsItsLetter", { "angela" }, "Ângela Maria  2\n1 de 6 registros\n" },
    { "InsideAWord", { "ouz" }, "Ana Souza  (11) 5555-1234\n1 de 6 registros\n" },
    { "NothingFound", { "xyz" }, "0 de 6 registros\n" },
    { "ACharacterNoNameCanHold", { "Z😀" }, "0 de 6 registros\n" },
    { "BlanksAreNoWord", { "  " }, AllOfThem },
    { "Tsv", { "--format", "tsv" },
        "Nome\tTelefone\n"
        "Ana Souza\t(11) 5555-1234\n"
        "Ângela Maria\t2\n"
        "João da Silva\t3\n"
        "JOAO SILVEIRA\t\n"
        "Mal\x1B[31mvado\t9\x07\n"
        "Zé\t\n" },
    { "CsvOfTheWordsFound", { "silva", "--format", "csv" }, "Nome,Telefone\r\nJoão da Silva,3\r\n" },
};

class List : public testing::TestWithParam<ListCase> { };

TEST_P(List, ShowsTheEntriesAsked)
{
    BookFixture book;
    writeOffice(book);
    // Taken after the fixture is written and compared once the tool has ended, so a listing that
    // alters the directory fails even when its output is right.
    const auto before = snapshot(book.dir());
    std::vector<std::string> args = { "list", book.dir().string() };
    args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
    const ToolTranscript run = runToolFully(args);
    EXPECT_EQ(run.output, GetParam().output);
    EXPECT_EQ(run.errors, "");
    EXPECT_EQ(run.exitCode, GetParam().exitCode);
    EXPECT_EQ(snapshot(book.dir()), before) << "list changed the book";
}

// The case name becomes part of the test's name, so it must be unique and made of letters and
// digits only.
INSTANTIATE_TEST_SUITE_P(Cases, List, testing::ValuesIn(Cases),
    [](const testing::TestParamInfo<ListCase>& info) { return std::string(info.param.name); });

TEST(ListCommandLine, WrongUsesAndPlaces)
{
    BookFixture book;
    writeOffice(book);
    const std::string dir = book.dir().string();
    // Each of these command lines must end with 2, the code for wrong usage; a well-formed one
    // whose directory or book is at fault ends with 1, as below.
    for (const auto& args : std::vector<std::vector<std::string>> {
             { "list" },
             { "list", dir, "--format", "vcard" },
             { "list", dir, "--format", "html" },
             { "list", dir, "--wait", "5" },
             { "list", dir, "--output", dir + "/x" },
             { "list", dir, "--yes" },
             { "list", dir, "--windows-1252" },
         }) {
        EXPECT_EQ(runToolFully(args).exitCode, 2) << args.back();
    }
    const std::string nowhere = (book.dir() / "nowhere").string();
    const ToolTranscript missing = runToolFully({ "list", nowhere });
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_EQ(missing.errors, "zorva-book: " + nowhere + ": não é um diretório\n");
    // An empty book, and a book with an index entry that names no record.
    BookFixture empty;
    empty.write({}, {});
    EXPECT_EQ(runToolFully({ "list", empty.dir().string() }).output, "0 registros\n");
    BookFixture damaged;
    // One record but two index entries: 0 leads to Ana, 7 lies past the last record. Ana is still
    // listed, the count covers only what was shown, and the exit code and the error text tell of
    // the other.
    damaged.write({ { "Ana", "1" } }, { 0, 7 });
    const ToolTranscript outside = runToolFully({ "list", damaged.dir().string() });
    EXPECT_EQ(outside.exitCode, 1);
    EXPECT_EQ(outside.output, "Ana  1\n1 registro\n");
    EXPECT_EQ(outside.errors,
        "zorva-book: 1 entradas do índice apontam para fora do arquivo de dados e ficaram de fora (zorva-book "
        "check)\n");
}

TEST(ListCommandLine, ReadsWhileAnotherCopyHoldsTheLock)
{
    BookFixture book;
    writeOffice(book);
    // This test process is alive: the tool could never take its lock.
    {
        // The temporary stream closes at the end of this statement, so the lock's text is complete
        // on disk before the tool starts.
        std::ofstream(book.file("NOREC.REC"), std::ios::binary) << LockHolder::self().toText();
    }
    const ToolTranscript run = runToolFully({ "list", book.dir().string(), "ana" });
    EXPECT_EQ(run.exitCode, 0) << run.errors;
    EXPECT_EQ(run.output, "Ana Souza  (11) 5555-1234\n1 de 6 registros\n");
    // The listing must also leave the other holder's lock file in place.
    EXPECT_TRUE(book.exists("NOREC.REC"));
}

TEST(ListCommandLine, OnATerminalEveryFormatShowsTheControlsEscaped)
{
    BookFixture book;
    writeOffice(book);
    PseudoTerminal pty;
    // An empty path would leave the command below ending in a bare ">".
    ASSERT_FALSE(pty.terminal().empty());
    const std::string command = std::string("'") + ZORVA_BOOK_PATH + "' list '" + book.dir().string()
        + "' mal --format tsv > " + pty.terminal();
    EXPECT_EQ(shell(command), 0);
    // The TSV of the text as shown: its backslashes doubled as TSV has them.
    const std::string expected = "Nome\tTelefone\nMal\\\\x1B[31mvado\t9\\\\x07\n";
    EXPECT_EQ(pty.read(expected.size()), expected);
}

} // namespace
