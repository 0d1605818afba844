// The one conversion between the book's Windows-1252 bytes and UTF-8: every
// byte read as Windows reads it, and a text either stored exactly or refused.

#include "Cp1252Text.h"
#include "ToolTexts.h"

#include <gtest/gtest.h>

#include <iconv.h>
#include <string>

namespace {

// Checks the conversion in both directions: cp1252ToUtf8 against the system's iconv as an
// independent reference, and toBookText and cp1252ByteOf on the way back. The byte loops go
// through all 256 values, treating apart the five that isUndefinedByte lists. Two tables then
// drive toBookText, one of texts that must give exact bytes and one of texts that must give a
// refusal, the character at fault and no bytes. The last tests cover the length limit, counted
// after conversion, and the wording of refusalText.
std::string iconvToUtf8(const std::string& bytes)
{
    iconv_t handle = iconv_open("UTF-8", "WINDOWS-1252");
    EXPECT_NE(handle, reinterpret_cast<iconv_t>(-1));
    // Room enough for the single bytes passed in, which need at most three bytes of UTF-8 each.
    char out[16] = {};
    // iconv's signature asks for a non-const pointer, though it only reads the input.
    char* in = const_cast<char*>(bytes.data());
    std::size_t inLeft = bytes.size();
    char* next = out;
    std::size_t outLeft = sizeof out;
    const std::size_t done = iconv(handle, &in, &inLeft, &next, &outLeft);
    iconv_close(handle);
    return done == static_cast<std::size_t>(-1) ? std::string("<none>") : std::string(out, next);
}

// The string constructor can repeat only a single char, and letters such as "é" take two bytes in
// UTF-8.
std::string repeated(const std::string& text, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i) {
        out += text;
    }
    return out;
}

// Windows-1252 assigns no character to these five bytes, so the comparison with iconv leaves them
// out and the way back expects them refused as control characters.
bool isUndefinedByte(int byte)
{
    return byte == 0x81 || byte == 0x8D || byte == 0x8F || byte == 0x90 || byte == 0x9D;
}

} // namespace

TEST(Cp1252ToUtf8, ReadsEveryDefinedByteAsGlibcDoes)
{
    // The counter is an int because an unsigned char would wrap from 255 to 0 and the loop would
    // never end.
    for (int byte = 0; byte < 256; ++byte) {
        if (isUndefinedByte(byte)) {
            continue;
        }
        const std::string bytes(1, static_cast<char>(byte));
        EXPECT_EQ(cp1252ToUtf8(bytes), iconvToUtf8(bytes)) << "byte " << byte;
    }
}

TEST(Cp1252ToUtf8, ReadsTheUndefinedBytesAsTheControlsOfTheirNumber)
{
    EXPECT_EQ(cp1252ToUtf8("\x81\x8D\x8F\x90\x9D"), "\u0081\u008D\u008F\u0090\u009D");
}

TEST(Cp1252ByteOf, AnswersEveryByteBackAndNothingForOthers)
{
    for (int byte = 0; byte < 256; ++byte) {
        const std::string text = cp1252ToUtf8(std::string(1, static_cast<char>(byte)));
        // Converted as a phone because a name made only of a blank, byte 0x20 or 0xA0, would be
        // refused as empty.
        const Cp1252Text back = toBookText(text, BookField::Phone);
        if (byte < 0x20 || byte == 0x7F || isUndefinedByte(byte)) {
            EXPECT_EQ(back.refusal, Refusal::ControlCharacter) << "byte " << byte;
        } else {
            EXPECT_EQ(back.bytes, std::string(1, static_cast<char>(byte))) << "byte " << byte;
        }
    }
    // Two characters whose code points lie above 0xFF yet have a byte: U+20AC is 0x80 and U+0178
    // is 0x9F. The value -1 stands for no byte, outside the range 0 to 255.
    EXPECT_EQ(cp1252ByteOf(U'€'), 0x80);
    EXPECT_EQ(cp1252ByteOf(U'Ÿ'), 0x9F);
    EXPECT_EQ(cp1252ByteOf(0x0100), -1);
    EXPECT_EQ(cp1252ByteOf(0x1F600), -1);
}

