// The writers: the exact files they make, and every Windows-1252 text read
// back the same through readContacts, in each format.

#include "ContactImport.h"
#include "CsvWriter.h"
#include "ToolTexts.h"
#include "VcardWriter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Every printable character of Windows-1252, from the blank on.
std::string everyPrintableByte()
{
    std::string bytes;
    // An int, because an unsigned char would wrap from 0xFF to 0 and the loop would never end.
    for (int byte = 0x20; byte < 0x100; ++byte) {
        const bool control
            = byte == 0x7F || byte == 0x81 || byte == 0x8D || byte == 0x8F || byte == 0x90 || byte == 0x9D;
        if (!control) {
            bytes += static_cast<char>(byte);
        }
    }
    return bytes;
}

// Book entries, in Windows-1252 bytes.
const std::vector<ExportedEntry> Entries {
    { "Jos\xE9 da Concei\xE7\xE3o", "(11) 5555-1234" },
    { "Souza, Ana", "11 2222-3333, 11 4444-5555" },
    { "Lima; Bruno", "ramal 12; 13" },
    { "O'Brien \"Bob\" \\ Jr.", "\"9999\"" },
    { "  Leading blanks", "  123" },
    { "Phone with blanks after", "5555 " },
    { "No phone", "" },
    { "\x80\x8A\x8C\x8E\x9A\x9C\x9E\x9F \x93"
      "aspas\x94 \x85",
        "\x80 1" },
    { "\xA0"
      "Espa\xE7o duro",
        "1\xA0"
        "2" },
    { "tel:not a uri", "tel:123" },
    { "Nome=3D com =C3=A9 ::: e % e %20", "1 ::: 2 % %41" },
    { everyPrintableByte(), everyPrintableByte() },
    { std::string(200, '\xE9') + std::string(55, 'x'), std::string(255, '9') },
};

struct Writer {
    const char* what;
    // A plain function pointer, which a lambda without captures converts to.
    std::string (*write)(const std::vector<ExportedEntry>&);
    ContactFormat format;
};

void PrintTo(const Writer& w, std::ostream* os)
{
    *os << w.what;
}

class WrittenAndReadBack : public testing::TestWithParam<Writer> { };

TEST_P(WrittenAndReadBack, GivesTheSameNamesAndPhones)
{
    // readContacts is told neither the format nor the encoding, so the written file must be
    // recognized by its content alone.
    const ContactFile result = readContacts(GetParam().write(Entries));
    EXPECT_EQ(result.format, GetParam().format);
    // Reported before the count is checked: a refused entry makes the counts differ, and the
    // ASSERT below would end the test before its reason was shown.
    for (const ContactProblem& problem : result.problems) {
        ADD_FAILURE() << placeText(problem.place) << ": " << contactProblemText(problem);
    }
    ASSERT_EQ(result.contacts.size(), Entries.size());
    for (std::size_t i = 0; i < Entries.size(); ++i) {
        EXPECT_EQ(result.contacts[i].nome, Entries[i].nome) << "entry " << i;
        EXPECT_EQ(result.contacts[i].fone, Entries[i].fone) << "entry " << i;
    }
}

// The writers are wrapped in lambdas because a function pointer carries no default arguments and
// has no place for the options.
INSTANTIATE_TEST_SUITE_P(Formats, WrittenAndReadBack,
    testing::Values(Writer { "csv_utf8", [](const auto& e) { return writeCsv(e); }, ContactFormat::Csv },
        Writer { "csv_windows_1252", [](const auto& e) { return writeCsv(e, { .windows1252 = true }); },
            ContactFormat::Csv },
        Writer { "vcard_3", [](const auto& e) { return writeVcard(e); }, ContactFormat::Vcard },
        Writer { "vcard_4", [](const auto& e) { return writeVcard(e, VcardVersion::V4); }, ContactFormat::Vcard }),
    [](const auto& info) { return std::string(info.param.what); });

} // namespace

TEST(WriteCsv, WritesRfc4180InUtf8WithCommas)
{
    const std::vector<ExportedEntry> entries { { "Jos\xE9", "1" }, { "Souza, Ana", "" }, { "A \"B\"", " 2" },
        { "C;D", "3\r\n4" } };
    // A field is quoted for a comma, a quote, a line break, a semicolon although the comma
    // separates here, and a leading blank. A quote inside is doubled, and an empty phone still
    // leaves its comma.
    EXPECT_EQ(writeCsv(entries),
        "Nome,Telefone\r\n"
        "José,1\r\n"
        "\"Souza, Ana\",\r\n"
        "\"A \"\"B\"\"\",\" 2\"\r\n"
        "\"C;D\",\"3\r\n4\"\r\n");
}

