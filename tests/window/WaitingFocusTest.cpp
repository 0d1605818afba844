// The keyboard focus across a wait for another copy's writer lock, when the
// window is disabled and enabled again.

#include "WindowFixture.h"

#include <QFile>
#include <QTest>
#include <QTimer>

#include <fstream>

namespace {

// Two entries, so that every button is enabled on one of them.
class WaitingFocus : public WindowFixture {
protected:
    void SetUp() override { book.write({ { "Ana", "1" }, { "Bia", "2" } }, { 0, 1 }, {}); }
};

TEST_F(WaitingFocus, ReturnsToTheControlThatHadIt)
{
    for (const char* name : { "editNome", "editFone", "buttonAdiciona", "buttonExclui", "buttonNext" }) {
        SCOPED_TRACE(name);
        TformAgendaMain10& window = shown();
        auto* control = this->control<QWidget>(name);
        control->setFocus();
        ASSERT_EQ(window.focusWidget(), control);
        window.HabilitaJanela(false);
        EXPECT_NE(window.focusWidget(), control); // disabling took it away
        window.HabilitaJanela(false); // a second call changes nothing
        window.HabilitaJanela(true);
        EXPECT_EQ(window.focusWidget(), control);
        EXPECT_EQ(QApplication::focusWidget(), control);
    }
}

TEST_F(WaitingFocus, GoesToTheNameWhenItsControlWasDisabledMeanwhile)
{
    TformAgendaMain10& window = shown();
    button("buttonNext")->setFocus();
    window.HabilitaJanela(false);
    window.HabilitaBotao(Botao::Next, false);
    window.HabilitaJanela(true);
    EXPECT_NE(window.focusWidget(), nullptr);
    EXPECT_TRUE(window.focusWidget()->isEnabled());
}

TEST_F(WaitingFocus, StaysAfterAnAddThatWaitedForAnotherCopy)
{
    // Another host's lock cannot be proven dead: the Add waits until it goes.
    const QString lock = dir() + QStringLiteral("/NOREC.REC");
    std::ofstream(lock.toStdString()) << "Agenda writer lock\nhost=another-machine\npid=1\n";
    TformAgendaMain10& window = shown();
    field("editNome")->setText(QStringLiteral("Carla"));
    field("editFone")->setText(QStringLiteral("3"));
    button("buttonAdiciona")->setFocus(); // as after Tab, Tab; the space bar clicks

    bool waited = false;
    QTimer::singleShot(300, [&] {
        waited = !window.isEnabled();
        QFile::remove(lock);
    });
    button("buttonAdiciona")->click();
    EXPECT_TRUE(waited);
    EXPECT_EQ(status(), " Telefones Cadastrados: 3");
    EXPECT_EQ(QApplication::focusWidget(), button("buttonAdiciona"));
}

} // namespace
