/*
 * Runs the real main window for tests without any dialog appearing. open builds the window with a
 * callback that turns each message box into a ShownBox and returns the answer the test has set;
 * shown goes on until the window is active, which focus checks depend on.
 */
#include "WindowFixture.h"

#include <QAbstractButton>
#include <QDir>
#include <QLabel>
#include <QTest>

QStringList buttonTexts(QMessageBox& box)
{
    // In a fixed order: the desktop's style decides the order on the screen.
    QStringList texts;
    for (auto standard : { QMessageBox::Ok, QMessageBox::Yes, QMessageBox::No, QMessageBox::Cancel }) {
        if (QAbstractButton* each = box.button(standard)) {
            texts << each->text();
        }
    }
    // Fails the test when a box has a button outside the four listed above.
    EXPECT_EQ(texts.size(), box.buttons().size());
    return texts;
}

TformAgendaMain10& WindowFixture::open()
{
    // The earlier window is destroyed before its successor is built, so references from a previous
    // call are dead.
    window_.reset();
    MainWindowSetup setup;
    setup.executablePath = QFile::encodeName(QDir(dir()).filePath(QStringLiteral("ZORVA"))).toStdString();
    setup.showMessageBox = [this](QMessageBox& box) {
        ShownBox shown { box.windowTitle(), box.text(), box.icon(), {}, box.windowModality(), box.parentWidget(),
            box.isEnabled() };
        shown.buttons = buttonTexts(box);
        boxes.push_back(shown);
        // Read when the box comes up, so a test can change it between boxes.
        return answer;
    };
    window_.reset(new TformAgendaMain10(std::move(setup)));
    return *window_;
}

TformAgendaMain10& WindowFixture::shown()
{
    TformAgendaMain10& window = open();
    window.show();
    window.activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
    return window;
}

QString WindowFixture::status() const
{
    return control<QLabel>("panelStatus")->text();
}
