// zorva-book import through the executable, as an administrator runs it on
// the files Google Contacts, Outlook, Thunderbird, phones and spreadsheets
// write: the exact report and exit status of each run, and the book
// checked afterwards; then every argument that cannot be read, which stops
// the import before the book is touched.

#include "BookChecker.h"
#include "BookFixture.h"
#include "CliSupport.h"
#include "ContactFiles.h"
#include "DriverProcess.h"
#include "SkipForWantOf.h"
#include "Utf16File.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

namespace {

// The length comes from the string and not from a terminating null, so bytes with nulls in them,
// such as UTF-16 text or the start of a ZIP file, are written whole.
void writeFile(const std::filesystem::path& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

// In name order, as the test writes it with the index 0, 1. Ana Souza is also in the Outlook file
// with another phone, which gives the skip and update cases something to meet. The contacts the
// cases add sort between her and Zeca, so expected books begin with the first entry and end with
// the second.
const std::vector<Entry> StartingBook = { { "Ana Souza", "(11) 3333-4444" }, { "Zeca", "1" } };

// One run of the import. The report is compared as a whole, so it must list every line the tool
// prints, in order, with the totals last.
struct ReportCase {
    const char* what;
    std::vector<std::pair<std::string, std::string>> files; // name, bytes; "-" goes on standard input
    std::vector<std::string> options;
    std::vector<std::string> report; // "@" stands for the directory of the files
    int exitCode;
    std::vector<Entry> book; // afterwards, in index order
};

// Shows the case's name in a failure and not the whole of its files and reports.
void PrintTo(const ReportCase& c, std::ostream* os)
{
    *os << c.what;
}

// The directory changes from run to run, so the cases write "@" for it: with dir "/tmp/f",
// "@a.csv: linha 3" becomes "/tmp/f/a.csv: linha 3". Lines that do not begin with "@", such as the
// totals and those of standard input, come back as they are.
std::string withDirectory(std::string line, const std::string& dir)
{
    if (line.starts_with("@")) {
        line.replace(0, 1, dir + "/");
    }
    return line;
}

class ImportReport : public testing::TestWithParam<ReportCase> { };

// Writes the case's files, runs one import over StartingBook and compares the full report, the
// exit status and the book afterwards.
TEST_P(ImportReport, SaysWhatBecameOfEveryContact)
{
    BookFixture book;
    book.write(
        { { StartingBook[0].nome, StartingBook[0].fone }, { StartingBook[1].nome, StartingBook[1].fone } }, { 0, 1 });
    // Kept apart from the book's directory, so the input files never lie among the book's own.
    const ScratchDir files("import-files");
    std::vector<std::string> args = { "import", book.dir().string() };
    // Stays without a value unless the case has a file named "-", whose bytes then go to the
    // tool's standard input and not to disk. As there is one such input, a case can have only one
    // "-".
    std::optional<std::string> input;
    for (const auto& [name, bytes] : GetParam().files) {
        if (name == "-") {
            input = bytes;
            args.push_back("-");
        } else {
            writeFile(files.path() / name, bytes);
            args.push_back((files.path() / name).string());
        }
    }
    args.insert(args.end(), GetParam().options.begin(), GetParam().options.end());
    const ToolRun run = runToolSaying(args, input);

    std::string expected;
    for (const std::string& line : GetParam().report) {
        expected += withDirectory(line, files.path().string()) + "\n";
    }
    // Equality and not a search: a missing line, one too many or two in the wrong order all fail.
    EXPECT_EQ(run.output, expected);
    EXPECT_EQ(run.exitCode, GetParam().exitCode);
    for (const char c : run.output) {
        // The cast matters where char is signed: the bytes of UTF-8 letters are negative there and
        // would fall below 0x20. LF is the one control character allowed, so a CR or ESC copied
        // from a file fails.
        ASSERT_TRUE(static_cast<unsigned char>(c) >= 0x20 || c == '\n')
            << "a raw control character reached the terminal";
    }
    EXPECT_EQ(soundBook(book.dir()), GetParam().book);
}

// Reports are in UTF-8 and books in single bytes, so ã is \xE3 in an expected entry. Skipped
// contacts leave the exit status at 0; a refused one makes it 1, even when others were stored.
// --quiet leaves the refusals and the totals. Without --update the Outlook phone is only reported,
// and with --dry-run the book stays StartingBook. "Farm\xE1" is split from "cia" because c is a
// hex digit and would be taken into the escape.
INSTANTIATE_TEST_SUITE_P(Files, ImportReport,
    testing::Values(
        ReportCase { "google_contacts", { { "google.csv", GoogleContactsCsv2024 } }, {},
            {
                "@google.csv: linha 2: incluído 'Carla Dias' (telefones deixados de fora: cel +55 11 97777-6666, trab "
                "+55 11 3333-4444)",
                "@google.csv: linha 3: incluído 'Padaria Pão Quente'",
                "@google.csv: linha 4: incluído 'Bruno Lima'",
                "3 incluídos, 0 pulados, 0 recusados",
            },
            0,
            { StartingBook[0], { "Bruno Lima", "+55 11 5555-0000" }, { "Carla Dias", "+55 11 98888-7777" },
                { "Padaria P\xE3o Quente", "+55 11 2222-1111" }, StartingBook[1] } },
        ReportCase { "google_contacts_all_phones", { { "google.csv", GoogleContactsCsv2024 } }, { "--all-phones" },
            {
                "@google.csv: linha 2: incluído 'Carla Dias'",
                "@google.csv: linha 3: incluído 'Padaria Pão Quente'",
                "@google.csv: linha 4: incluído 'Bruno Lima'",
                "3 incluídos, 0 pulados, 0 recusados",
            },
            0,
            { StartingBook[0], { "Bruno Lima", "+55 11 5555-0000" },
                { "Carla Dias", "cel +55 11 98888-7777 / cel +55 11 97777-6666 / trab +55 11 3333-4444" },
                { "Padaria P\xE3o Quente", "+55 11 2222-1111" }, StartingBook[1] } },
        ReportCase { "outlook_a_name_in_the_book_with_another_phone", { { "outlook.csv", OutlookCsv } }, {},
            {
                "@outlook.csv: linha 2: pulado 'Ana Souza': já está na agenda como 'Ana Souza', com outro telefone: "
                "'(11) 3333-4444' (o arquivo tem '(11) 98888-7777'; --update o troca)",
                "@outlook.csv: linha 3: incluído 'Oficina Mecânica Silva'",
                "@outlook.csv: linha 4: incluído 'Rui Barros'",
                "2 incluídos, 1 pulado, 0 recusados",
            },
            0,
            { StartingBook[0], { "Oficina Mec\xE2nica Silva", "(11) 2222-1111" }, { "Rui Barros", "" },
                StartingBook[1] } },
        ReportCase { "outlook_update", { { "outlook.csv", OutlookCsv } }, { "--update" },
            {
                "@outlook.csv: linha 2: atualizado 'Ana Souza': telefone '(11) 3333-4444' → '(11) 98888-7777' "
                "(telefones deixados de fora: casa (11) 3333-4444, fax (11) 3333-4445)",
                "@outlook.csv: linha 3: incluído 'Oficina Mecânica Silva'",
                "@outlook.csv: linha 4: incluído 'Rui Barros'",
                "2 incluídos, 1 atualizado, 0 pulados, 0 recusados",
            },
            0,
            { { "Ana Souza", "(11) 98888-7777" }, { "Oficina Mec\xE2nica Silva", "(11) 2222-1111" },
                { "Rui Barros", "" }, StartingBook[1] } },
        ReportCase { "outlook_update_dry_run", { { "outlook.csv", OutlookCsv } }, { "--update", "--dry-run" },
            {
                "@outlook.csv: linha 2: seria atualizado 'Ana Souza': telefone '(11) 3333-4444' → '(11) 98888-7777' "
                "(telefones deixados de fora: casa (11) 3333-4444, fax (11) 3333-4445)",
                "@outlook.csv: linha 3: seria incluído 'Oficina Mecânica Silva'",
                "@outlook.csv: linha 4: seria incluído 'Rui Barros'",
                "2 seriam incluídos, 1 seria atualizado, 0 pulados, 0 recusados (simulação: a agenda não mudou)",
            },
            0, StartingBook },
        ReportCase { "thunderbird_quiet", { { "thunderbird.csv", ThunderbirdCsv } }, { "--quiet" },
            {
                "@thunderbird.csv: linha 4: recusado 'Otto \U0001F600': o nome tem um caractere que a agenda não "
                "guarda: \U0001F600 (U+1F600)",
                "2 incluídos, 0 pulados, 1 recusado",
            },
            1,
            { StartingBook[0], { "Livraria Cultura Viva", "(21) 2555-0200" }, { "Marta Rocha", "(21) 99555-0102" },
                StartingBook[1] } },
        ReportCase { "android_on_standard_input", { { "-", AndroidVcard21 } }, {},
            {
                "entrada padrão: cartão 1 (linha 1): incluído 'Paulo Almeida' (telefones deixados de fora: casa "
                "+551155556666, trab +551133334444)",
                "entrada padrão: cartão 2 (linha 9): incluído 'Farmácia Central'",
                "2 incluídos, 0 pulados, 0 recusados",
            },
            0,
            { StartingBook[0],
                { "Farm\xE1"
                  "cia Central",
                    "+551140041234" },
                { "Paulo Almeida", "+5511911112222" }, StartingBook[1] } },
        ReportCase { "spreadsheet_unicode_text", { { "planilha.txt", utf16File(SpreadsheetUnicodeText) } }, {},
            {
                "@planilha.txt: linha 2: incluído 'Souza, Ana; filha'",
                "@planilha.txt: linha 3: incluído 'João Ávila'",
                "2 incluídos, 0 pulados, 0 recusados",
            },
            0,
            { StartingBook[0], { "Jo\xE3o \xC1vila", "(11) 4444-3333" }, { "Souza, Ana; filha", "(11) 5555-1234" },
                StartingBook[1] } },
        ReportCase { "what_would_act_on_the_terminal_is_shown_escaped",
            { { "lista.csv",
                "Nome,Telefone\n\x1B[31mVermelho,1\nabc\xE2\x80\xAE"
                "fed,2\nJos\xC3\xA9,3\nJo\xE3o Lima,4\n" } },
            {},
            {
                "@lista.csv: linha 2: recusado '\\x1B[31mVermelho': o nome tem um caractere de controle (U+001B)",
                "@lista.csv: linha 3: recusado 'abc\\u{202E}fed': o nome tem um caractere que a agenda não guarda: "
                "\\u{202E} (U+202E)",
                "@lista.csv: linha 4: incluído 'José'",
                "@lista.csv: linha 5: recusado 'Jo\\xE3o Lima': o nome tem um byte que não é UTF-8 (0xE3) num texto "
                "em UTF-8",
                "1 incluído, 0 pulados, 3 recusados",
            },
            1, { StartingBook[0], { "Jos\xE9", "3" }, StartingBook[1] } },
        ReportCase { "an_extra_field_and_a_card_without_its_end",
            { { "a.csv", "Nome,Telefone\nSouza, Ana,1\nBia,2\n" },
                { "b.vcf",
                    "BEGIN:VCARD\nVERSION:3.0\nFN:Caio\nTEL:3\n"
                    "BEGIN:VCARD\nVERSION:3.0\nFN:Dora\nTEL:4\nEND:VCARD\n" } },
            {},
            {
                "@a.csv: linha 2: recusado 'Souza': a linha tem 3 campos, mais que os 2 do cabeçalho (um separador "
                "fora de aspas?)",
                "@a.csv: linha 3: incluído 'Bia'",
                "@b.vcf: cartão 1 (linha 1): recusado 'Caio': o cartão não termina com END:VCARD (outro começa na "
                "linha 5)",
                "@b.vcf: cartão 2 (linha 5): incluído 'Dora'",
                "2 incluídos, 0 pulados, 2 recusados",
            },
            1, { StartingBook[0], { "Bia", "2" }, { "Dora", "4" }, StartingBook[1] } }),
    [](const auto& info) { return std::string(info.param.what); });

// What an import is given that cannot be read: made in dir, beside a file
// that could.
struct UnreadableCase {
    const char* what;
    // Called when dir already holds bom.csv, which one case uses as if it were a directory. What
    // it returns is both the argument and the beginning of the expected message.
    std::function<std::string(const std::filesystem::path& dir)> make; // the argument
    std::string message; // after "zorva-book: ARGUMENT: "
};

// Names the case in a failure; a function has no form worth printing.
void PrintTo(const UnreadableCase& c, std::ostream* os)
{
    *os << c.what;
}

// Writes the file and gives its path back as a string, ready to be a command-line argument.
std::string madeFile(const std::filesystem::path& path, const std::string& bytes)
{
    writeFile(path, bytes);
    return path.string();
}

class UnreadableArgument : public testing::TestWithParam<UnreadableCase> { };

// Gives the tool a good file and then the case's argument. The only output may be the error for
// the second, and the book must be the same before and after.
TEST_P(UnreadableArgument, IsAPortugueseErrorAndTheBookIsUnchanged)
{
    BookFixture book;
    book.writeNames({ "Ana" });
    const ScratchDir files("import-files");
    // Good file first on the command line: a tool that stored contacts as it read would have added
    // Bia before it met the bad argument. It must also exist before make is called, as a case
    // builds a path through it.
    const std::string good = madeFile(files.path() / "bom.csv", "Nome,Telefone\nBia,1\n");
    const std::string argument = GetParam().make(files.path());
    const auto before = snapshot(book.dir());
    const ToolRun run = runToolSaying({ "import", book.dir().string(), good, argument });
    // The whole output, so not even a line about Bia from the good file may appear.
    EXPECT_EQ(run.output, "zorva-book: " + argument + ": " + GetParam().message + "; nada foi incluído\n");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(snapshot(book.dir()), before);
}

INSTANTIATE_TEST_SUITE_P(Cases, UnreadableArgument,
    testing::Values(UnreadableCase { "directory", [](const auto& dir) { return dir.string(); },
                        "é um diretório, não um arquivo de contatos" },
        UnreadableCase {
            "missing_file", [](const auto& dir) { return (dir / "nao-existe.csv").string(); }, "o arquivo não existe" },
        UnreadableCase { "path_through_a_file", [](const auto& dir) { return (dir / "bom.csv" / "x").string(); },
            "uma parte do caminho não é um diretório" },
        UnreadableCase { "fifo_with_no_writer",
            [](const auto& dir) {
                const auto fifo = dir / "fila";
                // EXPECT and not ASSERT, because ASSERT returns without a value and this lambda
                // returns a string. Nobody opens the FIFO for writing, so a plain blocking open
                // for reading would wait without end: the tool has to see what kind of file it is
                // first.
                EXPECT_EQ(mkfifo(fifo.c_str(), 0600), 0);
                return fifo.string();
            },
            "não é um arquivo comum, é um FIFO: para ler a saída de um programa, use - (a entrada padrão)" },
        UnreadableCase { "dev_zero", [](const auto&) { return std::string("/dev/zero"); },
            "não é um arquivo comum, é um dispositivo de caracteres: para ler a saída de um programa, use - (a "
            "entrada padrão)" },
        UnreadableCase { "dev_null", [](const auto&) { return std::string("/dev/null"); },
            "não é um arquivo comum, é um dispositivo de caracteres: para ler a saída de um programa, use - (a "
            "entrada padrão)" },
        UnreadableCase { "the_book_s_own_data_file",
            [](const auto& dir) {
                // This second book lasts only as long as the lambda, so its data file is copied
                // into dir, where it is still there when the tool runs.
                BookFixture other;
                other.writeNames({ "Ana", "Bia" });
                std::filesystem::copy_file(other.file("ZORVA.MDF"), dir / "ZORVA.MDF");
                return (dir / "ZORVA.MDF").string();
            },
            "não é um arquivo de texto: tem um byte nulo na linha 1" },
        UnreadableCase { "a_program", [](const auto&) { return std::string(ZORVA_BOOK_PATH); },
            "não é um arquivo de texto: tem um byte nulo na linha 1" },
        UnreadableCase { "a_spreadsheet_workbook",
            [](const auto& dir) {
                // The length 8 is given because the bytes contain nulls. Made from the literal
                // alone, the string would end at the first one and have 5 bytes.
                return madeFile(dir / "contatos.xlsx", std::string("PK\x03\x04\x14\x00\x06\x00", 8));
            },
            "é um arquivo compactado (ZIP), como as planilhas .xlsx e .ods: salve a planilha como CSV ou Texto "
            "Unicode" },
        UnreadableCase { "over_64_mib",
            [](const auto& dir) {
                const auto big = dir / "grande.csv";
                writeFile(big, "Nome,Telefone\n");
                // 64 << 20 is 67108864, so the file is one byte over the limit. The part added
                // reads as null bytes, yet the expected message is about the size: the limit has
                // to be applied before the search for nulls.
                std::filesystem::resize_file(big, (std::uintmax_t { 64 } << 20) + 1); // sparse: no disk taken
                return big.string();
            },
            "o arquivo tem mais de 64 MiB, o máximo que a importação lê de um arquivo" }),
    [](const auto& info) { return std::string(info.param.what); });

// The name holds a real ESC byte, the start of a sequence that clears a terminal. The expected
// text has the four characters \x1B in its place, so errors about arguments are escaped as the
// contacts' names are.
TEST(UnreadableArgument, ShowsAFileNameEscaped)
{
    BookFixture book;
    const ToolRun run = runToolSaying({ "import", book.dir().string(), "/nao/\x1B[2Jx.csv" });
    EXPECT_EQ(run.output, "zorva-book: /nao/\\x1B[2Jx.csv: o arquivo não existe; nada foi incluído\n");
    EXPECT_EQ(run.exitCode, 1);
}

// A file with no permission bits must give the error for it and leave the book unchanged. The test
// takes one of two ways, because mode 0 does not stop root from reading.
TEST(UnreadableArgument, AFileWithoutPermissionToRead)
{
    BookFixture book;
    book.writeNames({ "Ana" });
    const ScratchDir files("import-files");
    const std::string locked = madeFile(files.path() / "fechado.csv", "Nome,Telefone\nBia,1\n");
    ASSERT_EQ(chmod(locked.c_str(), 0), 0);
    std::vector<std::string> args = { "import", book.dir().string(), locked };
    if (geteuid() == 0) {
        // Root reads every file: the tool runs as another user, for whom the
        // file is closed.
        if (access("/usr/bin/setpriv", X_OK) != 0) {
            SKIP_FOR_WANT_OF("setpriv (util-linux), to run the tool as another user than root");
        }
        // The tool will run as a user who does not own the book. Opening its directory to everyone
        // leaves the contacts file as the thing that is refused.
        ASSERT_EQ(chmod(book.dir().c_str(), 0777), 0);
        // The two inserts at the front build the command from the back: first the options and the
        // tool's path, then setpriv before them. With import, the directory and the file that
        // makes the eight elements, 0 to 7, passed on below; another argument here needs another
        // one there.
        args.insert(args.begin(), { "--reuid=65534", "--regid=65534", "--clear-groups", ZORVA_BOOK_PATH });
        args.insert(args.begin(), "/usr/bin/setpriv");
        const auto before = snapshot(book.dir());
        // The shell gets args[0] as $0 and the rest as $@, quoted so that each stays one word. It
        // sends standard error to standard output, where the child's lines are read, and exec puts
        // the tool in the shell's place, so the exit status is the tool's own.
        Child child({ "/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1", args[0], args[1], args[2], args[3], args[4], args[5],
            args[6], args[7] });
        ASSERT_TRUE(child.readToEnd(Millis(60000)));
        const auto status = child.wait(Millis(10000));
        // status has no value if the child did not end in time, and WEXITSTATUS has a meaning only
        // for a process that exited by itself. Both are tested before it is used.
        ASSERT_TRUE(status && WIFEXITED(*status));
        EXPECT_EQ(WEXITSTATUS(*status), 1);
        // An ASSERT, since the next line reads the first element. The expected text there has no
        // newline because the output is already split into lines.
        ASSERT_EQ(child.lines().size(), 1u) << child.transcript();
        EXPECT_EQ(child.lines()[0], "zorva-book: " + locked + ": sem permissão para ler o arquivo; nada foi incluído");
        EXPECT_EQ(snapshot(book.dir()), before);
        return;
    }
    // The way for an ordinary user, for whom mode 0 is enough. The message is the same, here with
    // its newline, as the output is one string.
    const auto before = snapshot(book.dir());
    const ToolRun run = runToolSaying(args);
    EXPECT_EQ(run.output, "zorva-book: " + locked + ": sem permissão para ler o arquivo; nada foi incluído\n");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(snapshot(book.dir()), before);
}

// Standard input can be named once, and the size limit for files holds for it as well.
TEST(StandardInput, IsReadOnceAndBounded)
{
    BookFixture book;
    book.writeNames({ "Ana" });
    // Naming "-" twice gives exit status 2, unlike the 1 of an input that cannot be read. The
    // empty input shows that the arguments alone are refused.
    EXPECT_EQ(runToolSaying({ "import", book.dir().string(), "-", "-" }, "").exitCode, 2);
    const auto before = snapshot(book.dir());
    // 67108865 bytes, one over 64 MiB. A stream has no size to ask for in advance, so the tool
    // must find the limit while it reads.
    const ToolRun big = runToolSaying({ "import", book.dir().string(), "-" }, std::string((64 << 20) + 1, 'a'));
    // "entrada padrão" stands where a file's path would be; the rest is the message of the
    // over_64_mib case.
    EXPECT_EQ(big.output,
        "zorva-book: entrada padrão: o arquivo tem mais de 64 MiB, o máximo que a importação lê de um arquivo; nada "
        "foi incluído\n");
    EXPECT_EQ(big.exitCode, 1);
    EXPECT_EQ(snapshot(book.dir()), before);
}

} // namespace
