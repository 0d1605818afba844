// Importing a file: its format told from its content, every contact taken
// in the book's bytes or refused with the reason and where it stands.

#include "ContactImport.h"

#include "ToolTexts.h"
#include "Utf16File.h"

#include <gtest/gtest.h>

#include <string>

// Feeds whole file contents, built in memory, to detectFormat and readContacts and checks what
// comes back. A table of FormatCase rows covers detection alone; the later tests follow a file
// through to its contacts, which carry both the book's bytes and the text as found, and to its
// problems. Problems are compared through the Portuguese texts that contactProblemText and
// placeText make of them, so a change of wording fails here too.
struct FormatCase {
    const char* what;
    std::string bytes;
    ContactFormat format;
};

// GoogleTest finds this overload by the argument's type and prints the row's label in place of a
// dump of the struct's bytes.
void PrintTo(const FormatCase& c, std::ostream* os)
{
    *os << c.what;
}

class DetectFormat : public testing::TestWithParam<FormatCase> { };

TEST_P(DetectFormat, FromTheContent)
{
    EXPECT_EQ(detectFormat(GetParam().bytes), GetParam().format);
}

// Csv is the answer for whatever does not begin as a card: the empty file, "BEGIN:VCAR" one letter
// short, and a BEGIN:VCARD that comes after other text. The labels become test names, so they must
// be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, DetectFormat,
    testing::Values(FormatCase { "vcard", "BEGIN:VCARD\r\nVERSION:3.0\r\n", ContactFormat::Vcard },
        FormatCase { "vcard_lower_case", "begin:vcard\n", ContactFormat::Vcard },
        FormatCase {
            "vcard_after_mark_and_blank_lines", "\xEF\xBB\xBF\r\n\r\n  \nBEGIN:VCARD\r\n", ContactFormat::Vcard },
        FormatCase { "utf16_vcard", utf16File(u"\r\nBEGIN:VCARD\r\n"), ContactFormat::Vcard },
        FormatCase { "utf16_big_endian_vcard", utf16File(u"BEGIN:VCARD\r\n", false), ContactFormat::Vcard },
        FormatCase { "csv", "Nome,Telefone\r\n", ContactFormat::Csv },
        FormatCase { "csv_naming_a_vcard", "Nome\nBEGIN:VCARD\n", ContactFormat::Csv },
        FormatCase { "cut_short_begin", "BEGIN:VCAR", ContactFormat::Csv },
        FormatCase { "empty", "", ContactFormat::Csv }),
    [](const auto& info) { return std::string(info.param.what); });

TEST(ReadContacts, GivesTheBookBytesOfACsvFile)
{
    // The name spells its accent as e followed by U+0301; the book's form needs the single byte
    // E9, while found.name must still hold both code points.
    const ContactFile result = readContacts(utf16File(u"Nome;Telefone\r\nJose\u0301 Conceição;11 5555\r\n"));
    EXPECT_EQ(result.format, ContactFormat::Csv);
    ASSERT_EQ(result.contacts.size(), 1u);
    EXPECT_EQ(result.contacts[0].nome, "Jos\xE9 Concei\xE7\xE3o");
    EXPECT_EQ(result.contacts[0].fone, "11 5555");
    EXPECT_EQ(result.contacts[0].found.name, "Jose\u0301 Conceição") << "the contact as found keeps the file's text";
    EXPECT_EQ(result.contacts[0].found.place.line, 2u);
    EXPECT_TRUE(result.problems.empty());
}

TEST(ReadContacts, RefusesWhatTheBookCannotHoldAndSaysWhere)
{
    const std::string file = "Nome,Telefone\n"
                             "Ana \xF0\x9F\x98\x80,1\n" // an emoji
                             "Bruno,2\n"
                             "Carla,\"3\t4\"\n"
                             "   ,5\n"
        + std::string(256, 'x')
        + ",6\n"
          "\"Diana,7\n";
    const ContactFile result = readContacts(file);
    ASSERT_EQ(result.contacts.size(), 1u);
    EXPECT_EQ(result.contacts[0].nome, "Bruno");

    struct Expected {
        std::size_t line;
        std::string name;
        std::string message;
    };
    const std::vector<Expected> expected {
        { 2, "Ana \xF0\x9F\x98\x80", "o nome tem um caractere que a agenda não guarda: \xF0\x9F\x98\x80 (U+1F600)" },
        { 4, "Carla", "o telefone tem um caractere de controle (U+0009)" },
        { 5, "", "o nome está vazio" }, // a blank name counts as none
        { 6, std::string(256, 'x'), "o nome tem 256 bytes; a agenda guarda no máximo 255" },
        { 7, "", "aspas abertas na linha 7 não se fecham" },
        { 7, "Diana,7\n", "o nome tem um caractere de controle (U+000A)" },
    };
    // Stops the test on a wrong count, as the loop would otherwise index past the end of problems.
    ASSERT_EQ(result.problems.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(result.problems[i].place.line, expected[i].line) << i;
        EXPECT_EQ(result.problems[i].name, expected[i].name) << i;
        EXPECT_EQ(contactProblemText(result.problems[i]), expected[i].message) << i;
    }
}

TEST(ReadContacts, TellsTheCardOfAVcardProblem)
{
    const std::string file = "BEGIN:VCARD\nVERSION:3.0\nFN:Ana\nTEL:1\nEND:VCARD\n"
                             "BEGIN:VCARD\nVERSION:3.0\nFN:王小明\nTEL:2\nEND:VCARD\n";
    const ContactFile result = readContacts(file);
    EXPECT_EQ(result.format, ContactFormat::Vcard);
    ASSERT_EQ(result.contacts.size(), 1u);
    EXPECT_EQ(result.contacts[0].nome, "Ana");
    EXPECT_EQ(result.contacts[0].fone, "1");
    ASSERT_EQ(result.problems.size(), 1u);
    EXPECT_EQ(placeText(result.problems[0].place), "cartão 2 (linha 6)");
    EXPECT_EQ(placeText(result.contacts[0].found.place), "cartão 1 (linha 1)");
    // A card number of 0 means the place is in no card, and the text names the line alone.
    EXPECT_EQ(placeText({ 12, 0 }), "linha 12");
}