// The field is part of the case because the rules differ: a name loses its trailing blanks, a
// phone keeps them and may be empty.
struct Accepted {
    const char* what;
    std::string utf8;
    BookField field;
    std::string bytes;
};

class ToBookTextAccepts : public testing::TestWithParam<Accepted> { };

TEST_P(ToBookTextAccepts, StoresTheseBytes)
{
    const Cp1252Text text = toBookText(GetParam().utf8, GetParam().field);
    // The refusal text is streamed only when the check fails, so a broken case says why the text
    // was turned down.
    EXPECT_TRUE(text.accepted()) << refusalText(text, GetParam().field);
    EXPECT_EQ(text.bytes, GetParam().bytes);
}

// A letter followed by a combining mark must become one byte, as S with U+030C gives 0x8A. The
// last case is 256 bytes in UTF-8 but 255 once "é" shrinks to E9, exactly at the limit.
INSTANTIATE_TEST_SUITE_P(Cases, ToBookTextAccepts,
    testing::Values(Accepted { "precomposed", "José Conceição", BookField::Name, "Jos\xE9 Concei\xE7\xE3o" },
        Accepted { "acute_composes", "Jose\u0301", BookField::Name, "Jos\xE9" },
        Accepted { "tilde_and_cedilla_compose", "Conceic\u0327a\u0303o", BookField::Name, "Concei\xE7\xE3o" },
        Accepted { "capitals_compose", "A\u0300E\u0302O\u0303U\u0308", BookField::Name, "\xC0\xCA\xD5\xDC" },
        Accepted { "caron_composes_to_the_high_bytes", "S\u030Ckoda z\u030C", BookField::Name, "\x8Akoda \x9E" },
        Accepted { "y_diaeresis_capital", "Y\u0308", BookField::Name, "\x9F" },
        Accepted { "angstrom_sign", "\u212Bngstr\u00F6m", BookField::Name, "\xC5ngstr\xF6m" },
        Accepted { "euro_and_quotes", "Caf\u00E9 \u201CEuro\u201D \u20AC", BookField::Name,
            "Caf\xE9 \x93"
            "Euro\x94 \x80" },
        Accepted { "trailing_blanks_of_a_name_go", "Bruno   ", BookField::Name, "Bruno" },
        Accepted { "leading_blanks_stay", "  Ana", BookField::Name, "  Ana" },
        Accepted { "no_break_space_inside_stays", "Ana\u00A0Maria", BookField::Name, "Ana\xA0Maria" },
        Accepted { "trailing_blank_of_a_phone_stays", "5555-1234 ", BookField::Phone, "5555-1234 " },
        Accepted { "empty_phone", "", BookField::Phone, "" },
        Accepted { "exactly_255_bytes", std::string(254, 'a') + "é", BookField::Name, std::string(254, 'a') + "\xE9" }),
    [](const auto& info) { return std::string(info.param.what); });

// character is the code point at fault or, for invalid UTF-8, the value of the byte where the bad
// sequence starts. It is 0 when no single character is to blame, but also for a real NUL, so only
// refusal tells the two apart.
struct Refused {
    const char* what;
    std::string utf8;
    BookField field;
    Refusal refusal;
    char32_t character;
};

class ToBookTextRefuses : public testing::TestWithParam<Refused> { };

TEST_P(ToBookTextRefuses, SaysWhy)
{
    const Cp1252Text text = toBookText(GetParam().utf8, GetParam().field);
    EXPECT_EQ(text.refusal, GetParam().refusal);
    EXPECT_EQ(text.character, GetParam().character);
    EXPECT_TRUE(text.bytes.empty()) << "a refused text gives no bytes";
    EXPECT_FALSE(refusalText(text, GetParam().field).empty());
}

