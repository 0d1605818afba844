#pragma once
// One copy of the program per desktop session: a user's second start on the
// same display finds the copy that runs, asks it to bring its window
// forward, and ends.
//
// The first copy holds a lock file for its whole life and listens on a local
// socket beside it; both are named after the window class, the user and the
// display. The lock decides between copies that start at the same moment;
// the socket carries the request to the winner.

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
    // $XDG_RUNTIME_DIR/TformAgendaMain10-1000-_0; nothing when no private
    // directory can be found or made.
    static std::optional<QString> sessionAddress(const QString& windowClass);

    explicit SingleInstance(const QString& address, QObject* parent = nullptr);

    // Becomes the session's copy if no other copy is: takes the lock and
    // listens. False when another copy holds the lock.
    bool becomeFirst();

    // Asks the session's copy to bring its window forward, trying to reach
    // it for up to patience; whether it was told.
    bool askFirstToRaise(std::chrono::milliseconds patience = std::chrono::seconds(2)) const;

signals:
    // Another start asked this copy to bring its window forward.
    void raiseRequested();

private:
    void acceptConnections();
    QString socketPath() const { return address_ + QStringLiteral(".socket"); }

    QString address_;
    QLockFile lock_;
    QLocalServer server_;
};
