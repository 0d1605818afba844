// The program's entry: one copy per desktop session, one window, and the
// event loop until the window is closed.

#include "Main.h"
#include "MainIcon.h"
#include "QtPortuguese.h"
#include "QuitOnSignal.h"
#include "SingleInstance.h"

#include <QApplication>
#include <QFileInfo>

#include <cstdio>
#include <memory>

namespace {

const QString WindowClass = QStringLiteral("TformAgendaMain10");

// Qt looks for its plugins beside the executable too, each kind in a folder
// of its own; there, on the share with the book, every look waits for the
// server. The program brings no plugins of its own: Qt's folders suffice.
void lookForPluginsOnlyInQtsOwnFolders()
{
    QStringList paths = QCoreApplication::libraryPaths();
    paths.removeAll(QCoreApplication::applicationDirPath());
    QCoreApplication::setLibraryPaths(paths);
}

void warn(const QString& message)
{
    std::fprintf(stderr, "zorva: %s\n", message.toLocal8Bit().constData());
}

} // namespace

int main(int argc, char* argv[])
{
    // The program takes no arguments; Qt's own are left to QApplication.
    QApplication application(argc, argv);
    lookForPluginsOnlyInQtsOwnFolders();
    if (QString why; !installQtPortuguese(application, &why)) {
        warn(why);
    }
    // The executable's name, which the instance lock also expects.
    QApplication::setApplicationName(QFileInfo(QApplication::applicationFilePath()).fileName());
    QApplication::setWindowIcon(mainIcon());
    // Before this copy can be found by others: a SIGTERM from then on ends it
    // cleanly, once its event loop runs.
    QuitOnSignal quitOnSignal;

    // Without a private place to meet other copies, or when this copy cannot
    // be found there, it runs alone and says so.
    std::unique_ptr<SingleInstance> instance;
    QString whyAlone;
    if (auto address = SingleInstance::sessionAddress(WindowClass, &whyAlone)) {
        instance = std::make_unique<SingleInstance>(*address);
        // A copy that holds the lock but cannot listen gives the lock up:
        // if the one holding it does not answer, this copy tries once more.
        for (int attempt = 1;; ++attempt) {
            const SingleInstance::Claim claim = instance->claim();
            if (claim == SingleInstance::Claim::First) {
                break;
            }
            if (claim == SingleInstance::Claim::Failed) {
                whyAlone = instance->errorString();
                instance.reset();
                break;
            }
            if (instance->askFirstToRaise()) {
                return 0;
            }
            if (attempt == 2) {
                warn(QStringLiteral("another copy runs in this session but did not answer"));
                return 0;
            }
        }
    }
    if (!instance) {
        warn(whyAlone + QStringLiteral("; this copy runs without looking for another"));
    }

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
