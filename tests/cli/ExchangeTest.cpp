// zorva-book's export and import through the executable: a book exported
// and imported again in each format, the files other programs write, the
// contacts refused with where they stand, and an import while other copies
// add and delete.

#include "BookChecker.h"
#include "BookFixture.h"
#include "CliSupport.h"
#include "ContactFiles.h"
#include "DriverProcess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <set>

namespace {

void writeFile(const std::filesystem::path& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

// Reads through stream buffer iterators, which skip no whitespace, and in binary mode, so the CR
// LF that several tests compare stays as it is on disk. A path that does not open gives an empty
// string.
std::string readFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
}

// The newline pins the end of the match, so a report line that goes on with more text after the
// given one does not count. The start is not pinned, so callers give the whole line, path prefix
// included.
bool hasLine(const std::string& output, const std::string& line)
{
    return output.find(line + "\n") != std::string::npos;
}

// In name order, with what CSV and vCard writers must quote or escape.
const std::vector<FixtureRecord> Awkward = {
    { "\"Bob\" O'Brien", "\"9999\"" },
    { "Concei\xE7\xE3o, Maria da", "(11) 5555-1234" },
    { "Jo\xE3o; Lima", "ramal 12; 13" },
    { "Jos\xE9 \xC1lvares \\ Filho", "" },
    { "M\xFCller \x80 \x93Karl\x94", "+49 30 1234, 5678" },
    { "Souza", "tel:123" },
};

// One export format: options go after the common arguments of the export, and the same file is
// then imported with no option that says which format it is.
struct ExportCase {
    const char* what;
    std::vector<std::string> options;
    std::string head; // how the file starts
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in a failure,
// where it would otherwise dump the bytes of the struct.
void PrintTo(const ExportCase& c, std::ostream* os)
{
    *os << c.what;
}

class ExportThenImport : public testing::TestWithParam<ExportCase> { };

// Takes one book through two exports and one import. The file must begin with the case's head, the
// export to standard output must say the same as the file, and the import into a second fixture
// must give back each name and phone byte for byte.
TEST_P(ExportThenImport, GivesTheSameBook)
{
    BookFixture book;
    // Awkward stands in name order already, so the index is the identity: 0, 1, 2 up to 5. A
    // record added out of name order would make this index wrong, and the comparison at the end
    // would fail too.
    std::vector<std::int32_t> index(Awkward.size());
    for (std::size_t i = 0; i < index.size(); ++i) {
        index[i] = static_cast<std::int32_t>(i);
    }
    book.write(Awkward, index);
    const auto file = book.dir() / "export.out";
    std::vector<std::string> args = { "export", book.dir().string(), "--output", file.string() };
    args.insert(args.end(), GetParam().options.begin(), GetParam().options.end());
    ASSERT_EQ(runTool(args).exitCode, 0);
    const std::string bytes = readFile(file);
    // rfind with position 0 looks at the start alone, so 0 means that the file begins with head
    // and npos that it does not. It does not search the rest of the file.
    EXPECT_EQ(bytes.rfind(GetParam().head, 0), 0u) << bytes;

    // At this point args holds export, the directory, --output, the file, then the options.
    // Erasing positions 2 and 3 takes out --output and its path and keeps the format options. An
    // argument put before them would shift what is erased.
    args.erase(args.begin() + 2, args.begin() + 4); // the same to standard output
    const ToolRun toStdout = runTool(args);
    EXPECT_EQ(toStdout.exitCode, 0);
    std::string crlf = toStdout.output; // runTool gives LF line ends
    std::string lf = bytes;
    // CR is taken from both sides, so the comparison covers everything but the line ends. That the
    // file really has CR LF is checked through head above.
    std::erase(lf, '\r');
    std::erase(crlf, '\r');
    EXPECT_EQ(crlf, lf);

    // Nothing is written to this fixture before the import, so each contact found in it afterwards
    // came from the file.
    BookFixture copy;
    const ToolRun imported = runTool({ "import", copy.dir().string(), file.string() });
    EXPECT_EQ(imported.exitCode, 0) << imported.output;
    // The 6 is the number of records in Awkward and changes with it. No pulados shows that no two
    // of the names count as the same contact.
    EXPECT_TRUE(hasLine(imported.output, "6 incluídos, 0 pulados, 0 recusados")) << imported.output;
    std::vector<Entry> expected;
    // The entries are compared in Awkward's own order with no sorting, so this checks the order of
    // the imported book as well as its content.
    for (const FixtureRecord& r : Awkward) {
        expected.push_back({ r.nome, r.fone });
    }
    EXPECT_EQ(soundBook(copy.dir()), expected);
}

// Each head shows the escaping of the first name, which itself begins with a quote: of the three
// quotes before Bob, one opens the field and two are the name's quote doubled. With --windows-1252
// the separator is a semicolon instead of a comma. The last argument names the tests after what,
// which must be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Formats, ExportThenImport,
    testing::Values(ExportCase { "csv", { "--format", "csv" }, "Nome,Telefone\r\n\"\"\"Bob" },
        ExportCase { "csv_windows_1252", { "--format", "csv", "--windows-1252" }, "Nome;Telefone\r\n\"\"\"Bob" },
        ExportCase { "vcard_3", { "--format", "vcard" }, "BEGIN:VCARD\r\nVERSION:3.0\r\n" },
        ExportCase { "vcard_4", { "--format", "vcard", "--vcard-version", "4.0" }, "BEGIN:VCARD\r\nVERSION:4.0\r\n" }),
    [](const auto& info) { return std::string(info.param.what); });

// Runs two exports that must fail and then one that must succeed on the same output path, and
// counts the directory's files only at the end, so a scratch file left by any of the three would
// show.
TEST(Export, AFailedWriteLeavesTheOldFileWhole)
{
    BookFixture book;
    book.writeNames({ "Ana" });
    const auto file = book.dir() / "agenda.csv";
    writeFile(file, "old content");
    // A book that cannot be read: nothing is written.
    BookFixture unreadable;
    // The index names record 0, but a directory stands where the data file should be, so the
    // record cannot be read. The output path is in the other, sound book's directory.
    unreadable.writeBytes("ZORVA.MDI", BookFixture::intBytes({ 0 }));
    std::filesystem::create_directory(unreadable.file("ZORVA.MDF"));
    EXPECT_EQ(runTool({ "export", unreadable.dir().string(), "--format", "csv", "-o", file.string() }).exitCode, 1);
    EXPECT_EQ(readFile(file), "old content");
    // A directory that is not there: refused, nothing left behind.
    EXPECT_EQ(runTool({ "export", book.dir().string(), "--format", "csv", "-o", (book.dir() / "no/x.csv").string() })
                  .exitCode,
        1);
    // The same path that kept its old content after the failure is now replaced as a whole. The
    // phone comes from writeNames, which gives each name the phone "tel " and the name.
    EXPECT_EQ(runTool({ "export", book.dir().string(), "--format", "csv", "-o", file.string() }).exitCode, 0);
    EXPECT_EQ(readFile(file), "Nome,Telefone\r\nAna,tel Ana\r\n");
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(book.dir())) {
        ++files;
    }
    EXPECT_EQ(files, 4u) << "the three files of the book and the export, no scratch file";
}

