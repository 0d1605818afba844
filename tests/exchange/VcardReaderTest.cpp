// vCard files as phones (2.1), address books (3.0) and newer services (4.0)
// write them.

#include "VcardReader.h"

#include "ContactFiles.h"
#include "ToolTexts.h"
#include "Utf16File.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Checks how readVcard turns vCard text into contacts and problems: which name and phone a card
// yields, and at which card and line it is reported. Tests feed it a string, either built in place
// or taken from the shared samples, then flatten the resulting list with cards() into plain Card
// values that one EXPECT_EQ can compare. The phone choice is a table of TEL lines run through a
// parameterized fixture. Cards cut short are compared through list.problems, both as fields and as
// the Portuguese text made from them.
struct Card {
    std::string name;
    std::string phone;
    std::size_t card;
    std::size_t line;
};

// Compares the place as well as the texts, so a right name reported at a wrong line still fails.
// EXPECT_EQ on vectors of Card needs this operator.
bool operator==(const Card& a, const Card& b)
{
    return a.name == b.name && a.phone == b.phone && a.card == b.card && a.line == b.line;
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Card;
// without it a failure would not show the fields by name.
void PrintTo(const Card& c, std::ostream* os)
{
    *os << "{" << c.name << " | " << c.phone << " | card " << c.card << " line " << c.line << "}";
}

// Keeps the order of the contacts, so a comparison also catches a missing, extra or swapped one.
std::vector<Card> cards(const ContactList& list)
{
    std::vector<Card> out;
    for (const Contact& c : list.contacts) {
        out.push_back({ c.name, c.phone, c.place.card, c.place.line });
    }
    return out;
}

} // namespace

TEST(ReadVcard, ReadsAPhonesVcard21WithQuotedPrintableNames)
{
    const std::string& file = PhoneVcard21;
    const ContactList list = readVcard(file);
    // The third card has no phone and is still a contact, with an empty string. Its =C3=A9 is
    // expected to stay undecoded.
    EXPECT_EQ(cards(list),
        (std::vector<Card> { { "João da Conceição Filho", "+5511999998888", 1, 1 },
            { "José Gonçalves", "1122223333", 2, 9 }, { "Ana =C3=A9 plain", "", 3, 14 } }));
    EXPECT_TRUE(list.problems.empty());
}

TEST(ReadVcard, ReadsEightBitValuesInTheirCharset)
{
    // A Windows-1252 file with raw bytes; one value says its charset.
    const std::string file = "BEGIN:VCARD\nVERSION:2.1\nFN:Jo\xE3o \x80\nEND:VCARD\n"
                             "BEGIN:VCARD\nVERSION:2.1\nFN;CHARSET=ISO-8859-1:Jos\xE9\nEND:VCARD\n"
                             "BEGIN:VCARD\nVERSION:2.1\nFN;CHARSET=x-unknown-charset:Z\xE9\nEND:VCARD\n";
    // Byte 80 is the euro sign in Windows-1252 but a control character in ISO-8859-1, so the first
    // card tells the two apart. An unknown charset name must not lose the value: E9 still reads as
    // é. Each card takes four lines, hence 1, 5 and 9.
    EXPECT_EQ(cards(readVcard(file)),
        (std::vector<Card> { { "João €", "", 1, 1 }, { "José", "", 2, 5 }, { "Zé", "", 3, 9 } }));
}

TEST(ReadVcard, ReadsAVcard30WithItemGroupsAndSeveralPhones)
{
    const std::string& file = AddressBookVcard30;
    EXPECT_EQ(cards(readVcard(file)), (std::vector<Card> { { "Ana Maria Souza", "+55 11 98888-7777", 1, 1 } }));
}

TEST(ReadVcard, ReadsAFoldedVcard40WithTelUris)
{
    const std::string& file = FoldedVcard40;
    // Unfolding puts no space where two lines meet, hence "Oliveirade" in one piece.
    EXPECT_EQ(cards(readVcard(file)),
        (std::vector<Card> {
            { "Maria da Graça Pereira dos Santos Oliveirade Albuquerque", "+55-11-98888-7777 ramal 12", 1, 1 } }));
}

