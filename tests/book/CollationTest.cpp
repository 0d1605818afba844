// The name order: case and 26 accents folded; the places of accents break
// ties; every other byte keeps its own value.

#include "Collation.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// One pair of names with the sign the comparison must give; each row is checked in both
// directions, so it is written only once.
struct Ordered {
    const char* name;
    std::string a;
    std::string b;
    int expected; // ComparaNomes(a, b)
};

// Windows-1252 bytes, spelled out.
const std::string Joao = "Jo\xE3o"; // João
const std::string JOAO = "JO\xC3O"; // JOÃO
const std::string JoaoAcute = "Jo\xE1o"; // Joáo
const std::string JoaoCirc = "Jo\xE2o"; // Joâo
// The literal is split because a hex escape takes in every hex digit that follows: unsplit, the
// "a" would become part of the escape.
const std::string JotildeAo = "J\xF5"
                              "ao"; // Jõao
const std::string JoaoTwice = "Jo\xE3\xF3"; // Joãó

} // namespace

// Letters decide first and accents only break ties. "Ângela" against "Ana" is settled at the third
// letter, g after a, so its accent never counts; João against Joãó has equal letters, and the
// marks AABA and AABB give -1.
TEST(ComparaNomes, OrdersNamesAsTheTableSays)
{
    const Ordered cases[] = {
        { "accents and case ignored", Joao, JOAO, 0 },
        { "lowercase and capital accents", "jo\xE3o", JOAO, 0 },
        { "case ignored", "Ana", "ANA", 0 },
        { "plain before accented", "Joao", Joao, -1 },
        { "more accents later", Joao, JoaoTwice, -1 },
        { "kind of accent does not count", Joao, JoaoAcute, 0 },
        { "circumflex like tilde", JoaoAcute, JoaoCirc, 0 },
        { "earlier accent sorts after", JotildeAo, JoaoAcute, 1 },
        { "plain forms equal", "Joao", "joao", 0 },
        { "Angela folds to angela: after Ana", "\xC2ngela", "Ana", 1 },
        { "Angela before Antonio", "\xC2ngela", "Ant\xF4nio", -1 },
        { "a-ring after z", "\xE5", "z", 1 },
        { "o-slash after z", "\xF8", "z", 1 },
        { "ae after z", "\xE6", "z", 1 },
        { "sharp s after z", "\xDF", "z", 1 },
        { "digits before letters", "9", "a", -1 },
        { "blank before letters", " ", "a", -1 },
        { "punctuation before letters", "-", "A", -1 },
        { "prefix first", "Ana", "Ana Maria", -1 },
        { "trailing blank is longer", "Ana ", "Ana", 1 },
        { "two empty names", "", "", 0 },
        { "empty before any", "", "a", -1 },
        { "c cedilla folds",
            "Con\xE7"
            "a",
            "Conca", 1 },
        { "capital C cedilla folds",
            "\xC7"
            "a",
            "\xE7"
            "a",
            0 },
        { "n tilde folds",
            "Pe\xF1"
            "a",
            "Pena", 1 },
        { "y diaeresis and acute fold", "\xFF", "\xFD", 0 },
    };
    for (const Ordered& c : cases) {
        EXPECT_EQ(ComparaNomes(c.a, c.b), c.expected) << c.name;
        // Swapping the names must flip the sign exactly, so the results are held to -1, 0 and 1,
        // and ties stay 0.
        EXPECT_EQ(ComparaNomes(c.b, c.a), -c.expected) << c.name << " (reversed)";
    }
}

// The equal pairs link the spellings of each rank, and the two strict comparisons below then
// separate the three ranks.
TEST(ComparaNomes, GivesTheWholeOrderOfTheFormsOfJoao)
{
    // Joao = joao < João = Joáo = JOÃO < Jõao
    const std::string chain[][2] = { { "Joao", "joao" }, { Joao, JoaoAcute }, { JoaoAcute, JOAO } };
    for (const auto& equal : chain) {
        EXPECT_EQ(ComparaNomes(equal[0], equal[1]), 0) << equal[0] << " = " << equal[1];
    }
    EXPECT_EQ(ComparaNomes("joao", Joao), -1);
    EXPECT_EQ(ComparaNomes(JOAO, JotildeAo), -1);
}

// Both results have one character per byte of the name: the folded letter in the base, and A for
// unmarked or B for accented in the marks. A ring is not folded, so that byte stays in the base
// and is marked A.
TEST(SeparaAcentos, SplitsLettersAndMarks)
{
    struct Case {
        std::string nome, base, marcas;
    };
    const Case cases[] = {
        { Joao, "joao", "AABA" },
        { JotildeAo, "joao", "ABAA" },
        { "\xC2ngela", "angela", "BAAAAA" },
        { "", "", "" },
        { "\xE5x", "\xE5x", "AA" },
    };
    for (const Case& c : cases) {
        // Filled beforehand so that the empty name shows the old content is replaced, not kept or
        // appended to.
        std::string base = "leftover";
        EXPECT_EQ(SeparaAcentos(c.nome, base), c.marcas) << c.nome;
        EXPECT_EQ(base, c.base) << c.nome;
    }
}

TEST(AnsiLowerBuff, LowersWindows1252Capitals)
{
    std::string all;
    // Zero is left out, so byte c stands at index c - 1.
    for (int c = 1; c < 256; ++c) {
        all += static_cast<char>(c);
    }
    std::string lowered = all;
    AnsiLowerBuff(lowered);
    for (int c = 1; c < 256; ++c) {
        // Where char is signed, bytes from 0x80 up would be negative and never equal the expected
        // int.
        const auto got = static_cast<unsigned char>(lowered[static_cast<std::size_t>(c - 1)]);
        int expected = c;
        // 0xD7 is the multiplication sign, which has no lowercase though it lies among the
        // capitals.
        if ((c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7)) {
            expected = c + 0x20;
        } else if (c == 0x8A || c == 0x8C || c == 0x8E) {
            expected = c + 0x10;
        } else if (c == 0x9F) {
            expected = 0xFF;
        }
        EXPECT_EQ(got, expected) << "byte " << c;
    }
}

// Unlike ComparaNomes, which ties Joáo with João, this comparison keeps different accents apart.
TEST(Lstrcmpi, IgnoresCaseAndTellsAccentsApart)
{
    EXPECT_EQ(lstrcmpi("davi", "DAVI"), 0);
    EXPECT_EQ(lstrcmpi(JOAO, Joao), 0);
    EXPECT_NE(lstrcmpi(JoaoAcute, Joao), 0);
    EXPECT_NE(lstrcmpi("Joao", Joao), 0);
}
