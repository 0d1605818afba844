/*
 * Checks how the window asks and reports: the text, icon, buttons and modality that flags select,
 * and the value that comes back. The MessageBoxes tests use the fixture's recorded boxes, so
 * nothing waits for a user. The RealMessageBox tests run true modal boxes, whose call blocks until
 * answered; whenModalBoxShows therefore has to be set up before that call, and its timer inspects
 * and clicks the box from inside the box's own event loop.
 */
#include "WindowFixture.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <functional>

namespace {

using MessageBoxes = WindowFixture;

TEST_F(MessageBoxes, ABookMissingFilesShowsTheApplicationsErrorBox)
{
    // A book with an entry whose index and free-slot files are gone.
    book.writeBytes("ZORVA.MDF", std::vector<unsigned char>(512, 0));
    open();
    // An assertion rather than an expectation, because boxes[0] is read next.
    ASSERT_EQ(boxes.size(), 1u);
    const ShownBox& error = boxes[0];
    EXPECT_EQ(error.text, "File not found.");
    EXPECT_EQ(error.title, "Zorva");
    EXPECT_EQ(error.icon, QMessageBox::Critical);
    EXPECT_EQ(error.buttons, QStringList({ "OK" }));
    EXPECT_EQ(error.modality, Qt::ApplicationModal);
    // This box stands alone, whereas those raised through CaixaMensagem belong to the window.
    EXPECT_EQ(error.owner, nullptr);
    // The window is still made, its fields cleared.
    EXPECT_EQ(field("editNome")->text(), "");
}

TEST_F(MessageBoxes, FlagsChooseIconButtonsAndModality)
{
    struct Case {
        unsigned flags;
        QMessageBox::Icon icon;
        QStringList buttons;
        Qt::WindowModality modality;
    };
    // Only the last case lacks a task-modal result: exclamation with OK blocks just its owner's
    // window, while the others block the application.
    const Case cases[] = {
        { Mb::Aviso, QMessageBox::Critical, { "OK" }, Qt::ApplicationModal },
        { Mb::Pergunta, QMessageBox::Question, { "Sim", QString::fromUtf8("Não") }, Qt::ApplicationModal },
        { Mb::TaskModal | Mb::IconQuestion | Mb::YesNoCancel, QMessageBox::Question,
            { "Sim", QString::fromUtf8("Não"), "Cancelar" }, Qt::ApplicationModal },
        { Mb::IconExclamation | Mb::Ok, QMessageBox::Warning, { "OK" }, Qt::WindowModal },
    };
    TformAgendaMain10& window = open();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        // Emptied for each case so that the box just raised is the only one, at index 0.
        boxes.clear();
        window.CaixaMensagem("Texto <b>", QString::fromUtf8("Título").toStdString(), c.flags);
        ASSERT_EQ(boxes.size(), 1u);
        // Text that looks like markup must reach the box unchanged.
        EXPECT_EQ(boxes[0].text, "Texto <b>");
        EXPECT_EQ(boxes[0].title, QString::fromUtf8("Título"));
        EXPECT_EQ(boxes[0].icon, c.icon);
        EXPECT_EQ(boxes[0].buttons, c.buttons);
        EXPECT_EQ(boxes[0].modality, c.modality);
        EXPECT_EQ(boxes[0].owner, &window);
    }
}

TEST_F(MessageBoxes, TheButtonChosenIsTheAnswer)
{
    struct Case {
        unsigned flags;
        QMessageBox::StandardButton chosen;
        int answer;
    };
    // NoButton stands for closing the box. The result then depends on the buttons offered: OK
    // alone gives IdOk, Yes and No give IdNo, and with Cancel present it is IdCancel.
    const Case cases[] = {
        { Mb::Aviso, QMessageBox::Ok, Mb::IdOk },
        { Mb::Pergunta, QMessageBox::Yes, Mb::IdYes },
        { Mb::Pergunta, QMessageBox::No, Mb::IdNo },
        { Mb::YesNoCancel, QMessageBox::Cancel, Mb::IdCancel },
        // Closed without a button: what its Escape key answers.
        { Mb::Aviso, QMessageBox::NoButton, Mb::IdOk },
        { Mb::Pergunta, QMessageBox::NoButton, Mb::IdNo },
        { Mb::YesNoCancel, QMessageBox::NoButton, Mb::IdCancel },
    };
    TformAgendaMain10& window = open();
    for (const Case& c : cases) {
        answer = c.chosen;
        EXPECT_EQ(window.CaixaMensagem("?", "?", c.flags), c.answer) << c.flags << " " << c.chosen;
    }
}

