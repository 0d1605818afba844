/*
 * Carries a stop signal from the handler, which can interrupt the program at almost any
 * instruction, to the event loop: signalPipe is set before the handlers go in and cleared only
 * after the default actions are back.
 */
#include "QuitOnSignal.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int Signals[] = { SIGTERM, SIGHUP, SIGINT };

std::atomic<int> signalPipe { -1 };

extern "C" void onSignal(int)
{
    // The interrupted code may be about to read errno, which a failing write would change.
    const int savedErrno = errno;
    const char byte = 1;
    // The pipe does not block: when it is full the write fails at once, and the bytes already
    // waiting still wake the loop.
    [[maybe_unused]] auto written = ::write(signalPipe.load(), &byte, 1);
    errno = savedErrno;
}

void installHandler(int signalNumber, void (*handler)(int))
{
    struct sigaction action { };
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(signalNumber, &action, nullptr);
}

} // namespace

QuitOnSignal::QuitOnSignal(QObject* parent)
    : QObject(parent)
{
    if (::pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) != 0) {
        return; // the signals keep their default effect
    }
    signalPipe = pipe_[1];
    notifier_ = std::make_unique<QSocketNotifier>(pipe_[0], QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, &QuitOnSignal::quit);
    for (int signalNumber : Signals) {
        installHandler(signalNumber, onSignal);
    }
}

QuitOnSignal::~QuitOnSignal()
{
    if (!notifier_) {
        return;
    }
    for (int signalNumber : Signals) {
        installHandler(signalNumber, SIG_DFL);
    }
    signalPipe = -1;
    notifier_.reset();
    ::close(pipe_[0]);
    ::close(pipe_[1]);
}

void QuitOnSignal::quit()
{
    char bytes[16];
    while (::read(pipe_[0], bytes, sizeof bytes) > 0) { }
    QCoreApplication::quit();
}