struct TelCase {
    const char* what;
    std::string tels;
    std::string phone;
};

// Prints the label alone, which is enough to find the failing row.
void PrintTo(const TelCase& c, std::ostream* os)
{
    *os << c.what;
}

class ReadVcardPhone : public testing::TestWithParam<TelCase> { };

TEST_P(ReadVcardPhone, TakesThePreferredThenTheMobileThenTheFirst)
{
    // Each tels value brings its own line ends, so an empty one leaves a card with no TEL line at
    // all.
    const std::string file = "BEGIN:VCARD\nVERSION:3.0\nFN:Ana\n" + GetParam().tels + "END:VCARD\n";
    const ContactList list = readVcard(file);
    // Has to be an ASSERT: the next line indexes the first contact.
    ASSERT_EQ(list.contacts.size(), 1u);
    EXPECT_EQ(list.contacts[0].phone, GetParam().phone);
}

// In most rows the number is the position of its TEL line, so the expected phone tells which line
// won. In lowest_pref_number the preferences are 3, 1, 2, so the second line wins. The lambda
// makes test names from the labels, which must therefore be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, ReadVcardPhone,
    testing::Values(TelCase { "only_one", "TEL:1\n", "1" }, TelCase { "none", "", "" },
        TelCase { "first_of_plain_ones", "TEL;TYPE=HOME:1\nTEL;TYPE=WORK:2\n", "1" },
        TelCase { "mobile_over_earlier", "TEL;TYPE=HOME:1\nTEL;TYPE=CELL:2\nTEL;TYPE=CELL:3\n", "2" },
        TelCase { "type_list_mobile", "TEL;TYPE=WORK:1\nTEL;TYPE=\"voice,cell\":2\n", "2" },
        TelCase { "pref_over_mobile", "TEL;TYPE=CELL:1\nTEL;TYPE=WORK,PREF:2\n", "2" },
        TelCase { "bare_pref_of_21", "TEL;CELL:1\nTEL;WORK;PREF:2\n", "2" },
        TelCase { "bare_cell_of_21", "TEL;WORK:1\nTEL;CELL:2\n", "2" },
        TelCase { "lowest_pref_number", "TEL;PREF=3:1\nTEL;PREF=1:2\nTEL;PREF=2:3\n", "2" },
        TelCase { "type_pref_lower_case", "TEL;type=home:1\nTEL;type=pref:2\n", "2" },
        TelCase { "empty_tel_skipped", "TEL;TYPE=CELL:\nTEL;TYPE=HOME:2\n", "2" },
        TelCase { "grouped_tel", "item1.TEL;TYPE=HOME:1\nitem2.TEL;TYPE=CELL:2\n", "2" },
        TelCase { "tel_uri_without_value", "TEL:tel:+55-11-1\n", "+55-11-1" },
        TelCase { "tel_uri_percent_encoded", "TEL;VALUE=uri:tel:(11)%205555-1234\n", "(11) 5555-1234" },
        TelCase { "text_value_keeps_tel", "TEL;VALUE=text:tel:1\n", "tel:1" },
        TelCase {
            "other_uri_parameters_dropped", "TEL;VALUE=uri:tel:+1-201-555-0123;phone-context=x\n", "+1-201-555-0123" }),
    [](const auto& info) { return std::string(info.param.what); });

TEST(ReadVcard, UndoesEscapes)
{
    const std::string file = "BEGIN:VCARD\nVERSION:3.0\n"
                             "FN:Silva\\, Ana\\; filha \\\\ neta \\x\n"
                             "TEL:11\\,22\n"
                             "END:VCARD\n"
                             "BEGIN:VCARD\nVERSION:3.0\n"
                             "FN:Linha\\nOutra\n"
                             "END:VCARD\n";
    EXPECT_EQ(cards(readVcard(file)),
        (std::vector<Card> { { "Silva, Ana; filha \\ neta \\x", "11,22", 1, 1 }, { "Linha\nOutra", "", 2, 6 } }));
}