// Imports five files of different origin in one run, over a book that already holds two contacts.
// Carla is put there on purpose: the webmail file has her too, and she is the one contact skipped.
TEST(Import, ReadsTheFilesOtherProgramsWrite)
{
    BookFixture book;
    book.write({ { "Carla", "1" }, { "Zeca", "2" } }, { 0, 1 });
    const std::vector<std::pair<std::string, std::string>> files
        = { { "planilha.csv", SpreadsheetCsv }, { "webmail.csv", GoogleContactsCsv }, { "celular.vcf", PhoneVcard21 },
              { "contatos.vcf", AddressBookVcard30 }, { "novo.vcf", FoldedVcard40 } };
    // All the files go into a single command, so the totals at the end of the report are for the
    // five together.
    std::vector<std::string> args = { "import", book.dir().string() };
    for (const auto& [name, bytes] : files) {
        writeFile(book.dir() / name, bytes);
        args.push_back((book.dir() / name).string());
    }
    const ToolRun run = runTool(args);
    EXPECT_EQ(run.exitCode, 0) << run.output;
    const std::string webmail = (book.dir() / "webmail.csv").string();
    EXPECT_TRUE(hasLine(run.output, webmail + ": linha 5: pulado 'Carla': já está na agenda como 'Carla'"))
        << run.output;
    EXPECT_TRUE(hasLine(run.output, webmail + ": linha 4: incluído 'Bruno Carvalho Dias'")) << run.output;
    EXPECT_TRUE(
        hasLine(run.output, (book.dir() / "celular.vcf").string() + ": cartão 2 (linha 9): incluído 'José Gonçalves'"))
        << run.output;
    // The 11 included and the 2 contacts that were there make the 13 entries expected below. Carla
    // keeps the phone "1" that she had.
    EXPECT_TRUE(hasLine(run.output, "11 incluídos, 1 pulado, 0 recusados")) << run.output;

    // Names are in the book's single-byte encoding, so ã is \xE3 here while the report shows
    // UTF-8. In "Gon\xE7\x61lves" the letter a is written as \x61 because a hex escape takes in
    // every hex digit that follows: \xE7a would be read as one escape.
    const std::vector<Entry> expected = {
        { "Ana =C3=A9 plain", "" },
        { "Ana Maria Souza", "+55 11 98888-7777" },
        { "Ana Souza", "+55 11 98888-7777" },
        { "Bruno Carvalho Dias", "+55 11 2222-1111" },
        { "Carla", "1" },
        { "Jo\xE3o \"Jota\" Lima", "" },
        { "Jo\xE3o da Concei\xE7\xE3o Filho", "+5511999998888" },
        { "Jos\xE9 da Concei\xE7\xE3o", "(11) 5555-1234" },
        { "Jos\xE9 Gon\xE7\x61lves", "1122223333" },
        { "Maria da Gra\xE7\x61 Pereira dos Santos Oliveirade Albuquerque", "+55-11-98888-7777 ramal 12" },
        { "M\xFCller, Karl", "+49 30 1234" },
        { "Souza; Ana", "(21) 2222-3333" },
        { "Zeca", "2" },
    };
    // The book's order is its collation's, which checkBook checks; here the
    // entries are compared by their bytes.
    std::vector<Entry> inBook = soundBook(book.dir());
    std::vector<Entry> sortedExpected = expected;
    // Compares names only, which is enough because no two expected names are equal. Both lists are
    // sorted the same way before they are compared.
    auto byBytes = [](const Entry& a, const Entry& b) { return a.nome < b.nome; };
    std::sort(inBook.begin(), inBook.end(), byBytes);
    std::sort(sortedExpected.begin(), sortedExpected.end(), byBytes);
    EXPECT_EQ(inBook, sortedExpected);
}

