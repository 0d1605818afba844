// The program's entry: one copy per desktop session, one window, and the
// event loop until the window is closed.

#include "Main.h"
#include "MainIcon.h"
#include "QuitOnSignal.h"
#include "SingleInstance.h"

#include <QApplication>
#include <QFileInfo>

#include <memory>

namespace {

const QString WindowClass = QStringLiteral("TformAgendaMain10");

} // namespace

int main(int argc, char* argv[])
{
    // The program takes no arguments; Qt's own are left to QApplication.
    QApplication application(argc, argv);
    // The executable's name, which the instance lock also expects.
    QApplication::setApplicationName(QFileInfo(QApplication::applicationFilePath()).fileName());
    QApplication::setWindowIcon(mainIcon());

    // Without a private place to meet other copies, this one runs alone.
    std::unique_ptr<SingleInstance> instance;
    if (auto address = SingleInstance::sessionAddress(WindowClass)) {
        instance = std::make_unique<SingleInstance>(*address);
        if (!instance->becomeFirst()) {
            instance->askFirstToRaise();
            return 0;
        }
    }

    QuitOnSignal quitOnSignal;
    TformAgendaMain10 formAgendaMain10;
    if (instance) {
        QObject::connect(instance.get(), &SingleInstance::raiseRequested, &formAgendaMain10, [&formAgendaMain10] {
            formAgendaMain10.raise();
            formAgendaMain10.activateWindow();
        });
    }
    formAgendaMain10.show();
    return QApplication::exec();
}
