/*
 * Pins down how fieldtext::clean makes a text fit for a field: what becomes a blank, what is
 * dropped or composed, what is refused, and where an overlong text is cut. Each case gives a text
 * with the cursor just after what was put in, and expects the cleaned text with the cursor moved
 * to match. A last test covers how refused characters are named to the user.
 */
#include "FieldText.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

struct Case {
    const char* what;
    QString text;
    // Counted in QString's UTF-16 units, so an emoji takes two: "Ana " and one emoji put the
    // cursor at 6.
    qsizetype cursor;
    QString expected;
    qsizetype expectedCursor;
    // Each refused character is listed once, in order of first appearance. When there are any,
    // expected and expectedCursor are not compared.
    QStringList refused = {};
    bool cut = false;
};

void PrintTo(const Case& c, std::ostream* out)
{
    *out << c.what;
}

QString utf8(const char* text)
{
    return QString::fromUtf8(text);
}

class FieldTextCleaning : public ::testing::TestWithParam<Case> { };

TEST_P(FieldTextCleaning, KeepsWhatTheBookCanStore)
{
    const Case& c = GetParam();
    const fieldtext::Cleaned cleaned = fieldtext::clean(c.text, c.cursor);
    EXPECT_EQ(cleaned.refused, c.refused);
    EXPECT_EQ(cleaned.cut, c.cut);
    // With something refused, only the list and the cut flag are checked, so those cases leave the
    // expected text empty.
    if (c.refused.isEmpty()) {
        EXPECT_EQ(cleaned.text, c.expected);
        EXPECT_EQ(cleaned.cursor, c.expectedCursor);
    }
}

// Two letters make it visible which part of the text a cut removes.
const QString Long300 = QString(100, u'a') + QString(200, u'b');

// The cut takes characters from just before the cursor, not from the end of the text. Long300 has
// 300 characters and the cursor at 150, so 45 must go: of the 50 "b" before the cursor 5 stay, the
// 150 after it are untouched, and the cursor lands at 105. The length counts after cleaning: 254
// letters, CR LF and "b" make 256, since the line break is one blank, so just the "b" is lost.
INSTANTIATE_TEST_SUITE_P(Texts, FieldTextCleaning,
    ::testing::Values(Case { "plain text is kept", utf8("Zé Ação €"), 2, utf8("Zé Ação €"), 2 },
        Case { "tab becomes a blank", QStringLiteral("Ana\tSouza"), 9, QStringLiteral("Ana Souza"), 9 },
        Case { "line breaks become one blank each", QStringLiteral("a\nb\r\nc\rd\ve\ff"), 12,
            QStringLiteral("a b c d e f"), 11 },
        Case { "unicode line breaks become blanks",
            utf8("a\xC2\x85"
                 "b\xE2\x80\xA8"
                 "c\xE2\x80\xA9"
                 "d"),
            7, QStringLiteral("a b c d"), 7 },
        Case { "other controls and DEL are dropped",
            QString::fromLatin1("a\x01\x02\x1b\x7f"
                                "b",
                6)
                + QChar(0) + QStringLiteral("c"),
            8, QStringLiteral("abc"), 3 },
        Case { "the cursor stays after what was put in", QStringLiteral("x\ty\x01z"), 4, QStringLiteral("x yz"), 3 },
        Case { "a decomposed accent is composed", utf8("Jose\xCC\x81"), 5, utf8("José"), 4 },
        Case { "an accent typed after its letter is composed", utf8("Ana e\xCC\x81 ok"), 7, utf8("Ana é ok"), 6 },
        Case { "an emoji is refused", utf8("Ana \xF0\x9F\x98\x80"), 6, {}, 0, { utf8("\xF0\x9F\x98\x80") } },
        Case { "CJK and a zero-width space are refused, each once", utf8("\xE6\x9D\x8E\xE2\x80\x8B\xE6\x9D\x8E"), 3, {},
            0, { utf8("\xE6\x9D\x8E"), utf8("\xE2\x80\x8B") } },
        Case { "a mark with no composed form is refused", utf8("x\xCC\x81"), 2, {}, 0, { utf8("\xCC\x81") } },
        Case { "255 characters are kept", QString(255, u'9'), 255, QString(255, u'9'), 255 },
        Case { "a longer text loses the end of what was put in", Long300, 150,
            QString(100, u'a') + QString(5, u'b') + QString(150, u'b'), 105, {}, true },
        Case { "a character typed into a full field is cut", QString(100, u'a') + u'x' + QString(155, u'b'), 101,
            QString(100, u'a') + QString(155, u'b'), 100, {}, true },
        Case { "blanks from line breaks count towards the length", QString(254, u'a') + QStringLiteral("\r\nb"), 257,
            QString(254, u'a') + u' ', 255, {}, true }),
    [](const auto& info) {
        std::string name = info.param.what;
        // The labels hold commas and hyphens as well as blanks, so whatever is not a letter or
        // digit becomes an underscore. The cast matters because isalnum is undefined for negative
        // values.
        std::replace_if(
            name.begin(), name.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
        return name;
    });

TEST(FieldText, ShowsInvisibleCharactersByTheirCode)
{
    // A character with nothing to see, or a mark that needs a letter to sit on, is given as U+ and
    // at least four hex digits. The emoji and the CJK character come back as they are.
    EXPECT_EQ(fieldtext::shown(utf8("\xE2\x80\x8B")), "U+200B");
    EXPECT_EQ(fieldtext::shown(utf8("\xCC\x81")), "U+0301");
    EXPECT_EQ(fieldtext::shown(utf8("\xE2\x80\x83")), "U+2003"); // em space
    EXPECT_EQ(fieldtext::shown(utf8("\xF0\x9F\x98\x80")), utf8("\xF0\x9F\x98\x80"));
    EXPECT_EQ(fieldtext::shown(utf8("\xE6\x9D\x8E")), utf8("\xE6\x9D\x8E"));
}

} // namespace
