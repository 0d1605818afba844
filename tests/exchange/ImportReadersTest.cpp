// What the readers make of the files office programs and phones write: a
// company stored under its name, every phone kept or told, tab-separated
// text, one stray byte in a UTF-8 file, and files that are not contacts.

#include "ContactFiles.h"
#include "ContactImport.h"
#include "CsvReader.h"
#include "TerminalText.h"
#include "TextDecoding.h"
#include "ToolTexts.h"
#include "Utf16File.h"
#include "VcardReader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A contact as a reader found it: name, the chosen phone with its label,
// the others as "label number".
struct Read {
    std::string name;
    std::string phone;
    // Compared in order, so a case also fixes the order in which the other phones are told.
    std::vector<std::string> others;
    std::size_t line;
    bool operator==(const Read&) const = default;
};

void PrintTo(const Read& r, std::ostream* os)
{
    *os << "{" << r.name << " | " << r.phone << " |";
    for (const std::string& o : r.others) {
        *os << " " << o << ";";
    }
    *os << " line " << r.line << "}";
}

// A phone without a label shows as the bare number, so "1" and "cel 1" in the expected values also
// tell whether a label was found.
std::string labelled(const std::string& label, const std::string& number)
{
    return label.empty() ? number : label + " " + number;
}

std::vector<Read> readOf(const ContactList& list)
{
    std::vector<Read> out;
    for (const Contact& c : list.contacts) {
        Read r { c.name, labelled(c.phoneLabel, c.phone), {}, c.place.line };
        for (const LabelledPhone& other : c.otherPhones) {
            r.others.push_back(labelled(other.label, other.number));
        }
        out.push_back(std::move(r));
    }
    return out;
}

// One input file and all that should be read from it; the names are UTF-8, as the readers give
// them before any conversion to the book's bytes.
struct FileCase {
    const char* what;
    std::string file;
    std::vector<Read> contacts;
};

void PrintTo(const FileCase& c, std::ostream* os)
{
    *os << c.what;
}

class ReadersOfOtherPrograms : public testing::TestWithParam<FileCase> { };

TEST_P(ReadersOfOtherPrograms, StoreCompaniesByNameAndTellEveryPhone)
{
    const std::string& file = GetParam().file;
    // The format is detected from the content, so a case also fails if its file is taken for the
    // wrong format. Calling the readers directly skips the checks and the conversion that
    // readContacts adds.
    const ContactList list = detectFormat(file) == ContactFormat::Vcard ? readVcard(file) : readCsv(file);
    EXPECT_EQ(readOf(list), GetParam().contacts);
}

