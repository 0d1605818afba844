// The window's desktop habits, on the offscreen platform: Enter on a
// focused button, a field's text selected when it is entered from the
// keyboard, what a screen reader reads, the hint's place and life, Qt's own
// texts in Portuguese, and the look at the book while the window is shown.

#include "FieldHint.h"
#include "FieldValidator.h"
#include "QtPortuguese.h"
#include "WindowFixture.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QMenu>
#include <QTest>
#include <QTimer>
#include <QTranslator>

#include <chrono>
#include <memory>
#include <tuple>

namespace {

class Habits : public WindowFixture {
protected:
    void SetUp() override { book.write({ { "Ana", "1111" }, { "Bia", "2222" } }, { 0, 1 }, {}); }

    void press(QWidget* control, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QTest::keyClick(control, key, modifiers);
    }
};

TEST_F(Habits, EnterClicksTheFocusedButtonAndNothingInAField)
{
    TformAgendaMain10& window = shown();
    button("buttonNext")->setFocus();
    press(button("buttonNext"), Qt::Key_Return);
    EXPECT_TRUE(QTest::qWaitFor([&] { return field("editNome")->text() == "Bia"; }));
    button("buttonPrev")->setFocus();
    press(button("buttonPrev"), Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_TRUE(QTest::qWaitFor([&] { return field("editNome")->text() == "Ana"; }));
    // Space as before.
    button("buttonNext")->setFocus();
    press(button("buttonNext"), Qt::Key_Space);
    EXPECT_TRUE(QTest::qWaitFor([&] { return field("editNome")->text() == "Bia"; }));

    // In a field, Enter does nothing: no button is the default.
    for (const char* name : { "editNome", "editFone" }) {
        field(name)->setFocus();
        press(field(name), Qt::Key_Return);
    }
    QTest::qWait(300);
    EXPECT_EQ(field("editNome")->text(), "Bia");
    EXPECT_EQ(window.agenda().vista().PosAtual, 1);
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(status(), " Telefones Cadastrados: 2");
}

TEST_F(Habits, AFieldEnteredFromTheKeyboardHasItsTextSelected)
{
    shown();
    // When the window first shows.
    EXPECT_EQ(QApplication::focusWidget(), field("editNome"));
    EXPECT_EQ(field("editNome")->selectedText(), "Ana");
    press(field("editNome"), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), field("editFone"));
    EXPECT_EQ(field("editFone")->selectedText(), "1111");
    press(field("editFone"), Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(field("editNome")->selectedText(), "Ana");
    QTest::keyClicks(field("editNome"), QStringLiteral("Carla"));
    EXPECT_EQ(field("editNome")->text(), "Carla");

    // After the warning of an empty name, the name field is entered again.
    field("editNome")->setText(QStringLiteral("   "));
    button("buttonProcura")->setFocus();
    button("buttonProcura")->click();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(QApplication::focusWidget(), field("editNome"));
}

TEST_F(Habits, ScreenReadersReadEachFieldByItsLabel)
{
    open();
    for (auto [name, label, text] :
        { std::tuple { "editNome", "Label1", "Nome" }, std::tuple { "editFone", "Label2", "Fone" } }) {
        SCOPED_TRACE(name);
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(field(name));
        ASSERT_NE(accessible, nullptr);
        EXPECT_EQ(accessible->text(QAccessible::Name), QLatin1String(text));
        const auto labels = accessible->relations(QAccessible::Label);
        ASSERT_EQ(labels.size(), 1);
        EXPECT_EQ(labels[0].first->object(), control<QLabel>(label));
        // Nothing changes to the eye.
        EXPECT_EQ(control<QLabel>(label)->text(), QLatin1String(text) + u':');
    }
}

TEST_F(Habits, TheHintCoversNoControlTakesNoClickAndStaysUntilTheNextKeyInItsField)
{
    TformAgendaMain10& window = shown();
    FieldHint* hint = control<FieldHint>("fieldHint");
    QApplication::clipboard()->setText(QString(300, u'x'));
    field("editNome")->selectAll();
    field("editNome")->paste();
    ASSERT_TRUE(hint->isVisible());
    EXPECT_EQ(hint->text(), FieldValidator::cutHint(QStringLiteral("Nome"))) << "shown whole";
    EXPECT_TRUE(hint->testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_EQ(hint->focusPolicy(), Qt::NoFocus);
    // Within the status line, clear of its count, and over no other control.
    QLabel* panel = control<QLabel>("panelStatus");
    EXPECT_TRUE(panel->geometry().contains(hint->geometry()));
    EXPECT_GT(hint->x(), panel->fontMetrics().horizontalAdvance(panel->text()));
    for (QWidget* other : window.findChildren<QWidget*>()) {
        if (other != hint && other != panel && other->parentWidget() == &window) {
            EXPECT_FALSE(other->geometry().intersects(hint->geometry())) << other->objectName().toStdString();
        }
    }
    // A click on Fone reaches Fone.
    QTest::mouseClick(field("editFone"), Qt::LeftButton, {}, QPoint(20, 12));
    EXPECT_EQ(QApplication::focusWidget(), field("editFone"));
    // Keys in another field leave it; the next key in its own takes it away.
    QTest::keyClick(field("editFone"), Qt::Key_5);
    EXPECT_TRUE(hint->isVisible());
    EXPECT_EQ(field("editNome")->accessibleDescription(), hint->hint());
    field("editNome")->setFocus();
    QTest::keyClick(field("editNome"), Qt::Key_Shift); // a modifier alone is no key
    EXPECT_TRUE(hint->isVisible());
    QTest::keyClick(field("editNome"), Qt::Key_Backspace);
    EXPECT_FALSE(hint->isVisible());
    EXPECT_EQ(field("editNome")->accessibleDescription(), "");
}

TEST_F(Habits, TheHintGoesByItselfAfterAFewSeconds)
{
    shown();
    FieldHint* hint = control<FieldHint>("fieldHint");
    QApplication::clipboard()->setText(QString::fromUtf8("\xC5\x81ukasz"));
    field("editFone")->paste();
    ASSERT_TRUE(hint->isVisible());
    QTest::qWait(std::chrono::milliseconds(FieldHint::ShownFor).count() / 2);
    EXPECT_TRUE(hint->isVisible());
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return !hint->isVisible(); }, static_cast<int>(std::chrono::milliseconds(FieldHint::ShownFor).count())));
}

