#pragma once
// Ends the application as a closed window does when the session asks the
// program to stop (SIGTERM, SIGHUP, SIGINT): the event loop returns and the
// program exits with code 0.
//
// A signal handler may do next to nothing, so it only writes a byte into a
// pipe; the event loop reads it and quits.

#include <QObject>

#include <memory>

class QSocketNotifier;

class QuitOnSignal : public QObject {
    Q_OBJECT

public:
    // One per program: the handlers write to this object's pipe.
    explicit QuitOnSignal(QObject* parent = nullptr);
    ~QuitOnSignal() override;
    QuitOnSignal(const QuitOnSignal&) = delete;
    QuitOnSignal& operator=(const QuitOnSignal&) = delete;

private:
    void quit();

    int pipe_[2] = { -1, -1 };
    std::unique_ptr<QSocketNotifier> notifier_;
};