// In same_number_twice_is_told_once the business phone repeats the mobile's 1, so only 2 is left
// among the others, whatever the label. A fax is chosen only when nothing else is filled: Ana gets
// "fax 9", while Bia gets "casa 7" and her fax 8 moves to the others. In vcard_org_with_escapes FN
// is empty and N holds only separators, so ORG gives the name: its first part up to the unescaped
// semicolon, with the escaped comma restored and "Vendas" dropped.
INSTANTIATE_TEST_SUITE_P(Files, ReadersOfOtherPrograms,
    testing::Values(FileCase { "outlook", OutlookCsv,
                        { { "Ana Souza", "cel (11) 98888-7777", { "casa (11) 3333-4444", "fax (11) 3333-4445" }, 2 },
                            { "Oficina Mecânica Silva", "trab (11) 2222-1111", {}, 3 }, { "Rui Barros", "", {}, 4 } } },
        FileCase { "thunderbird", ThunderbirdCsv,
            { { "Marta Rocha", "cel (21) 99555-0102", { "trab (21) 2555-0101" }, 2 },
                { "Livraria Cultura Viva", "trab (21) 2555-0200", {}, 3 },
                { "Otto \U0001F600", "casa (21) 2555-0300", {}, 4 } } },
        FileCase { "google", GoogleContactsCsv2024,
            { { "Carla Dias", "cel +55 11 98888-7777", { "cel +55 11 97777-6666", "trab +55 11 3333-4444" }, 2 },
                { "Padaria Pão Quente", "trab +55 11 2222-1111", {}, 3 },
                { "Bruno Lima", "casa +55 11 5555-0000", {}, 4 } } },
        FileCase { "android_vcard", AndroidVcard21,
            { { "Paulo Almeida", "cel +5511911112222", { "casa +551155556666", "trab +551133334444" }, 1 },
                { "Farmácia Central", "trab +551140041234", {}, 9 } } },
        FileCase { "spreadsheet_unicode_text", utf16File(SpreadsheetUnicodeText),
            { { "Souza, Ana; filha", "(11) 5555-1234", {}, 2 }, { "João Ávila", "(11) 4444-3333", {}, 3 } } },
        FileCase { "same_number_twice_is_told_once", "Nome,Celular,Telefone,Telefone comercial\nAna,1,2,1\n",
            { { "Ana", "cel 1", { "2" }, 2 } } },
        FileCase { "fax_only_when_there_is_no_phone", "Name,Business Fax,Home Phone\nAna,9,\nBia,8,7\n",
            { { "Ana", "fax 9", {}, 2 }, { "Bia", "casa 7", { "fax 8" }, 3 } } },
        FileCase { "person_over_company", "Company,First Name,Phone\nAcme,Ana,1\n", { { "Ana", "1", {}, 2 } } },
        FileCase { "portuguese_company_column", "Nome;Empresa;Telefone\n;Padaria;1\n", { { "Padaria", "1", {}, 2 } } },
        FileCase {
            "vcard_fn_over_org", "BEGIN:VCARD\nVERSION:3.0\nFN:Ana\nORG:Acme\nEND:VCARD\n", { { "Ana", "", {}, 1 } } },
        FileCase { "vcard_org_with_escapes",
            "BEGIN:VCARD\nVERSION:3.0\nN:;;;;\nFN:\nORG:Silva\\, Filhos;Vendas\nEND:VCARD\n",
            { { "Silva, Filhos", "", {}, 1 } } }),
    [](const auto& info) { return std::string(info.param.what); });

TEST(ReadCsv, ReportsAFieldPastTheHeaderWithItsLine)
{
    // A name written with an unquoted comma shifts its phone; trailing empty
    // fields (as some writers add) lose nothing.
    const ContactList list = readCsv("Nome,Telefone\nAna,1,,\nSouza, Bia,2\n\"Lima, Caio\",3\n");
    // Ana's line has four fields for two columns and is still read, because the two beyond the
    // header are empty.
    EXPECT_EQ(readOf(list), (std::vector<Read> { { "Ana", "1", {}, 2 }, { "Lima, Caio", "3", {}, 4 } }));
    ASSERT_EQ(list.problems.size(), 1u);
    EXPECT_EQ(list.problems[0].place.line, 3u);
    EXPECT_EQ(list.problems[0].name, "Souza");
    EXPECT_EQ(list.problems[0].kind, ReadProblemKind::TooManyFields);
    EXPECT_EQ(list.problems[0].fields, 3u);
    EXPECT_EQ(list.problems[0].columns, 2u);
    // Tells that the width came from a header, which makes the text say "do cabeçalho"; for a file
    // without one it says "da primeira linha".
    EXPECT_TRUE(list.problems[0].header);
    EXPECT_EQ(readProblemText(list.problems[0]),
        "a linha tem 3 campos, mais que os 2 do cabeçalho (um separador fora de aspas?)");
}

