/*
 * Checks the conversion between QString and Windows-1252 bytes from three sides: known pairs in
 * both directions, texts that must be refused, and a round trip of the 256 byte values. The pairs
 * are parameters of a single test body, so each one runs and fails under its own name.
 */
#include "Cp1252.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

struct Holdable {
    const char* what;
    QString text;
    std::string bytes;
};

// GoogleTest finds this overload through its argument's type and prints the label instead of the
// struct's raw bytes.
void PrintTo(const Holdable& holdable, std::ostream* out)
{
    *out << holdable.what;
}

class Cp1252Holdable : public ::testing::TestWithParam<Holdable> { };

TEST_P(Cp1252Holdable, ConvertsBothWays)
{
    const Holdable& c = GetParam();
    EXPECT_EQ(cp1252::fromUnicode(c.text), c.bytes);
    EXPECT_EQ(cp1252::toUnicode(c.bytes), c.text);
    EXPECT_TRUE(cp1252::canHold(c.text));
}

// An "a" or "b" right after a hex escape is itself written as \x61 or \x62, because C++ would
// otherwise read the letter as another digit of that escape.
INSTANTIATE_TEST_SUITE_P(Texts, Cp1252Holdable,
    ::testing::Values(Holdable { "ascii", QStringLiteral("Ana (11) 555-0101"), "Ana (11) 555-0101" },
        Holdable { "empty", QString(), "" },
        Holdable {
            "accents", QString::fromUtf8("João Ação Müller Ñandú"), "Jo\xE3o A\xE7\xE3o M\xFCller \xD1\x61nd\xFA" },
        Holdable { "euro", QString::fromUtf8("€ 10"), "\x80 10" },
        Holdable { "upper block", QString::fromUtf8("ŠŒŽŸ šœžƒ"), "\x8A\x8C\x8E\x9F \x9A\x9C\x9E\x83" },
        Holdable { "quotes and dashes", QString::fromUtf8("“a” ‘b’ – —"), "\x93\x61\x94 \x91\x62\x92 \x96 \x97" },
        Holdable { "undefined bytes as controls", QString::fromUtf8("\xC2\x81\xC2\x8D\xC2\x8F\xC2\x90\xC2\x9D"),
            "\x81\x8D\x8F\x90\x9D" }),
    [](const auto& info) {
        // GoogleTest takes only letters, digits and underscores here, so "upper block" becomes
        // upper_block.
        std::string name = info.param.what;
        std::replace(name.begin(), name.end(), ' ', '_');
        return name;
    });

TEST(Cp1252, RefusesCharactersItCannotHold)
{
    // One character outside the code page refuses the whole text: the "ó" of "Łódź" would fit, yet
    // the result is nullopt and not a shortened name.
    const QString refused[] = {
        QString::fromUtf8("ł"), QString::fromUtf8("Łódź"), QString::fromUtf8("Zé ☎"),
        QString::fromUtf8("\xF0\x9F\x98\x80"), // an emoji, outside the BMP
        QString(QChar(0xD800)), // a lone surrogate
    };
    for (const QString& text : refused) {
        EXPECT_EQ(cp1252::fromUnicode(text), std::nullopt) << text.toStdString();
        EXPECT_FALSE(cp1252::canHold(text)) << text.toStdString();
    }
}

TEST(Cp1252, EveryByteSurvivesARoundTrip)
{
    std::string everyByte;
    for (int byte = 0; byte < 256; ++byte) {
        everyByte += static_cast<char>(byte);
    }
    // Two bytes mapped to the same character, or one mapped to a replacement mark, would be lost
    // on the way back.
    const QString text = cp1252::toUnicode(everyByte);
    EXPECT_EQ(text.size(), 256);
    EXPECT_EQ(cp1252::fromUnicode(text), everyByte);
}

} // namespace
