#include "SingleInstance.h"

#include <QDir>
#include <QElapsedTimer>
#include <QLocalSocket>
#include <QThread>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QByteArray RaiseMessage = QByteArrayLiteral("raise\n");

// The display this process shows its windows on, made fit for a file name.
QString displayName()
{
    QString display = qEnvironmentVariable("WAYLAND_DISPLAY");
    if (display.isEmpty()) {
        display = qEnvironmentVariable("DISPLAY");
    }
    QString name;
    for (QChar c : display) {
        name += c.isLetterOrNumber() || c == u'.' || c == u'-' ? c : QChar(u'_');
    }
    return name;
}

// A directory only this user can enter: 0700, ours, not a link.
bool isPrivateDirectory(const QByteArray& path)
{
    struct stat info { };
    return ::lstat(path.constData(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::getuid()
        && (info.st_mode & 077) == 0;
}

std::optional<QString> privateDirectory()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && isPrivateDirectory(QFile::encodeName(runtime))) {
        return runtime;
    }
    const QString own = QStringLiteral("/tmp/agenda-%1").arg(::getuid());
    const QByteArray path = QFile::encodeName(own);
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST) {
        return std::nullopt;
    }
    if (!isPrivateDirectory(path)) {
        return std::nullopt;
    }
    return own;
}

} // namespace

std::optional<QString> SingleInstance::sessionAddress(const QString& windowClass)
{
    auto directory = privateDirectory();
    if (!directory) {
        return std::nullopt;
    }
    return QStringLiteral("%1/%2-%3-%4").arg(*directory, windowClass).arg(::getuid()).arg(displayName());
}

SingleInstance::SingleInstance(const QString& address, QObject* parent)
    : QObject(parent)
    , address_(address)
    , lock_(address + QStringLiteral(".lock"))
{
    // The first copy holds the lock as long as it runs, however long; only a
    // lock whose process is gone is stale.
    lock_.setStaleLockTime(0);
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&server_, &QLocalServer::newConnection, this, &SingleInstance::acceptConnections);
}

bool SingleInstance::becomeFirst()
{
    if (!lock_.tryLock(0)) {
        return false;
    }
    // A socket left by a copy that died is in the way.
    QLocalServer::removeServer(socketPath());
    server_.listen(socketPath());
    return true;
}

void SingleInstance::acceptConnections()
{
    while (QLocalSocket* connection = server_.nextPendingConnection()) {
        auto readRequest = [this, connection] {
            while (connection->canReadLine()) {
                if (connection->readLine() == RaiseMessage) {
                    emit raiseRequested();
                }
            }
        };
        connect(connection, &QLocalSocket::disconnected, connection, &QObject::deleteLater);
        connect(connection, &QLocalSocket::readyRead, this, readRequest);
        readRequest();
    }
}

bool SingleInstance::askFirstToRaise(std::chrono::milliseconds patience) const
{
    // The first copy may hold the lock and not listen yet: it started at the
    // same moment.
    QElapsedTimer waited;
    waited.start();
    QLocalSocket socket;
    for (;;) {
        socket.connectToServer(socketPath());
        if (socket.waitForConnected(100)) {
            break;
        }
        if (waited.hasExpired(patience.count())) {
            return false;
        }
        QThread::msleep(50);
    }
    socket.write(RaiseMessage);
    const bool sent = socket.waitForBytesWritten(static_cast<int>(patience.count()));
    socket.disconnectFromServer();
    return sent;
}