TEST(WriteCsv, WritesTheBookBytesWithSemicolonsForSpreadsheets)
{
    const std::vector<ExportedEntry> entries { { "Jos\xE9", "1" }, { "Souza, Ana", "2;3" } };
    // The names keep their single bytes, E9 for é, and the comma is quoted although the semicolon
    // separates.
    EXPECT_EQ(writeCsv(entries, { .windows1252 = true }),
        "Nome;Telefone\r\n"
        "Jos\xE9;1\r\n"
        "\"Souza, Ana\";\"2;3\"\r\n");
    // A book without entries still gives the header line.
    EXPECT_EQ(writeCsv({}), "Nome,Telefone\r\n");
}

TEST(WriteVcard, WritesVersion30Cards)
{
    const std::vector<ExportedEntry> entries { { "Ana Maria Souza", "11 5555-1234" }, { "Jo\xE3o", "" },
        { "Lima\\Silva, Bruno; Jr.", "1,2" } };
    // N takes the last word as the family name and the rest as given names, so "Ana Maria Souza"
    // becomes "Souza;Ana Maria", and a single word stands alone as the family name. Escaping keeps
    // the structure readable: in "Bruno\;;;;" the first semicolon belongs to the name and the next
    // three separate empty parts. An empty phone gives no TEL line.
    EXPECT_EQ(writeVcard(entries),
        "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Ana Maria Souza\r\nN:Souza;Ana Maria;;;\r\nTEL;TYPE=VOICE:11 5555-1234\r\n"
        "END:VCARD\r\n"
        "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:João\r\nN:João;;;;\r\nEND:VCARD\r\n"
        "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Lima\\\\Silva\\, Bruno\\; Jr.\r\nN:Jr.;Lima\\\\Silva\\, Bruno\\;;;;\r\n"
        "TEL;TYPE=VOICE:1\\,2\r\nEND:VCARD\r\n");
}

TEST(WriteVcard, WritesVersion40WithTelUris)
{
    // In a URI the blank and the semicolon are percent-encoded, as %20 and %3B, not escaped with a
    // backslash.
    EXPECT_EQ(writeVcard({ { "Ana", "+55 (11) 5555-1234; ramal 2" } }, VcardVersion::V4),
        "BEGIN:VCARD\r\nVERSION:4.0\r\nFN:Ana\r\nN:Ana;;;;\r\n"
        "TEL;VALUE=uri:tel:+55%20(11)%205555-1234%3B%20ramal%202\r\nEND:VCARD\r\n");
}

TEST(FoldedLine, KeepsEveryLineWithin75OctetsAndEveryCharacterWhole)
{
    // Each é takes two octets, so a fold at a fixed octet could fall inside one. The first line
    // has room for "FN:" and 36 of them, 3 + 72 = 75 octets; the next for its blank and 37.
    std::string value;
    for (int i = 0; i < 100; ++i) {
        value += "é";
    }
    const std::string folded = foldedLine("FN:" + value);
    std::string unfolded;
    std::size_t lines = 0;
    for (std::size_t start = 0; start < folded.size(); ++lines) {
        const std::size_t end = folded.find("\r\n", start);
        ASSERT_NE(end, std::string::npos);
        const std::string line = folded.substr(start, end - start);
        EXPECT_LE(line.size(), 75u);
        // In UTF-8 a byte of the form 10xxxxxx only continues a character. From the second line on
        // the check looks at index 1, behind the blank that marks a continuation.
        EXPECT_FALSE((static_cast<unsigned char>(line[lines == 0 ? 0 : 1]) & 0xC0) == 0x80)
            << "line " << lines << " starts inside a character";
        // Undoes the fold by dropping exactly one blank from each continuation line.
        unfolded += lines == 0 ? line : line.substr(1);
        start = end + 2;
    }
    EXPECT_EQ(unfolded, "FN:" + value);
    EXPECT_EQ(lines, 3u); // 203 octets: 75 + 74 + 54 at most, less where a character would be cut
    EXPECT_EQ(foldedLine(std::string(75, 'x')), std::string(75, 'x') + "\r\n");
    // The limit counts the continuation's blank but not the line break: 75 octets stay whole and
    // the 76th moves to a line of its own.
    EXPECT_EQ(foldedLine(std::string(76, 'x')), std::string(75, 'x') + "\r\n x\r\n");
}