// Eleven contacts, eight CSV rows and three cards, go through a dry run and then a real one. Four
// are included (Bia, José, Eva, Fabio), two skipped (ana, bia) and five refused (Caio, the two
// overlong rows, Dora, 王小明). The sound ones are stored although others are refused, and the exit
// status is 1.
TEST(Import, RefusesWhatTheBookCannotHoldAndStoresNothingChanged)
{
    BookFixture book;
    book.writeNames({ "Ana" });
    const auto csv = book.dir() / "lista.csv";
    writeFile(csv,
        "Nome;Telefone\n"
        "Bia;1\n"
        "Caio \xF0\x9F\x98\x80;2\n"
            + // an emoji, line 3
            std::string(256, 'x') + ";3\n" + // too long, line 4
            std::string(255, 'y') + ";" + std::string(256, '9')
            + "\n" // phone too long, line 5
              "Dora;\"4\t5\"\n" // a tab, line 6
              "ana;6\n" // in the book, line 7
              "Jos\xC3\xA9;7\n" // the file is UTF-8
              "Eva\n"); // no phone, line 9
    const auto vcf = book.dir() / "cartoes.vcf";
    writeFile(vcf,
        "BEGIN:VCARD\nVERSION:3.0\nFN:Fabio\nTEL:8\nEND:VCARD\n"
        "BEGIN:VCARD\nVERSION:3.0\nFN:王小明\nTEL:9\nEND:VCARD\n"
        "BEGIN:VCARD\nVERSION:4.0\nFN:bia\nEND:VCARD\n");
    // Taken after both input files are in the directory, so they cannot count as a change.
    const auto before = snapshot(book.dir());
    // The dry run has to come first: after the real one, the contacts it should announce as new
    // would already be in the book.
    const ToolRun dry = runTool({ "import", book.dir().string(), csv.string(), vcf.string(), "--dry-run" });
    EXPECT_EQ(dry.exitCode, 1);
    EXPECT_EQ(snapshot(book.dir()), before) << "a dry run writes nothing";

    const ToolRun run = runTool({ "import", book.dir().string(), csv.string(), vcf.string() });
    EXPECT_EQ(run.exitCode, 1) << run.output;
    const std::string c = csv.string() + ": ";
    const std::string v = vcf.string() + ": ";
    // The lines are looked up one by one, so their order is not checked here. Card 3 shows that
    // repeats are found across the files of one run and without regard to case, and that the
    // report points to the place of the first one.
    for (const std::string& line : {
             c + "linha 2: incluído 'Bia'",
             c
                 + "linha 3: recusado 'Caio \xF0\x9F\x98\x80': o nome tem um caractere que a agenda não guarda: "
                   "\xF0\x9F\x98\x80 (U+1F600)",
             c + "linha 4: recusado '" + std::string(256, 'x')
                 + "': o nome tem 256 bytes; a agenda guarda no máximo 255",
             c + "linha 5: recusado '" + std::string(255, 'y')
                 + "': o telefone tem 256 bytes; a agenda guarda no máximo 255",
             c + "linha 6: recusado 'Dora': o telefone tem um caractere de controle (U+0009)",
             c
                 + "linha 7: pulado 'ana': já está na agenda como 'Ana', com outro telefone: 'tel Ana' (o arquivo tem "
                   "'6'; "
                   "--update o troca)",
             c + "linha 9: incluído 'Eva'",
             v + "cartão 1 (linha 1): incluído 'Fabio'",
             v + "cartão 2 (linha 6): recusado '王小明': o nome tem um caractere que a agenda não guarda: 王 (U+738B)",
             v + "cartão 3 (linha 11): pulado 'bia': repete 'Bia' (" + c + "linha 2)",
             std::string("4 incluídos, 2 pulados, 5 recusados"),
         }) {
        EXPECT_TRUE(hasLine(run.output, line)) << line << "\nnot in:\n" << run.output;
    }
    EXPECT_TRUE(hasLine(dry.output, c + "linha 2: seria incluído 'Bia'")) << dry.output;
    EXPECT_TRUE(hasLine(dry.output, "4 seriam incluídos, 2 pulados, 5 recusados (simulação: a agenda não mudou)"))
        << dry.output;
    // José appears in the file as the two bytes \xC3\xA9 and in the book as the one byte \xE9.
    // Eva, whose row has no phone field, is stored with an empty phone.
    EXPECT_EQ(soundBook(book.dir()),
        (std::vector<Entry> {
            { "Ana", "tel Ana" }, { "Bia", "1" }, { "Eva", "" }, { "Fabio", "8" }, { "Jos\xE9", "7" } }));
}

