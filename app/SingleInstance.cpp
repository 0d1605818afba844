#include "SingleInstance.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalSocket>
#include <QSysInfo>
#include <QThread>

#include <cerrno>
#include <cstring>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QByteArray RaiseMessage = QByteArrayLiteral("raise\n");

// Made fit for a file name.
QString fileNamePart(const QString& text)
{
    QString name;
    for (QChar c : text) {
        name += c.isLetterOrNumber() || c == u'.' || c == u'-' ? c : QChar(u'_');
    }
    return name;
}

// The display this process shows its windows on.
QString displayName()
{
    QString display = qEnvironmentVariable("WAYLAND_DISPLAY");
    if (display.isEmpty()) {
        display = qEnvironmentVariable("DISPLAY");
    }
    return fileNamePart(display);
}

// A directory only this user can enter: 0700, ours, not a link.
bool isPrivateDirectory(const QString& path)
{
    struct stat info { };
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISDIR(info.st_mode)
        && info.st_uid == ::getuid() && (info.st_mode & 077) == 0;
}

// A directory in which no other user can replace an entry of ours: owned by
// us or by root, and writable by no one else unless sticky.
bool othersCannotReplaceEntries(const QString& path)
{
    struct stat info { };
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 && S_ISDIR(info.st_mode)
        && (info.st_uid == ::getuid() || info.st_uid == 0)
        && ((info.st_mode & (S_IWGRP | S_IWOTH)) == 0 || (info.st_mode & S_ISVTX) != 0);
}

struct Place {
    QString directory;
    bool sharedBetweenHosts = false;
};

// Makes directory (mode 0700) in parent if it is not there, and takes it
// only if it is private; else says why not.
std::optional<QString> privateSubdirectory(const QString& parent, const QString& name, QStringList& why)
{
    const QString path = parent + u'/' + name;
    if (::mkdir(QFile::encodeName(parent).constData(), 0700) != 0 && errno != EEXIST) {
        why << QStringLiteral("%1 cannot be made (%2)").arg(parent, QString::fromLocal8Bit(std::strerror(errno)));
        return std::nullopt;
    }
    if (::mkdir(QFile::encodeName(path).constData(), 0700) != 0 && errno != EEXIST) {
        why << QStringLiteral("%1 cannot be made (%2)").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        return std::nullopt;
    }
    if (!othersCannotReplaceEntries(parent) || !isPrivateDirectory(path)) {
        why << QStringLiteral("%1 is not a private directory of this user").arg(path);
        return std::nullopt;
    }
    return path;
}

QString cacheDirectory()
{
    const QString cache = qEnvironmentVariable("XDG_CACHE_HOME");
    if (QDir::isAbsolutePath(cache)) {
        return cache;
    }
    QString home = qEnvironmentVariable("HOME");
    if (home.isEmpty()) {
        if (const passwd* user = ::getpwuid(::getuid())) {
            home = QFile::decodeName(user->pw_dir);
        }
    }
    return home.isEmpty() ? QString() : home + QStringLiteral("/.cache");
}

std::optional<Place> runtimePlace(QStringList& why)
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (runtime.isEmpty()) {
        why << QStringLiteral("XDG_RUNTIME_DIR is not set");
        return std::nullopt;
    }
    if (!isPrivateDirectory(runtime)) {
        why << QStringLiteral("XDG_RUNTIME_DIR (%1) is not a private directory of this user").arg(runtime);
        return std::nullopt;
    }
    return Place { runtime, false };
}

std::optional<Place> cachePlace(QStringList& why)
{
    const QString cache = cacheDirectory();
    if (cache.isEmpty()) {
        why << QStringLiteral("this user has no home directory");
        return std::nullopt;
    }
    auto directory = privateSubdirectory(cache, QStringLiteral("zorva"), why);
    return directory ? std::optional<Place>(Place { *directory, true }) : std::nullopt;
}

std::optional<Place> temporaryPlace(QStringList& why)
{
    const QString temporary = QDir::tempPath();
    if (temporary.isEmpty()) {
        why << QStringLiteral("there is no temporary directory");
        return std::nullopt;
    }
    auto directory = privateSubdirectory(temporary, QStringLiteral("agenda-%1").arg(::getuid()), why);
    return directory ? std::optional<Place>(Place { *directory, false }) : std::nullopt;
}

// The address in place, or nothing when even the short name does not fit
// in a socket path.
std::optional<QString> addressIn(const Place& place, const QString& windowClass, QStringList& why)
{
    QString name = QStringLiteral("%1-%2-%3").arg(windowClass).arg(::getuid()).arg(displayName());
    if (place.sharedBetweenHosts) {
        name += u'-' + fileNamePart(QSysInfo::machineHostName());
    }
    auto fits = [&place](const QString& candidate) {
        return QFile::encodeName(place.directory + u'/' + candidate + QStringLiteral(".socket")).size()
            <= SingleInstance::MaxSocketPath;
    };
    if (!fits(name)) {
        const QByteArray hash = QCryptographicHash::hash(name.toUtf8(), QCryptographicHash::Sha256).toHex();
        name = windowClass + u'-' + QString::fromLatin1(hash.left(12));
    }
    if (!fits(name)) {
        why << QStringLiteral("%1 is too long a path for a socket").arg(place.directory);
        return std::nullopt;
    }
    return place.directory + u'/' + name;
}

} // namespace

std::optional<QString> SingleInstance::sessionAddress(const QString& windowClass, QString* whyNone)
{
    QStringList why;
    for (auto place : { runtimePlace, cachePlace, temporaryPlace }) {
        if (auto found = place(why)) {
            if (auto address = addressIn(*found, windowClass, why)) {
                return address;
            }
        }
    }
    if (whyNone) {
        *whyNone = why.join(QStringLiteral("; "));
    }
    return std::nullopt;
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

SingleInstance::Claim SingleInstance::claim()
{
    if (!lock_.tryLock(0)) {
        if (lock_.error() == QLockFile::LockFailedError) {
            return Claim::AnotherRuns;
        }
        error_ = QStringLiteral("cannot make the lock file %1.lock").arg(address_);
        return Claim::Failed;
    }
    // A socket left by a copy that died is in the way.
    QLocalServer::removeServer(socketPath());
    if (!server_.listen(socketPath())) {
        error_ = QStringLiteral("cannot listen on %1 (%2)").arg(socketPath(), server_.errorString());
        // Held without a socket, the lock would send every later start
        // away without a word.
        lock_.unlock();
        return Claim::Failed;
    }
    return Claim::First;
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
