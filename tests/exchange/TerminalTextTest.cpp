// What the tool shows of the book's text and of the command line's (every
// control character escaped, nothing else touched; tested on file text in
// ImportReadersTest) and what its TSV writes (tab, line breaks and backslash
// escaped, nothing else touched).

#include "TerminalText.h"
#include "TsvWriter.h"

#include <gtest/gtest.h>

TEST(TerminalText, ControlCharactersOfTheBookEscaped)
{
    const struct {
        std::string book;
        std::string shown;
    } cases[] = {
        { "Ana", "Ana" },
        { "", "" },
        { "Mal\x1B[31mvado", "Mal\\x1B[31mvado" },
        { std::string("a\0b", 3), "a\\x00b" },
        { "\t\r\n\x7F", "\\t\\r\\n\\x7F" },
        // The five bytes Windows-1252 leaves undefined read as C1 controls.
        { "Jo\xE3o \x80 \x81\x8D\x8F\x90\x9D \x9F",
            "Jo\xC3\xA3o \xE2\x82\xAC \\u{0081}\\u{008D}\\u{008F}\\u{0090}\\u{009D} \xC5\xB8" },
        { "back\\slash", "back\\slash" },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(bookTextForTerminal(c.book), c.shown) << c.shown;
    }
}

TEST(TerminalText, TextOfTheCommandLineToo)
{
    EXPECT_EQ(escapedForTerminal("Jo\xC3\xA3o \xF0\x9F\x98\x80"), "João 😀");
    EXPECT_EQ(escapedForTerminal("a\x1B[2Jb\x7F\xC2\x9B"), "a\\x1B[2Jb\\x7F\\u{009B}");
    EXPECT_EQ(escapedForTerminal("not \xE3 utf-8"), "not \\xE3 utf-8");
}

TEST(TerminalText, EscapingTwiceChangesNothing)
{
    for (const std::string text : { "a\x1B[2J\tb\\x41", "Jos\xE9 \xFF",
             "abc\xE2\x80\xAE"
             "fed\xC2\x9B" }) {
        const std::string once = escapedForTerminal(text);
        EXPECT_EQ(escapedForTerminal(once), once) << once;
    }
}

TEST(TsvWriter, EscapesWhatWouldSplitAFieldOrALine)
{
    EXPECT_EQ(writeTsv({}), "Nome\tTelefone\n");
    EXPECT_EQ(writeTsv({ { "Jo\xE3o\tda\\Silva", "1\r\n2" }, { "Z\xE9", "" } }),
        "Nome\tTelefone\nJoão\\tda\\\\Silva\t1\\r\\n2\nZé\t\n");
}
