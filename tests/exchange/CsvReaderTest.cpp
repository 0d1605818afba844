// CSV files as spreadsheets, web-mail services and people write them.

#include "CsvReader.h"

#include "ContactFiles.h"
#include "ToolTexts.h"
#include "Utf16File.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Feeds whole CSV files, as literal bytes or ready-made samples, to readCsv and compares the
// contacts and problems that come back. found() flattens a ContactList into Found records, which
// gtest compares through operator== and prints through PrintTo, so one EXPECT_EQ covers the names,
// phones, starting lines and order of a file. The parameterized suite uses files of a single
// contact to fix how the header decides which columns are name and phone. The remaining tests
// cover files without a header, the choice of separator, line counting across quoted breaks, an
// unclosed quote, UTF-16 and files that hold no contact.
struct Found {
    std::string name;
    std::string phone;
    std::size_t line;
};

std::vector<Found> found(const ContactList& list)
{
    std::vector<Found> out;
    for (const Contact& c : list.contacts) {
        // A contact from a CSV file is placed by its line alone, so its card stays 0. This is
        // EXPECT because gtest's ASSERT macros return without a value and do not compile in a
        // function that returns one.
        EXPECT_EQ(c.place.card, 0u);
        out.push_back({ c.name, c.phone, c.place.line });
    }
    return out;
}

bool operator==(const Found& a, const Found& b)
{
    return a.name == b.name && a.phone == b.phone && a.line == b.line;
}

// gtest finds this by the argument's type; without it a failure would print the raw bytes of the
// struct.
void PrintTo(const Found& f, std::ostream* os)
{
    *os << "{" << f.name << " | " << f.phone << " | line " << f.line << "}";
}

} // namespace

TEST(ReadCsv, ReadsASemicolonWindows1252SpreadsheetFile)
{
    const std::string& file = SpreadsheetCsv;
    const ContactList list = readCsv(file);
    EXPECT_EQ(found(list),
        (std::vector<Found> { { "José da Conceição", "(11) 5555-1234", 2 }, { "Souza; Ana", "(21) 2222-3333", 3 },
            { "João \"Jota\" Lima", "", 4 }, { "Müller, Karl", "+49 30 1234", 5 } }));
    EXPECT_TRUE(list.problems.empty());
}

TEST(ReadCsv, ReadsAGoogleContactsExportWithALineBreakInANote)
{
    const std::string& file = GoogleContactsCsv;
    const ContactList list = readCsv(file);
    EXPECT_EQ(found(list),
        (std::vector<Found> { { "Ana Souza", "+55 11 98888-7777", 2 }, { "Bruno Carvalho Dias", "+55 11 2222-1111", 4 },
            { "Carla", "", 5 } }));
    EXPECT_TRUE(list.problems.empty());
}

TEST(ReadCsv, ReadsAnOutlookExportTakingTheMobileFirst)
{
    // The final a of "Graça" is written \x61 because a plain "a" after \xA7 would be taken as one
    // more hex digit of the escape.
    const std::string file = "\xEF\xBB\xBF"
                             "First Name,Middle Name,Last Name,Title,Suffix,E-mail Address,Business Phone,"
                             "Home Phone,Mobile Phone,Notes\r\n"
                             "Maria,da Gra\xC3\xA7\x61,Pereira,,,maria@example.org,(11) 4444-0000,(11) 4444-1111,"
                             "(11) 94444-2222,\r\n"
                             "Paulo,,Rocha,,,,,(11) 4444-3333,,\r\n"
                             "Rita,,,,,,(11) 4444-4444,(11) 4444-5555,,\r\n";
    // Maria's mobile wins although two filled phone columns stand before it. Without a mobile the
    // first filled phone in file order is taken: Rita's business phone, Paulo's home phone. Empty
    // name parts add no extra blank.
    EXPECT_EQ(found(readCsv(file)),
        (std::vector<Found> { { "Maria da Graça Pereira", "(11) 94444-2222", 2 },
            { "Paulo Rocha", "(11) 4444-3333", 3 }, { "Rita", "(11) 4444-4444", 4 } }));
}

struct HeaderCase {
    // Becomes the test's name, so it must be unique within the suite and hold only letters, digits
    // and underscores.
    const char* what;
    std::string file;
    std::string name;
    std::string phone;
    std::size_t line = 2;
};

void PrintTo(const HeaderCase& c, std::ostream* os)
{
    *os << c.what;
}

class ReadCsvHeaders : public testing::TestWithParam<HeaderCase> { };

TEST_P(ReadCsvHeaders, FindsTheColumns)
{
    const ContactList list = readCsv(GetParam().file);
    // ASSERT, so that a file giving no contact stops here instead of indexing an empty vector.
    ASSERT_EQ(list.contacts.size(), 1u);
    EXPECT_EQ(list.contacts[0].name, GetParam().name);
    EXPECT_EQ(list.contacts[0].phone, GetParam().phone);
    EXPECT_EQ(list.contacts[0].place.line, GetParam().line);
}