TEST_F(MessageBoxes, ABoxShowsWhileTheWindowWaitsDisabled)
{
    TformAgendaMain10& window = open();
    window.HabilitaJanela(false);
    window.CaixaMensagem("Agenda em uso", "Agenda em uso", Mb::TaskModal | Mb::IconQuestion | Mb::YesNoCancel);
    EXPECT_FALSE(window.isEnabled());
    ASSERT_EQ(boxes.size(), 1u);
    // A box that took over its owner's disabled state could not be answered.
    EXPECT_TRUE(boxes[0].enabled);
    window.HabilitaJanela(true);
    EXPECT_TRUE(window.isEnabled());
}

// Runs inspect on the next modal box once it shows; gives up (closing any
// modal widget) after a few seconds so that a failure cannot hang the test.
void whenModalBoxShows(std::function<void(QMessageBox&)> inspect)
{
    auto* poll = new QTimer;
    // Shared because the connected function goes on counting after whenModalBoxShows has returned.
    auto tries = std::make_shared<int>(0);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, tries, inspect] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box != nullptr && box->isVisible()) {
            // The timer has no parent and must free itself. Deletion is deferred because this code
            // runs inside the timer's own signal.
            poll->deleteLater();
            inspect(*box);
        } else if (++*tries > 500) {
            poll->deleteLater();
            ADD_FAILURE() << "no modal message box showed";
            // Closing the widget ends its event loop, so the test blocked in the modal call can go
            // on and report the failure.
            if (QWidget* modal = QApplication::activeModalWidget()) {
                modal->close();
            }
        }
    });
    // At one try every 10 ms, 500 misses take about five seconds.
    poll->start(10);
}

// Compares the whole text exactly and returns null when no button matches, so callers must check
// before clicking.
QAbstractButton* buttonWithText(QMessageBox& box, const QString& text)
{
    for (QAbstractButton* each : box.buttons()) {
        if (each->text() == text) {
            return each;
        }
    }
    return nullptr;
}

// A window whose boxes really run, modally.
class RealMessageBox : public ::testing::Test {
protected:
    // Declared before window, whose initializer uses its path. Members are destroyed in reverse,
    // so the directory also outlives the window.
    QTemporaryDir dir;
    TformAgendaMain10 window { MainWindowSetup {
        QFile::encodeName(dir.filePath(QStringLiteral("ZORVA.EXE"))).toStdString(), {} } };
};

TEST_F(RealMessageBox, SpeaksPortugueseAndAnswersWithTheButtonClicked)
{
    QStringList texts;
    whenModalBoxShows([&texts](QMessageBox& box) {
        texts = buttonTexts(box);
        QAbstractButton* no = buttonWithText(box, QString::fromUtf8("Não"));
        ASSERT_NE(no, nullptr);
        // The click ends the modal loop, which lets CaixaMensagem below return.
        no->click();
    });
    const int answer = window.CaixaMensagem(
        "Deseja mesmo excluir este registro?", QString::fromUtf8("Exclusão").toStdString(), Mb::Pergunta);
    EXPECT_EQ(answer, Mb::IdNo);
    EXPECT_EQ(texts, QStringList({ "Sim", QString::fromUtf8("Não") }));
}

TEST_F(RealMessageBox, ErrorBoxHasOneOkButton)
{
    QString title;
    QStringList texts;
    whenModalBoxShows([&](QMessageBox& box) {
        title = box.windowTitle();
        texts = buttonTexts(box);
        // The texts are copied before the click because the box is finished once it is answered.
        box.buttons().front()->click();
    });
    window.MostraErro("Disk full");
    EXPECT_EQ(title, "Zorva");
    EXPECT_EQ(texts, QStringList({ "OK" }));
}

} // namespace
