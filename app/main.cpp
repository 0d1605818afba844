// The program's entry: one copy per desktop session, one window, and the
// event loop until the window is closed.

#include "Main.h"
#include "MainIcon.h"
#include "QtPortuguese.h"
#include "QuitOnSignal.h"
#include "ShareAdvice.h"
#include "SingleInstance.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <climits>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <unistd.h>
#include <utility>

namespace {

const QString WindowClass = QStringLiteral("TformAgendaMain10");

// Qt looks for its plugins beside the executable too, each kind in a folder
// of its own (platforms/, platformthemes/, styles/), while QApplication is
// being made; there, on the share with the book, every look waits for the
// server. The program brings no plugins of its own: Qt's folders suffice.
// Paths set before the application exists are kept, but Qt then adds the
// executable's directory again, unless that directory was among the paths
// already (through QT_PLUGIN_PATH) when they were set: its removal is then
// kept too. Called before the application is made.
void lookForPluginsOnlyInQtsOwnFolders(const QString& executable)
{
    const QString ownFolder = executable.left(executable.lastIndexOf(u'/'));
    if (ownFolder.isEmpty() || ownFolder.contains(QDir::listSeparator())) {
        return;
    }
    const bool given = qEnvironmentVariableIsSet("QT_PLUGIN_PATH");
    const QString before = qEnvironmentVariable("QT_PLUGIN_PATH");
    qputenv(
        "QT_PLUGIN_PATH", QFile::encodeName(before.isEmpty() ? ownFolder : before + QDir::listSeparator() + ownFolder));
    QStringList paths = QCoreApplication::libraryPaths();
    if (given) {
        qputenv("QT_PLUGIN_PATH", QFile::encodeName(before));
    } else {
        qunsetenv("QT_PLUGIN_PATH");
    }
    paths.removeAll(ownFolder);
    QCoreApplication::setLibraryPaths(paths);
}

// The kernel's name of the executable, free of links, as Qt resolves it;
// read from the link alone, which asks no server. Empty when unknown.
std::string executablePath()
{
    char name[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", name, sizeof name);
    return length > 0 && static_cast<std::size_t>(length) < sizeof name
        ? std::string(name, static_cast<std::size_t>(length))
        : std::string();
}

void warn(const QString& message)
{
    std::fprintf(stderr, "zorva: %s\n", message.toLocal8Bit().constData());
}

} // namespace

int main(int argc, char* argv[])
{
    // The program takes no arguments; Qt's own are left to QApplication.
    const std::string executable = executablePath();
    // The book is read while Qt starts: on a share both wait for the server.
    std::optional<FirstReadAhead> firstRead;
    if (const auto slash = executable.find_last_of('/'); slash != std::string::npos) {
        firstRead.emplace(executable.substr(0, slash + 1));
    }
    lookForPluginsOnlyInQtsOwnFolders(QFile::decodeName(QByteArray::fromStdString(executable)));
    QApplication application(argc, argv);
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
    if (firstRead && serverGrantsLeases(firstRead->directory())) {
        warn(QStringLiteral("the share's server grants leases on the book's files: the share is not set up as the "
                            "README recommends (switch Samba's oplocks and leases off, or mount the share with the "
                            "option nolease)"));
    }

    MainWindowSetup setup;
    setup.firstRead = firstRead ? &*firstRead : nullptr;
    TformAgendaMain10 formAgendaMain10(std::move(setup));
    if (instance) {
        QObject::connect(instance.get(), &SingleInstance::raiseRequested, &formAgendaMain10, [&formAgendaMain10] {
            formAgendaMain10.raise();
            formAgendaMain10.activateWindow();
        });
    }
    formAgendaMain10.show();
    return QApplication::exec();
}