INSTANTIATE_TEST_SUITE_P(Cases, ReadCsvHeaders,
    testing::Values(HeaderCase { "portuguese_any_case", "NOME COMPLETO,FONE\nAna,1\n", "Ana", "1" },
        HeaderCase { "accented_header", "Nome de exibição;Número\nAna;1\n", "Ana", "1" },
        HeaderCase { "columns_in_another_order", "E-mail,Telefone,Nome\na@b,1,Ana\n", "Ana", "1" },
        HeaderCase { "celular_before_telefone", "Nome,Telefone,Celular\nAna,1,9\n", "Ana", "9" },
        HeaderCase { "empty_mobile_falls_back", "Nome,Telefone,Celular\nAna,1,\n", "Ana", "1" },
        HeaderCase { "first_phone_in_file_order", "Name,Home Phone,Business Phone\nAna,,2\n", "Ana", "2" },
        HeaderCase { "display_name_over_parts", "First Name,Last Name,Display Name\nAna,Souza,Aninha\n", "Aninha", "" },
        HeaderCase {
            "blank_display_name_uses_parts", "Display Name,First Name,Last Name\n ,Ana,Souza\n", "Ana Souza", "" },
        HeaderCase { "google_label_columns",
            "First Name,Phone 1 - Label,Phone 1 - Value,Phone 2 - Label,Phone 2 - Value\n"
            "Ana,Work,1,Mobile,9\n",
            "Ana", "9" },
        HeaderCase { "outlook_in_portuguese",
            "Nome,Segundo Nome,Sobrenome,Telefone comercial,Celular\nMaria,da Graça,Pereira,1,9\n",
            "Maria da Graça Pereira", "9" },
        HeaderCase { "primary_phone", "Full Name,Primary Phone,Telephone\nAna,1,2\n", "Ana", "1" },
        HeaderCase { "excel_separator_line", "sep=;\r\nNome;Telefone\r\nAna;1\r\n", "Ana", "1", 3 },
        HeaderCase { "field_keeps_its_blanks", "Nome,Telefone\n  Ana , 1 \n", "  Ana ", " 1 " }),
    [](const auto& info) { return std::string(info.param.what); });

TEST(ReadCsv, ReadsAFileWithoutAHeaderAsNameThenPhone)
{
    const std::string file = "Ana Souza,11 5555-1234\n"
                             "\n"
                             "\"Lima, Bruno\",\"11 2222-3333\",\n" // a trailing empty field is nothing lost
                             "Souza, Ana,11 3333-4444\n" // the comma left unquoted shifts the phone
                             "Carla\n";
    const ContactList list = readCsv(file);
    EXPECT_EQ(found(list),
        (std::vector<Found> {
            { "Ana Souza", "11 5555-1234", 1 }, { "Lima, Bruno", "11 2222-3333", 3 }, { "Carla", "", 5 } }));
    ASSERT_EQ(list.problems.size(), 1u);
    EXPECT_EQ(list.problems[0].place.line, 4u);
    EXPECT_EQ(list.problems[0].name, "Souza");
    EXPECT_EQ(readProblemText(list.problems[0]),
        "a linha tem 3 campos, mais que os 2 da primeira linha (um separador fora de aspas?)");
}

TEST(ReadCsv, TakesTheSeparatorFromOutsideTheQuotesOfTheFirstLine)
{
    // Two commas inside the quotes, one semicolon outside.
    EXPECT_EQ(found(readCsv("\"Lima, Bruno, Jr.\";1\nAna;2\n")),
        (std::vector<Found> { { "Lima, Bruno, Jr.", "1", 1 }, { "Ana", "2", 2 } }));
    // The reverse: two semicolons inside the quotes must not outvote the single comma outside.
    EXPECT_EQ(found(readCsv("\"Lima; Bruno; Jr.\",1\n")), (std::vector<Found> { { "Lima; Bruno; Jr.", "1", 1 } }));
}

TEST(ReadCsv, CountsLinesAcrossQuotedLineBreaksOfEveryKind)
{
    const std::string file = "Nome,Telefone\r\n"
                             "\"Ana\r\nSouza\",1\r\n"
                             "Bruno,\"2\n3\"\n"
                             "Carla,4\r\n";
    const ContactList list = readCsv(file);
    EXPECT_EQ(
        found(list), (std::vector<Found> { { "Ana\r\nSouza", "1", 2 }, { "Bruno", "2\n3", 4 }, { "Carla", "4", 6 } }));
}

TEST(ReadCsv, SaysWhereAQuoteIsNeverClosed)
{
    const ContactList list = readCsv("Nome,Telefone\nAna,1\n\"Bruno,2\nCarla,3\n");
    ASSERT_EQ(list.problems.size(), 1u);
    // The problem points to the line where the quote opens, not to the end of the file where the
    // reader notices it.
    EXPECT_EQ(list.problems[0].place.line, 3u);
    EXPECT_NE(readProblemText(list.problems[0]).find("linha 3"), std::string::npos);
    ASSERT_EQ(list.contacts.size(), 2u);
    EXPECT_EQ(list.contacts[0].name, "Ana");
    EXPECT_EQ(list.contacts[1].name, "Bruno,2\nCarla,3\n"); // the rest of the file, refused later for its line breaks
}

TEST(ReadCsv, ReadsAUtf16FileWithItsMark)
{
    // The clef lies outside the 16-bit range, so it takes two UTF-16 units that must be joined
    // into one character.
    const std::u16string text = u"Nome;Telefone\r\nJosé Ção;11 5555\r\n𝄞 Bach;1\r\n";
    const std::string file = utf16File(text);
    EXPECT_EQ(found(readCsv(file)), (std::vector<Found> { { "José Ção", "11 5555", 2 }, { "𝄞 Bach", "1", 3 } }));
    const std::string bigEndian = utf16File(text, false);
    EXPECT_EQ(found(readCsv(bigEndian)), found(readCsv(file)));
}

TEST(ReadCsv, ReadsNothingFromAnEmptyOrHeaderOnlyFile)
{
    EXPECT_TRUE(readCsv("").contacts.empty());
    EXPECT_TRUE(readCsv("Nome,Telefone\r\n").contacts.empty());
    // A byte-order mark with nothing after it counts as an empty file, not as a name.
    EXPECT_TRUE(readCsv("\xEF\xBB\xBF").contacts.empty());
}