// The names the drivers' ledger knows of: those with the drivers' prefixes.
std::vector<std::string> withPrefixes(const std::vector<std::string>& names, const std::string& prefixes)
{
    std::vector<std::string> out;
    // Looks at the first byte alone, and tests for an empty name before reading it.
    std::copy_if(names.begin(), names.end(), std::back_inserter(out),
        [&](const std::string& n) { return !n.empty() && prefixes.find(n[0]) != std::string::npos; });
    return out;
}

// Three driver processes add and delete names of their own while the tool imports 1200 contacts.
// When all have ended, the book must be sound, hold each imported name and Zeca, and agree with
// what the drivers reported as done.
TEST(Import, WhileOtherCopiesAddAndDeleteKeepsEveryNameAndEveryAcknowledgedAdd)
{
    BookFixture book;
    book.writeNames({ "Zeca" });
    // Only the path is set here. The file is made after both imports, and the drivers are given
    // its path with --until.
    const auto stop = book.dir() / "stop";
    std::vector<std::unique_ptr<Child>> writers;
    const std::string prefixes = "PQR";
    // Each driver has a prefix of its own, P, Q or R, so no two of them work on the same names.
    // Neither Zeca nor "Importado" begins with one of these letters, which lets the names be told
    // apart afterwards.
    for (std::size_t i = 0; i < prefixes.size(); ++i) {
        writers.push_back(std::make_unique<Child>(
            std::vector<std::string> { AGENDA_DRIVER_PATH, book.dir().string(), "--random", std::to_string(11 + i),
                "--ops", "100000", "--prefix", std::string(1, prefixes[i]), "--until", stop.string() }));
        // Waiting for "ready" makes sure that each driver is up before the first import begins.
        ASSERT_TRUE(writers.back()->waitFor("ready", Millis(30000))) << writers.back()->transcript();
    }
    // Three files of 400 contacts, each imported in two runs of the tool.
    std::set<std::string> imported;
    std::vector<std::filesystem::path> files;
    for (int f = 0; f < 3; ++f) {
        std::string csv = "Nome,Telefone\n";
        for (int i = 0; i < 400; ++i) {
            // Gives "Importado 0-0" to "Importado 2-399". All 1200 differ, so no import may report
            // a skipped contact.
            const std::string name = "Importado " + std::to_string(f) + "-" + std::to_string(i);
            csv += name + "," + std::to_string(i) + "\n";
            imported.insert(name);
        }
        files.push_back(book.dir() / ("lote" + std::to_string(f) + ".csv"));
        writeFile(files.back(), csv);
    }
    const ToolRun first = runTool({ "import", book.dir().string(), files[0].string(), "--wait", "60" });
    EXPECT_EQ(first.exitCode, 0) << first.output;
    const ToolRun second
        = runTool({ "import", book.dir().string(), files[1].string(), files[2].string(), "--wait", "60" });
    EXPECT_EQ(second.exitCode, 0) << second.output;
    EXPECT_TRUE(hasLine(second.output, "800 incluídos, 0 pulados, 0 recusados")) << second.output;

    writeFile(stop, "");
    Ledger ledger;
    // Each driver is read to the end of its output before its lines go to the ledger. An
    // acknowledgement still unread would be missing from the ledger, and the reconciliation would
    // then be wrong.
    for (auto& writer : writers) {
        EXPECT_TRUE(writer->readToEnd(Millis(60000))) << writer->transcript();
        writer->wait(Millis(10000));
        ledger.apply(writer->lines());
    }
    // Checked only once the drivers have ended, when no other process is changing the book.
    const BookReport report = checkBook(book.dir(), true);
    ASSERT_TRUE(report.sound()) << report.describe();
    EXPECT_TRUE(report.leakedSlots.empty()) << report.describe();
    const std::set<std::string> names(report.names.begin(), report.names.end());
    // An ASSERT, so that a lost batch stops at its first missing name and does not print hundreds
    // of failures.
    for (const std::string& name : imported) {
        ASSERT_TRUE(names.count(name)) << name << " was imported and is gone";
    }
    EXPECT_TRUE(names.count("Zeca"));
    // The ledger knows nothing of Zeca or the imported names, so these are filtered out first.
    // Each fault it returns becomes a failure of its own.
    for (const std::string& fault : ledger.reconcile(withPrefixes(report.names, prefixes))) {
        ADD_FAILURE() << fault;
    }
    // Without this, the test would also pass if the drivers had done nothing, and would then say
    // nothing about working at the same time.
    EXPECT_GT(ledger.acknowledged(), 0u) << "the other copies changed nothing meanwhile";
}

} // namespace