TEST(ReadVcard, KeepsA21AgentCardInsideItsCardAndAnUnendedCardOutOfTheNext)
{
    const ContactList list = readVcard("BEGIN:VCARD\nVERSION:2.1\nFN:Ana\nAGENT:\nBEGIN:VCARD\nFN:Secretária\n"
                                       "END:VCARD\nTEL:1\nEND:VCARD\n"
                                       "BEGIN:VCARD\nVERSION:3.0\nFN:Bruno\nTEL:2\n"
                                       "BEGIN:VCARD\nVERSION:3.0\nFN:Carla\nEND:VCARD\n");
    EXPECT_EQ(readOf(list), (std::vector<Read> { { "Ana", "1", {}, 1 }, { "Carla", "", {}, 14 } }));
    ASSERT_EQ(list.problems.size(), 1u);
    EXPECT_EQ(list.problems[0].name, "Bruno");
    EXPECT_EQ(list.problems[0].place.line, 10u);
}

// The bytes of a file with the encoding and the text expected from them. The text is UTF-8 for
// either encoding, except that a stray byte in a UTF-8 file is passed on unchanged.
struct EncodingCase {
    const char* what;
    std::string bytes;
    FileEncoding encoding;
    std::string text;
};

void PrintTo(const EncodingCase& c, std::ostream* os)
{
    *os << c.what;
}

class DecodeFile : public testing::TestWithParam<EncodingCase> { };

TEST_P(DecodeFile, DecidesTheEncodingOfTheWholeFileByMostOfIt)
{
    const DecodedFile decoded = decodeFile(GetParam().bytes);
    EXPECT_EQ(decoded.encoding, GetParam().encoding);
    EXPECT_EQ(decoded.text, GetParam().text);
}

// The decision weighs valid UTF-8 sequences against stray bytes. In utf8_with_one_stray_byte three
// sequences stand against one stray byte, so the file is UTF-8. In
// windows_1252_that_looks_like_utf8_once one sequence stands against two stray bytes, so the file
// is Windows-1252 and even C3 A9 is read as two characters. A byte-order mark settles it alone:
// the last case has no valid sequence outside the mark and stays UTF-8. The mark is not part of
// the text.
INSTANTIATE_TEST_SUITE_P(Cases, DecodeFile,
    testing::Values(EncodingCase { "utf8", "Jos\xC3\xA9\n", FileEncoding::Utf8, "Jos\xC3\xA9\n" },
        EncodingCase { "utf8_with_one_stray_byte", "Jos\xC3\xA9\nConcei\xC3\xA7\xC3\xA3o\nJos\xE9\n",
            FileEncoding::Utf8, "Jos\xC3\xA9\nConcei\xC3\xA7\xC3\xA3o\nJos\xE9\n" },
        EncodingCase { "windows_1252", "Jos\xE9\nConcei\xE7\xE3o\n", FileEncoding::Windows1252,
            "Jos\xC3\xA9\nConcei\xC3\xA7\xC3\xA3o\n" },
        EncodingCase { "windows_1252_that_looks_like_utf8_once", "\xC3\xA9 Jos\xE9 Jo\xE3o\n",
            FileEncoding::Windows1252, "\xC3\x83\xC2\xA9 Jos\xC3\xA9 Jo\xC3\xA3o\n" },
        EncodingCase { "utf8_mark_keeps_a_stray_byte", "\xEF\xBB\xBFJos\xE9", FileEncoding::Utf8WithBom, "Jos\xE9" }),
    [](const auto& info) { return std::string(info.param.what); });

TEST(ReadContacts, RefusesOnlyTheLineOfAStrayByteInAUtf8File)
{
    const ContactFile file = readContacts("Nome,Telefone\nJos\xC3\xA9,1\nConcei\xC3\xA7\xC3\xA3o,2\nJo\xE3o,3\n");
    ASSERT_EQ(file.contacts.size(), 2u);
    // readContacts gives names in the book's Windows-1252, so the two UTF-8 bytes of é come back
    // as the single byte E9.
    EXPECT_EQ(file.contacts[0].nome, "Jos\xE9");
    EXPECT_EQ(file.contacts[1].nome, "Concei\xE7\xE3o");
    ASSERT_EQ(file.problems.size(), 1u);
    // E3 would be a valid ã in Windows-1252, but the file was decided to be UTF-8 as a whole, so
    // the line is refused and not guessed at.
    EXPECT_EQ(file.problems[0].place.line, 4u);
    EXPECT_EQ(contactProblemText(file.problems[0]), "o nome tem um byte que não é UTF-8 (0xE3) num texto em UTF-8");
}