// The NUL case passes its length, since a plain literal would end at the NUL and be read as "Ana".
// In "accent_left_over" the first acute joins the e and the second has nothing left to join, so
// U+0301 is reported. The long phone comes to 192 + 64 = 256 bytes after conversion, one over the
// limit.
INSTANTIATE_TEST_SUITE_P(Cases, ToBookTextRefuses,
    testing::Values(Refused { "emoji", "Ana \U0001F600", BookField::Name, Refusal::NotInWindows1252, 0x1F600 },
        Refused { "cjk", "王小明", BookField::Name, Refusal::NotInWindows1252, 0x738B },
        Refused { "latin_letter_outside", "Łukasz", BookField::Name, Refusal::NotInWindows1252, 0x141 },
        Refused { "accent_left_over", "Jose\u0301\u0301", BookField::Name, Refusal::NotInWindows1252, 0x301 },
        Refused { "accent_without_a_letter_to_hold_it", "n\u0304", BookField::Name, Refusal::NotInWindows1252, 0x304 },
        Refused { "accent_at_the_start", "\u0301Ana", BookField::Name, Refusal::NotInWindows1252, 0x301 },
        Refused { "emoji_in_a_phone", "\u260E 5555", BookField::Phone, Refusal::NotInWindows1252, 0x260E },
        Refused { "tab", "Ana\tMaria", BookField::Name, Refusal::ControlCharacter, 0x09 },
        Refused { "line_feed", "Ana\nMaria", BookField::Name, Refusal::ControlCharacter, 0x0A },
        Refused { "carriage_return_in_a_phone", "5555\r", BookField::Phone, Refusal::ControlCharacter, 0x0D },
        Refused { "nul", std::string("Ana\0", 4), BookField::Name, Refusal::ControlCharacter, 0x00 },
        Refused { "delete", "Ana\x7F", BookField::Name, Refusal::ControlCharacter, 0x7F },
        Refused { "c1_control", "Ana\u0085", BookField::Name, Refusal::ControlCharacter, 0x85 },
        Refused { "empty_name", "", BookField::Name, Refusal::EmptyName, 0 },
        Refused { "blank_name", "    ", BookField::Name, Refusal::EmptyName, 0 },
        Refused { "no_break_space_name", "\u00A0 \u00A0", BookField::Name, Refusal::EmptyName, 0 },
        Refused { "over_255_bytes", std::string(256, 'a'), BookField::Name, Refusal::TooLong, 0 },
        Refused { "over_255_bytes_after_conversion", std::string(192, 'a') + repeated("é", 64), BookField::Phone,
            Refusal::TooLong, 0 },
        Refused { "truncated_utf8", "Jos\xC3", BookField::Name, Refusal::InvalidUtf8, 0xC3 },
        Refused { "encoded_surrogate", "A\xED\xA0\x80", BookField::Name, Refusal::InvalidUtf8, 0xED },
        Refused { "overlong_slash", "A\xC0\xAF", BookField::Name, Refusal::InvalidUtf8, 0xC0 }),
    [](const auto& info) { return std::string(info.param.what); });

TEST(ToBookText, ReadsUtf8ThatConvertsToAt255BytesEvenWhenLongerInUtf8)
{
    const Cp1252Text text = toBookText(repeated("ç", 255), BookField::Name); // 510 bytes of UTF-8
    // On a refusal there are no bytes worth comparing, so the test stops here.
    ASSERT_TRUE(text.accepted());
    EXPECT_EQ(text.bytes, std::string(255, '\xE7'));
}

TEST(DescribeRefusal, NamesTheFieldAndTheCharacter)
{
    const Cp1252Text emoji = toBookText("Ana \U0001F600", BookField::Name);
    EXPECT_EQ(
        refusalText(emoji, BookField::Name), "o nome tem um caractere que a agenda não guarda: \U0001F600 (U+1F600)");
    const Cp1252Text tab = toBookText("11\t22", BookField::Phone);
    EXPECT_EQ(refusalText(tab, BookField::Phone), "o telefone tem um caractere de controle (U+0009)");
    const Cp1252Text longName = toBookText(std::string(300, 'a'), BookField::Name);
    EXPECT_EQ(refusalText(longName, BookField::Name), "o nome tem 300 bytes; a agenda guarda no máximo 255");
    // E9 would open a three-byte sequence in UTF-8, but a space follows it, so the message names
    // the byte itself rather than a code point.
    const Cp1252Text stray = toBookText("Jos\xE9 Lima", BookField::Name);
    EXPECT_EQ(refusalText(stray, BookField::Name), "o nome tem um byte que não é UTF-8 (0xE9) num texto em UTF-8");
}