TEST(ReadVcard, BuildsTheNameFromNWithoutFn)
{
    const std::string file = "BEGIN:VCARD\nVERSION:3.0\nN:Souza\\, Jr.;Ana,Beatriz;Maria;Dra.;\nEND:VCARD\n"
                             "BEGIN:VCARD\nVERSION:3.0\nN:Lima;;;;\nFN:\nEND:VCARD\n";
    // The name is put together as given, additional, then family names; the prefix "Dra." is left
    // out. A bare comma separates two given names and becomes a space, while the escaped one stays
    // in "Souza, Jr.". An empty FN counts as none, so the second card falls back to N.
    EXPECT_EQ(cards(readVcard(file)),
        (std::vector<Card> { { "Ana Beatriz Maria Souza, Jr.", "", 1, 1 }, { "Lima", "", 2, 5 } }));
}

TEST(ReadVcard, SkipsWhatLiesOutsideCardsAndCardsInsideCards)
{
    const std::string file = "\xEF\xBB\xBF\n\nsome text\n"
                             "begin:vcard\nversion:2.1\nfn:Ana\n"
                             "AGENT:\nBEGIN:VCARD\nFN:Secretária\nTEL:9\nEND:VCARD\n"
                             "tel:1\nend:vcard\n"
                             "FN:Lost\n";
    EXPECT_EQ(cards(readVcard(file)), (std::vector<Card> { { "Ana", "1", 1, 4 } }));
}

TEST(ReadVcard, RefusesACardWithoutItsEndAndReadsTheNextOnItsOwn)
{
    // A card cut short by the next card, and one by the end of the file:
    // neither takes what follows it as its own.
    const ContactList list = readVcard("BEGIN:VCARD\nFN:Ana\nEND:VCARD\n"
                                       "BEGIN:VCARD\nFN:Bruno\nTEL:2\n"
                                       "BEGIN:VCARD\nFN:Carla\nTEL:3\nEND:VCARD\n"
                                       "BEGIN:VCARD\nFN:Davi\nTEL:4\n");
    // Carla is card 3, not 2: a refused card still uses up its number.
    EXPECT_EQ(cards(list), (std::vector<Card> { { "Ana", "", 1, 1 }, { "Carla", "3", 3, 7 } }));
    ASSERT_EQ(list.problems.size(), 2u);
    EXPECT_EQ(list.problems[0].place.card, 2u);
    EXPECT_EQ(list.problems[0].place.line, 4u);
    EXPECT_EQ(list.problems[0].name, "Bruno");
    // The reader's facts; the tool words them.
    EXPECT_EQ(list.problems[0].kind, ReadProblemKind::UnendedCard);
    // With nextCard set, endLine is where the next card begins; the text for Davi shows the file's
    // last line, 13, instead.
    EXPECT_EQ(list.problems[0].endLine, 7u);
    EXPECT_TRUE(list.problems[0].nextCard);
    EXPECT_EQ(readProblemText(list.problems[0]), "o cartão não termina com END:VCARD (outro começa na linha 7)");
    EXPECT_EQ(list.problems[1].place.card, 4u);
    EXPECT_EQ(list.problems[1].name, "Davi");
    EXPECT_EQ(readProblemText(list.problems[1]), "o cartão não termina com END:VCARD (o arquivo acaba na linha 13)");
}

TEST(ReadVcard, ReadsAUtf16File)
{
    const std::u16string text = u"BEGIN:VCARD\r\nVERSION:3.0\r\nFN:José\r\nTEL:1\r\nEND:VCARD\r\n";
    const std::string file = utf16File(text);
    // The input ends its lines with CR LF, so this also checks that no CR is left on the name or
    // phone.
    EXPECT_EQ(cards(readVcard(file)), (std::vector<Card> { { "José", "1", 1, 1 } }));
}
