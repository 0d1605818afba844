#pragma once
// One copy of the program per desktop session: a user's second start on the
// same display finds the copy that runs, asks it to bring its window
// forward, and ends.
//
// The first copy holds a lock file for its whole life and listens on a local
// socket beside it; both are named after the window class, the user and the
// display. The lock decides between copies that start at the same moment;
// the socket carries the request to the winner, and only this user may
// connect to it.
//
// They live in a directory no other user can enter or make in our place: a
// real directory (not a link) of this user with mode 0700, in a parent that
// others cannot write to. The first that is: $XDG_RUNTIME_DIR; the directory
// zorva in the user's cache ($XDG_CACHE_HOME or ~/.cache, which may be
// shared between machines, so the names there also carry the host); and
// agenda-<uid> in the temporary directory. A name too long for a socket is
// replaced by a short hash of it. With no such place the copy runs alone.

#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>

class SingleInstance : public QObject {
    Q_OBJECT

public:
    // Where the copies of this session meet, e.g.
    // $XDG_RUNTIME_DIR/TformAgendaMain10-1000-_0 (the lock and the socket
    // add .lock and .socket); nothing when there is no private place, and
    // then whyNone, if given, tells why.
    static std::optional<QString> sessionAddress(const QString& windowClass, QString* whyNone = nullptr);

    // The longest socket path used, in bytes: the system allows 107, and
    // Qt binds first in a directory of its own beside the final name.
    static constexpr qsizetype MaxSocketPath = 100;

    explicit SingleInstance(const QString& address, QObject* parent = nullptr);

    enum class Claim {
        First, // this copy is the session's: it holds the lock and listens
        AnotherRuns, // another copy holds the lock
        Failed, // neither could be done (errorString tells why); no lock is held
    };
    // Tries to become the session's copy.
    Claim claim();
    QString errorString() const { return error_; }

    // Asks the session's copy to bring its window forward, trying to reach
    // it for up to patience; whether it was told.
    bool askFirstToRaise(std::chrono::milliseconds patience = std::chrono::seconds(2)) const;

    QString socketPath() const { return address_ + QStringLiteral(".socket"); }

signals:
    // Another start asked this copy to bring its window forward.
    void raiseRequested();

private:
    void acceptConnections();

    QString address_;
    QLockFile lock_;
    QLocalServer server_;
    QString error_;
};
