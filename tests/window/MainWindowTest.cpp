/*
 * Checks the agenda's main window through its named controls: layout, stepping through entries,
 * searching, adding, deleting and text encoding. Each test calls open() and then reaches controls
 * by object name with the fixture's field(), button() and status(). ExistingBook writes a small
 * book to disk first, so that open() finds entries where the other tests start with none. Message
 * boxes do not block here: the fixture records them in boxes and replies with answer, so a reply
 * other than the default has to be set before the click that raises the box.
 */
#include "MainIcon.h"
#include "WindowFixture.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QScreen>
#include <QTest>

#include <map>
#include <optional>

namespace {

using MainWindow = WindowFixture;

// The position of each control in the Tab order, walking the focus chain.
std::map<QString, int> tabPositions(QWidget& window)
{
    // Numbers start at 0 for editNome because the walk begins there. The focus chain is a ring, so
    // coming back to the first widget means that each widget has been visited once.
    std::map<QString, int> positions;
    QWidget* first = window.findChild<QWidget*>(QStringLiteral("editNome"));
    QWidget* each = first;
    do {
        // The chain also holds widgets that Tab skips, such as labels, and unnamed ones. They take
        // no number, so the positions stay consecutive.
        if ((each->focusPolicy() & Qt::TabFocus) != 0 && !each->objectName().isEmpty()) {
            // The size is read before the insertion: the first name gets 0, the second 1.
            positions.emplace(each->objectName(), static_cast<int>(positions.size()));
        }
        each = each->nextInFocusChain();
    } while (each != first);
    return positions;
}

// Types text as the keyboard would, one key press per character.
void type(QWidget* widget, const QString& text)
{
    // The event carries key code 0, so only its text tells the edit what was typed. sendEvent
    // delivers straight to the widget, which therefore needs neither focus nor a visible window.
    for (QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(widget, &press);
    }
}

// Tries label, then edit, and takes whatever is left for a push button. That last cast is not
// checked, so control must be one of these three kinds.
QString shownText(QWidget* control)
{
    if (auto* label = qobject_cast<QLabel*>(control)) {
        return label->text();
    }
    if (auto* edit = qobject_cast<QLineEdit*>(control)) {
        return edit->text();
    }
    return qobject_cast<QPushButton*>(control)->text();
}

TEST_F(MainWindow, ControlsSitWhereTheWindowWasDrawn)
{
    struct Expected {
        const char* name;
        QRect geometry;
        QString text; // on an empty book, after FormCreate replaced the edits' and the panel's
        // Empty means that the control must be absent from the Tab order, not merely that its
        // position is unknown.
        std::optional<int> tabPosition;
        // An empty QVariant matches a control without the property, since property() returns an
        // invalid variant for a name that was never set.
        QVariant tag;
        QString accelerator;
    };
    const Expected controls[] = {
        { "Label1", { 2, 17, 42, 16 }, "Nome:", {}, {}, "" },
        { "Label2", { 7, 50, 36, 16 }, "Fone:", {}, {}, "" },
        { "editNome", { 48, 14, 377, 24 }, "", 0, {}, "" },
        { "editFone", { 48, 46, 217, 24 }, "", 1, 1, "" },
        { "buttonAdiciona", { 48, 74, 114, 28 }, "&Adiciona", 2, 2, "Alt+A" },
        { "buttonProcura", { 163, 74, 114, 28 }, "&Procura", 3, 3, "Alt+P" },
        { "buttonExclui", { 278, 74, 114, 28 }, "&Exclui", 4, 4, "Alt+E" },
        { "panelStatus", { 0, 137, 427, 17 }, " Telefones Cadastrados: 0", {}, {}, "" },
        { "buttonNext", { 220, 103, 172, 28 }, QString::fromUtf8("Pró&ximo registro"), 5, {}, "Alt+X" },
        { "buttonPrev", { 48, 103, 172, 28 }, "Registro an&terior", 6, {}, "Alt+T" },
    };
    TformAgendaMain10& window = open();
    const auto tabs = tabPositions(window);
    // Two edits and five buttons. The loop below looks only at the listed controls, so this count
    // is what catches an extra named widget in the Tab order.
    EXPECT_EQ(tabs.size(), 7u);
    for (const Expected& expected : controls) {
        SCOPED_TRACE(expected.name);
        auto* control = this->control<QWidget>(expected.name);
        ASSERT_NE(control, nullptr);
        EXPECT_EQ(control->geometry(), expected.geometry);
        EXPECT_EQ(shownText(control), expected.text);
        const auto tab = tabs.find(QLatin1String(expected.name));
        EXPECT_EQ(tab == tabs.end() ? std::nullopt : std::optional<int>(tab->second), expected.tabPosition);
        EXPECT_EQ(control->property("tag"), expected.tag);
        if (auto* command = qobject_cast<QPushButton*>(control)) {
            EXPECT_EQ(command->shortcut().toString(QKeySequence::PortableText), expected.accelerator);
            // Neither default nor auto-default: Enter in an edit must not press a button.
            EXPECT_FALSE(command->isDefault());
            EXPECT_FALSE(command->autoDefault());
        }
    }
}

TEST_F(MainWindow, IsAFixedWindowWithItsTitleFontAndIcon)
{
    TformAgendaMain10& window = open();
    EXPECT_EQ(window.windowTitle(), QString::fromUtf8("Agenda Telefônica Lumitrex"));
    EXPECT_EQ(window.size(), QSize(427, 154));
    // Equal minimum and maximum sizes are what keep the user from resizing the window.
    EXPECT_EQ(window.minimumSize(), QSize(427, 154));
    EXPECT_EQ(window.maximumSize(), QSize(427, 154));
    EXPECT_FALSE(window.windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
    EXPECT_EQ(window.font().pixelSize(), 13);
    EXPECT_FALSE(window.windowIcon().isNull());

    const QImage icon(QStringLiteral(":/icons/zorva.xpm"));
    // An image that failed to load has size 0x0, so this also proves that the resource was found.
    EXPECT_EQ(icon.size(), QSize(32, 32));
    EXPECT_LE(icon.colorCount(), 16);
    // colorCount() is 0 for an image without a colour table, so the lower bound rules out a
    // true-colour icon as well as a two-colour one.
    EXPECT_GT(icon.colorCount(), 2);
}

TEST_F(MainWindow, IsCentredOnTheScreenWhenShown)
{
    TformAgendaMain10& window = open();
    window.show();
    const QPoint offset = window.frameGeometry().center() - window.screen()->availableGeometry().center();
    // Centres are whole pixels, so odd and even sizes can differ by one on each axis: 1 + 1 = 2.
    EXPECT_LE(offset.manhattanLength(), 2);
}

TEST_F(MainWindow, FirstStartCreatesAnEmptyBook)
{
    open();
    EXPECT_EQ(field("editNome")->text(), "");
    EXPECT_EQ(field("editFone")->text(), "");
    EXPECT_EQ(status(), " Telefones Cadastrados: 0");
    EXPECT_TRUE(button("buttonAdiciona")->isEnabled());
    for (const char* disabled : { "buttonProcura", "buttonExclui", "buttonNext", "buttonPrev" }) {
        EXPECT_FALSE(button(disabled)->isEnabled()) << disabled;
    }
    for (const char* name : { "ZORVA.MDF", "ZORVA.MDI", "ZORVA.MEI" }) {
        const QFileInfo file(QDir(dir()).filePath(QLatin1String(name)));
        // A missing file also reports size 0, so existence needs its own check.
        EXPECT_TRUE(file.exists()) << name;
        EXPECT_EQ(file.size(), 0) << name;
    }
    EXPECT_TRUE(boxes.empty());
}

// Two entries in slots 1 and 0, slot 2 free.
class ExistingBook : public WindowFixture {
protected:
    // The index { 1, 0 } puts slot 1, João, before slot 0, Maria. Slot 2 is listed as free, so
    // "Old" must neither show nor count, which leaves two entries. Names are stored as
    // Windows-1252 bytes, where \xE3 is ã.
    void SetUp() override
    {
        book.write(
            { { "Maria Souza", "555-0101" }, { "Jo\xE3o Silva", "(11) 555-0202" }, { "Old", "0" } }, { 1, 0 }, { 2 });
    }

    // The two flags tell where in the index the window stands: with two entries, the first has
    // only a next and the last only a previous.
    void expectShown(const char* nome, const char* fone, bool previous, bool next)
    {
        EXPECT_EQ(field("editNome")->text(), QString::fromUtf8(nome));
        EXPECT_EQ(field("editFone")->text(), QString::fromUtf8(fone));
        EXPECT_EQ(button("buttonPrev")->isEnabled(), previous);
        EXPECT_EQ(button("buttonNext")->isEnabled(), next);
    }
};

TEST_F(ExistingBook, ShowsTheFirstEntryInIndexOrder)
{
    open();
    expectShown("João Silva", "(11) 555-0202", false, true);
    EXPECT_EQ(status(), " Telefones Cadastrados: 2");
    EXPECT_TRUE(button("buttonProcura")->isEnabled());
    EXPECT_TRUE(button("buttonExclui")->isEnabled());
}

TEST_F(ExistingBook, NextAndPreviousStepThroughTheIndex)
{
    open();
    button("buttonNext")->click();
    expectShown("Maria Souza", "555-0101", true, false);
    button("buttonPrev")->click();
    expectShown("João Silva", "(11) 555-0202", false, true);
    EXPECT_TRUE(boxes.empty());
}

TEST_F(ExistingBook, AcceleratorsPressTheirButtons)
{
    TformAgendaMain10& window = open();
    window.show();
    window.activateWindow();
    // Shortcuts work only in the active window, so a key sent earlier would be lost.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    // A mnemonic clicks its button the way a mouse would, after a short
    // pressed look.
    QTest::keyClick(window.windowHandle(), Qt::Key_X, Qt::AltModifier);
    // Previous is disabled on the first entry, so its becoming enabled marks the end of the
    // delayed click. The way back waits for Next in the same manner.
    EXPECT_TRUE(QTest::qWaitFor([this] { return button("buttonPrev")->isEnabled(); }));
    expectShown("Maria Souza", "555-0101", true, false);
    QTest::keyClick(window.windowHandle(), Qt::Key_T, Qt::AltModifier);
    EXPECT_TRUE(QTest::qWaitFor([this] { return button("buttonNext")->isEnabled(); }));
    expectShown("João Silva", "(11) 555-0202", false, true);
}

TEST_F(ExistingBook, SearchAddAndDeleteRunFromTheirButtons)
{
    open();
    // Three lower-case letters are enough to land on "Maria Souza".
    field("editNome")->setText(QStringLiteral("mar"));
    button("buttonProcura")->click();
    expectShown("Maria Souza", "555-0101", true, false);

    field("editNome")->setText(QString::fromUtf8("Zé Ação"));
    field("editFone")->setText(QStringLiteral("555-0303"));
    button("buttonAdiciona")->click();
    EXPECT_EQ(status(), " Telefones Cadastrados: 3");

    answer = QMessageBox::Yes;
    button("buttonExclui")->click();
    // Nothing clears boxes in this test, so a count of one also shows that the search and the
    // addition asked nothing.
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].buttons, QStringList({ "Sim", QString::fromUtf8("Não") }));
    EXPECT_EQ(status(), " Telefones Cadastrados: 2");
}