TEST_F(Habits, QtsOwnTextsArePortuguese)
{
    open();
    ASSERT_TRUE(installQtPortuguese(*QCoreApplication::instance()));
    const std::unique_ptr<QMenu> menu(field("editNome")->createStandardContextMenu());
    QStringList texts;
    for (QAction* action : menu->actions()) {
        if (!action->isSeparator()) {
            texts << action->text().section(u'\t', 0, 0).remove(u'&');
        }
    }
    EXPECT_EQ(
        texts, QStringList({ "Desfazer", "Refazer", "Recortar", "Copiar", "Colar", "Excluir", "Selecionar tudo" }));
    for (QTranslator* translator : QCoreApplication::instance()->findChildren<QTranslator*>()) {
        QCoreApplication::removeTranslator(translator);
        delete translator;
    }
}

TEST_F(Habits, TheBookIsWatchedOnlyWhileTheWindowIsShown)
{
    TformAgendaMain10& window = open();
    auto* watch = window.findChild<QTimer*>(QStringLiteral("bookWatch"));
    ASSERT_NE(watch, nullptr);
    EXPECT_FALSE(watch->isActive());
    window.show();
    EXPECT_TRUE(watch->isActive());
    EXPECT_EQ(std::chrono::milliseconds(watch->interval()), TAgenda::IntervaloDeVerificacao);
    // Typing puts the next look off: none comes while the user types.
    QTest::qWait(watch->interval() / 2);
    const int before = watch->remainingTime();
    QTest::keyClick(field("editNome"), Qt::Key_A);
    EXPECT_GT(watch->remainingTime(), before);
    window.hide();
    EXPECT_FALSE(watch->isActive());
}

} // namespace
