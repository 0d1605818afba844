// What the tool shows of the book's text (every control character as
// "\xHH") and what its TSV writes (tab, line breaks and backslash escaped,
// nothing else touched).

#include "ShownText.h"
#include "TsvWriter.h"

#include <gtest/gtest.h>

TEST(ShownText, ControlCharactersBecomeTheirBytes)
{
    const struct {
        std::string book;
        std::string shown;
    } cases[] = {
        { "Ana", "Ana" },
        { "", "" },
        { "Mal\x1B[31mvado", "Mal\\x1B[31mvado" },
        { std::string("a\0b", 3), "a\\x00b" },
        { "\t\r\n\x7F", "\\x09\\x0D\\x0A\\x7F" },
        { "Jo\xE3o \x80 \x81\x8D\x8F\x90\x9D \x9F", "Jo\xE3o \x80 \\x81\\x8D\\x8F\\x90\\x9D \x9F" },
        { "back\\slash", "back\\slash" },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(withControlsShown(c.book), c.shown) << c.shown;
    }
}

TEST(ShownText, TextOfTheCommandLineToo)
{
    EXPECT_EQ(utf8WithControlsShown("Jo\xC3\xA3o \xF0\x9F\x98\x80"), "João 😀");
    EXPECT_EQ(utf8WithControlsShown("a\x1B[2Jb\x7F\xC2\x9B"), "a\\x1B[2Jb\\x7F\\x9B");
    EXPECT_EQ(utf8WithControlsShown("not \xE3 utf-8"), "not \\xE3 utf-8");
}

TEST(TsvWriter, EscapesWhatWouldSplitAFieldOrALine)
{
    EXPECT_EQ(writeTsv({}), "Nome\tTelefone\n");
    EXPECT_EQ(writeTsv({ { "Jo\xE3o\tda\\Silva", "1\r\n2" }, { "Z\xE9", "" } }),
        "Nome\tTelefone\nJoão\\tda\\\\Silva\t1\\r\\n2\nZé\t\n");
}