struct NotContactsCase {
    const char* what;
    std::string bytes;
    std::string reason; // empty: it may be contacts
};

void PrintTo(const NotContactsCase& c, std::ostream* os)
{
    *os << c.what;
}

class NotContacts : public testing::TestWithParam<NotContactsCase> { };

TEST_P(NotContacts, AreRefusedBeforeTheyAreRead)
{
    // Asked directly and then through readContacts, which must come to the same answer.
    const auto reason = whyNotContacts(GetParam().bytes);
    EXPECT_EQ(reason ? notContactsText(*reason) : "", GetParam().reason);
    const ContactFile file = readContacts(GetParam().bytes);
    EXPECT_EQ(file.notContacts ? notContactsText(*file.notContacts) : "", GetParam().reason);
    if (file.notContacts) {
        // A refusal stands in place of reading: no contact and no per-line problem comes with it.
        EXPECT_TRUE(file.contacts.empty() && file.problems.empty());
    }
}

// A record of the book as its data file holds it: length bytes, the text,
// the rest zero.
std::string bookRecord(const std::string& name, const std::string& phone)
{
    std::string record(512, '\0');
    record[0] = static_cast<char>(name.size());
    record.replace(1, name.size(), name);
    record[256] = static_cast<char>(phone.size());
    record.replace(257, phone.size(), phone);
    return record;
}

// Strings with a null byte are built with an explicit length, since a plain literal would end at
// the null. In UTF-16 the zero high bytes of plain letters must not count as nulls, only a real
// null character. One control character leaves the file to be read, while 20 among 120 characters
// refuse it. The limit is 64 KiB, or 65536 bytes: a line of 65537 letters is refused, and one of
// 65535 plus its break passes.
INSTANTIATE_TEST_SUITE_P(Cases, NotContacts,
    testing::Values(NotContactsCase { "csv", "Nome,Telefone\nAna,1\n", "" },
        NotContactsCase { "one_control_character_is_a_contact_s_problem", "Nome,Telefone\nAna\x01,1\n", "" },
        NotContactsCase { "dos_end_of_file", "Nome,Telefone\r\nAna,1\r\n\x1A", "" },
        NotContactsCase { "the_book_s_data_file", bookRecord("Ana", "1") + bookRecord("Bia", "2"),
            "não é um arquivo de texto: tem um byte nulo na linha 1" },
        NotContactsCase { "a_nul_further_down", "Nome,Telefone\nAna,1\nBia" + std::string(1, '\0') + ",2\n",
            "não é um arquivo de texto: tem um byte nulo na linha 3" },
        NotContactsCase { "utf16_with_a_nul_character", utf16File(std::u16string(u"Nome\nAna\0", 9)),
            "não é um arquivo de texto: tem um byte nulo na linha 2" },
        NotContactsCase { "utf16_text", utf16File(u"Nome\tTelefone\r\nAna\t1\r\n"), "" },
        NotContactsCase { "zip_of_a_spreadsheet", std::string("PK\x03\x04\x14\x00", 6),
            "é um arquivo compactado (ZIP), como as planilhas .xlsx e .ods: salve a planilha como CSV ou Texto "
            "Unicode" },
        NotContactsCase { "control_characters_everywhere", std::string(100, 'a') + std::string(20, '\x02'),
            "não é um arquivo de texto: tem 20 caracteres de controle" },
        NotContactsCase { "a_line_past_the_limit", "Nome\n" + std::string(64 * 1024 + 1, 'a') + "\n",
            "a linha 2 tem mais de 64 KiB: não é um arquivo de contatos, ou precisa ser dividido" },
        NotContactsCase { "a_line_at_the_limit", std::string(64 * 1024 - 1, 'a') + "\n", "" },
        NotContactsCase { "lines_ended_by_cr_alone",
            [] {
                std::string mac;
                for (int i = 0; i < 10000; ++i) {
                    // The 10000 lines come to 118890 bytes, so if a lone CR did not end a line,
                    // the whole text would count as one line past the 64 KiB limit and be refused.
                    mac += "Nome " + std::to_string(i) + ",1\r";
                }
                return mac;
            }(),
            "" }),
    [](const auto& info) { return std::string(info.param.what); });