TEST_F(MainWindow, FieldsHoldWindows1252Bytes)
{
    TformAgendaMain10& window = open();
    // Bytes \x80 and \x8A are € and Š in Windows-1252 but control characters in Latin-1, so a
    // Latin-1 conversion would fail here although it handles é correctly.
    window.DefineTexto(Campo::Nome, "Jos\xE9 \x80\x8A");
    EXPECT_EQ(field("editNome")->text(), QString::fromUtf8("José €Š"));
    EXPECT_EQ(window.Texto(Campo::Nome), "Jos\xE9 \x80\x8A");

    // 300 digits go in and 255 come back, the most that Texto gives for this field.
    field("editFone")->setText(QString(300, u'9'));
    EXPECT_EQ(window.Texto(Campo::Fone), std::string(255, '9'));
}

TEST_F(MainWindow, FieldsRefuseCharactersTheBookCannotHold)
{
    open();
    for (const char* name : { "editNome", "editFone" }) {
        SCOPED_TRACE(name);
        QLineEdit* edit = field(name);
        edit->clear();
        type(edit, QString::fromUtf8("Zé"));
        // Windows-1252 has no ł, so the key press must leave the text as it was.
        type(edit, QString::fromUtf8("ł"));
        EXPECT_EQ(edit->text(), QString::fromUtf8("Zé"));

        // One character outside the set refuses the whole paste; the letters after Ł are not kept
        // either.
        QApplication::clipboard()->setText(QString::fromUtf8(" Łukasz"));
        edit->paste();
        EXPECT_EQ(edit->text(), QString::fromUtf8("Zé"));
        QApplication::clipboard()->setText(QString::fromUtf8(" Ação €"));
        edit->paste();
        EXPECT_EQ(edit->text(), QString::fromUtf8("Zé Ação €"));
    }
}

TEST_F(MainWindow, HourglassIsSetOnceAndAlwaysRestored)
{
    TformAgendaMain10& window = open();
    window.DefineCursor(Cursor::Ampulheta);
    // Override cursors form a stack. A second push here would survive the single restore below and
    // leave the hourglass on.
    window.DefineCursor(Cursor::Ampulheta);
    ASSERT_NE(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
    window.DefineCursor(Cursor::Padrao);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);

    window.DefineCursor(Cursor::Ampulheta);
    open(); // the old window goes with its hourglass
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

} // namespace
