// What the window's two fields let through to the book when text is pasted,
// dropped or committed by an input method, and what the user is told.

#include "FieldHint.h"
#include "FieldValidator.h"
#include "WindowFixture.h"

#include <QApplication>
#include <QClipboard>
#include <QInputMethodEvent>
#include <QMimeData>

#include <tuple>

namespace {

QString utf8(const char* text)
{
    return QString::fromUtf8(text);
}

// What the user should be told after a paste: nothing, that characters were refused, or that the
// text was cut.
enum class Hint { None, Refused, Cut };

struct Paste {
    const char* what;
    QString pasted;
    QString shown; // the field's text after the paste into "Ana "
    std::string bytes; // what the book would get
    Hint hint = Hint::None;
};

void PrintTo(const Paste& paste, std::ostream* out)
{
    *out << paste.what;
}

// WindowFixture already brings GoogleTest's Test base, so only the parameter interface is added;
// TestWithParam would bring in a second one.
class FieldPaste : public WindowFixture, public ::testing::WithParamInterface<Paste> { };

// Far beyond the 255 characters a field holds. Pasted after "Ana ", which takes 4, it leaves room
// for 251.
const QString Long = QString(10000, u'7');

TEST_P(FieldPaste, LetsThroughOnlyWhatTheBookKeeps)
{
    const Paste& paste = GetParam();
    TformAgendaMain10& window = open();
    FieldHint* hint = control<FieldHint>("fieldHint");
    // Both fields must obey the same rules, so each paste runs once in each, and the label tells
    // which field the hint speaks of.
    for (auto [name, campo, label] :
        { std::tuple { "editNome", Campo::Nome, "Nome" }, std::tuple { "editFone", Campo::Fone, "Fone" } }) {
        SCOPED_TRACE(name);
        QLineEdit* edit = field(name);
        // Both fields share one hint, so one left over from the first pass would be taken for the
        // second field's.
        hint->withdraw();
        // setText leaves the cursor at the end, so the paste is added after "Ana ".
        edit->setText(QStringLiteral("Ana "));
        QApplication::clipboard()->setText(paste.pasted);
        edit->paste();
        EXPECT_EQ(edit->text(), paste.shown);
        EXPECT_EQ(window.Texto(campo), paste.bytes);
        switch (paste.hint) {
        case Hint::None:
            // isHidden tells whether the hint itself was hidden, so the check does not depend on
            // the window being on screen.
            EXPECT_TRUE(hint->isHidden()) << hint->hint().toStdString();
            break;
        case Hint::Refused:
            EXPECT_FALSE(hint->isHidden());
            // Only the start is compared, because the characters named after it differ from case
            // to case.
            EXPECT_TRUE(hint->hint().startsWith(QLatin1String(label) + utf8(": a agenda não guarda ")))
                << hint->hint().toStdString();
            break;
        case Hint::Cut:
            EXPECT_FALSE(hint->isHidden());
            EXPECT_EQ(hint->hint(), FieldValidator::cutHint(QLatin1String(label)));
            break;
        }
    }
}

// Blanks made from tabs and line breaks, dropped controls and composed accents raise no hint. A
// single refused character rejects the whole paste: "Sou" and "za" around a zero-width space both
// stay out. The text with a NUL is given its length, 8, because it would otherwise end at the NUL.
INSTANTIATE_TEST_SUITE_P(Pastes, FieldPaste,
    ::testing::Values(Paste { "accents", utf8("Ação"), utf8("Ana Ação"), "Ana A\xE7\xE3o" },
        Paste { "tab", QStringLiteral("a\tb"), QStringLiteral("Ana a b"), "Ana a b" },
        Paste { "newline", QStringLiteral("Souza\n555"), QStringLiteral("Ana Souza 555"), "Ana Souza 555" },
        Paste { "CR LF", QStringLiteral("Souza\r\n"), QStringLiteral("Ana Souza "), "Ana Souza " },
        Paste { "NUL and other controls", QString::fromLatin1("S\0o\x1bu\x7fza", 8), QStringLiteral("Ana Souza"),
            "Ana Souza" },
        Paste { "decomposed accent", utf8("Jose\xCC\x81"), utf8("Ana José"), "Ana Jos\xE9" },
        Paste { "emoji", utf8("\xF0\x9F\x98\x80"), QStringLiteral("Ana "), "Ana ", Hint::Refused },
        Paste { "CJK", utf8("\xE6\x9D\x8E"), QStringLiteral("Ana "), "Ana ", Hint::Refused },
        Paste { "zero-width space", utf8("Sou\xE2\x80\x8Bza"), QStringLiteral("Ana "), "Ana ", Hint::Refused },
        Paste { "ten thousand characters", Long, QStringLiteral("Ana ") + Long.left(251),
            "Ana " + std::string(251, '7'), Hint::Cut }),
    [](const auto& info) {
        std::string name = info.param.what;
        // Labels such as "zero-width space" hold characters a test name cannot, so they become
        // underscores.
        std::replace_if(
            name.begin(), name.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
        return name;
    });

using Fields = WindowFixture;

TEST_F(Fields, TheRefusalNamesTheCharacters)
{
    // The wording is fixed here once; the other tests compare the hint with what these functions
    // return.
    EXPECT_EQ(FieldValidator::refusedHint(QStringLiteral("Nome"), { utf8("\xE2\x80\x8B") }),
        utf8("Nome: a agenda não guarda U+200B"));
    EXPECT_EQ(FieldValidator::refusedHint(QStringLiteral("Fone"), { utf8("\xE6\x9D\x8E"), utf8("\xF0\x9F\x98\x80") }),
        utf8("Fone: a agenda não guarda \xE6\x9D\x8E \xF0\x9F\x98\x80"));
    EXPECT_EQ(FieldValidator::cutHint(QStringLiteral("Nome")), utf8("Nome: cortado em 255 caracteres"));

    open();
    QLineEdit* edit = field("editNome");
    // The "Z" could be stored, so the hint must name just the other two characters, in the order
    // they were pasted.
    QApplication::clipboard()->setText(utf8("Z\xE2\x80\x8B\xF0\x9F\x98\x80"));
    edit->paste();
    EXPECT_EQ(control<FieldHint>("fieldHint")->hint(),
        FieldValidator::refusedHint(QStringLiteral("Nome"), { utf8("\xE2\x80\x8B"), utf8("\xF0\x9F\x98\x80") }));
}

TEST_F(Fields, InputMethodTextIsCleanedToo)
{
    TformAgendaMain10& window = open();
    QLineEdit* edit = field("editFone");
    // An input method hands over its text in an event of its own, with neither a key press nor a
    // paste, so this is a separate way into the field. The tab and the line break each become a
    // blank, and the last one is not trimmed.
    QInputMethodEvent commit;
    commit.setCommitString(QStringLiteral("555\t0101\n"));
    QApplication::sendEvent(edit, &commit);
    EXPECT_EQ(window.Texto(Campo::Fone), "555 0101 ");
}

TEST_F(Fields, AFullFieldTakesNoMoreTyping)
{
    open();
    QLineEdit* edit = field("editNome");
    edit->setText(QString(255, u'a'));
    // With the cursor in the middle, a "b" that got in by pushing out the last "a" would show in
    // the text. The key must change nothing, and the hint must say why.
    edit->setCursorPosition(10);
    QKeyEvent press(QEvent::KeyPress, Qt::Key_B, Qt::NoModifier, QStringLiteral("b"));
    QApplication::sendEvent(edit, &press);
    EXPECT_EQ(edit->text(), QString(255, u'a'));
    EXPECT_EQ(control<FieldHint>("fieldHint")->hint(), FieldValidator::cutHint(QStringLiteral("Nome")));
}

TEST_F(Fields, AnAddAfterARefusedPasteStoresWhatTheFieldShows)
{
    open();
    field("editNome")->setText(QStringLiteral("Ana"));
    // The emoji refuses the blank before it too, so the name stays exactly "Ana".
    QApplication::clipboard()->setText(utf8(" \xF0\x9F\x98\x80"));
    field("editNome")->paste();
    // CR LF gives one blank and the tab another, so "555 0101 " with its last blank is what must
    // reach the book.
    QApplication::clipboard()->setText(QStringLiteral("555\r\n0101\t"));
    field("editFone")->paste();
    button("buttonAdiciona")->click();

    // An ASSERT, because record 0 is worth reading only if the add put exactly one entry in the
    // index, in slot 0.
    ASSERT_EQ(book.index(), std::vector<std::int32_t>({ 0 }));
    EXPECT_EQ(book.record(0).nome, "Ana");
    EXPECT_EQ(book.record(0).fone, "555 0101 ");
}

TEST_F(Fields, ADropIsCleanedAndToldLikeAPaste)
{
    open();
    QLineEdit* edit = field("editFone");
    FieldHint* hint = control<FieldHint>("fieldHint");
    // Plays a whole drag on the field: enter, move and drop, in the order Qt delivers them. The
    // events only point to data, so it has to outlive all three.
    const auto drop = [&](const QString& text) {
        edit->setText(QStringLiteral("555"));
        QMimeData data;
        data.setText(text);
        // Near the right edge and past the short "555", so the dropped text lands after it.
        const QPointF end(edit->width() - 4, edit->height() / 2);
        QDragEnterEvent enter(end.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(edit, &enter);
        QDragMoveEvent move(end.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(edit, &move);
        QDropEvent dropped(end, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(edit, &dropped);
    };
    // The 3 characters of "555" leave room for 252 of the ten thousand.
    drop(Long);
    EXPECT_EQ(edit->text(), QStringLiteral("555") + Long.left(252));
    EXPECT_EQ(hint->hint(), FieldValidator::cutHint(QStringLiteral("Fone")));
    // The digits before the emoji could be stored, but the drop is refused as a whole and the
    // field keeps "555".
    drop(utf8("-0101 \xF0\x9F\x98\x80"));
    EXPECT_EQ(edit->text(), QStringLiteral("555"));
    EXPECT_EQ(hint->hint(), FieldValidator::refusedHint(QStringLiteral("Fone"), { utf8("\xF0\x9F\x98\x80") }));
    // After a cut and a refusal, a plain drop must still go in unchanged.
    drop(QStringLiteral("-0101"));
    EXPECT_EQ(edit->text(), QStringLiteral("555-0101"));
}

} // namespace