TEST(ReadContacts, JoinsEveryPhoneWithinTheBooksLengthOrTellsThoseLeftOut)
{
    const std::string file = "Nome,Celular,Telefone residencial,Telefone comercial\n"
                             "Ana,1111,2222,3333\n"
                             "Bia,"
        + std::string(240, '9') + ",4444,5555\n";
    const ContactFile one = readContacts(file);
    ASSERT_EQ(one.contacts.size(), 2u);
    // By default only the chosen phone is stored, without its label; the rest are listed with
    // theirs, so that none is dropped silently.
    EXPECT_EQ(one.contacts[0].fone, "1111");
    EXPECT_EQ(one.contacts[0].phonesLeftOut, (std::vector<std::string> { "casa 2222", "trab 3333" }));

    const ContactFile all = readContacts(file, { .allPhones = true });
    ASSERT_EQ(all.contacts.size(), 2u);
    // With all phones joined each one carries its label, the chosen one too, as the bare numbers
    // could not be told apart.
    EXPECT_EQ(all.contacts[0].fone, "cel 1111 / casa 2222 / trab 3333");
    EXPECT_TRUE(all.contacts[0].phonesLeftOut.empty());
    // 244 bytes with the first; " / casa 4444" would pass 255.
    EXPECT_EQ(all.contacts[1].fone, "cel " + std::string(240, '9'));
    // Each of the two would add 12 bytes to the 244 already there and make 256, one more than the
    // book's length byte can tell. A phone is left out whole, never cut.
    EXPECT_EQ(all.contacts[1].phonesLeftOut, (std::vector<std::string> { "casa 4444", "trab 5555" }));
}

// A text in UTF-8, possibly with stray bytes, and the form in which it may be printed.
struct EscapeCase {
    const char* what;
    std::string text;
    std::string shown;
};

void PrintTo(const EscapeCase& c, std::ostream* os)
{
    *os << c.what;
}

class EscapedForTerminal : public testing::TestWithParam<EscapeCase> { };

TEST_P(EscapedForTerminal, ShowsWhatWouldActOnTheTerminal)
{
    EXPECT_EQ(escapedForTerminal(GetParam().text), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(Cases, EscapedForTerminal,
    testing::Values(EscapeCase { "plain", "José da Conceição, 12", "José da Conceição, 12" },
        EscapeCase { "escape_sequence", "\x1B[2J\x1B]0;x\x07", "\\x1B[2J\\x1B]0;x\\x07" },
        EscapeCase { "line_breaks_and_tab", "a\r\nb\tc", "a\\r\\nb\\tc" },
        EscapeCase { "nul_and_delete", std::string("a\0b\x7F", 4), "a\\x00b\\x7F" },
        EscapeCase { "c1_control",
            "a\xC2\x9B"
            "31m",
            "a\\u{009B}31m" },
        EscapeCase { "direction_override",
            "abc\xE2\x80\xAE"
            "fed",
            "abc\\u{202E}fed" },
        EscapeCase { "stray_bytes", "Jos\xE9 \xFF", "Jos\\xE9 \\xFF" },
        EscapeCase { "backslash_as_it_is", "a\\x41", "a\\x41" }),
    [](const auto& info) { return std::string(info.param.what); });

} // namespace
