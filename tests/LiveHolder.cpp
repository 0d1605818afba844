/*
 * Forks a child that sends its own lock text through a pipe and then either waits to be killed or
 * exits. The constructor returns only after the text has been read to its end.
 */
#include "LiveHolder.h"

#include "WriterLock.h"

#include <csignal>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

LiveHolder::LiveHolder(Lifetime lifetime)
{
    int channel[2];
    if (pipe(channel) != 0) {
        throw std::runtime_error("pipe");
    }
    pid_ = fork();
    if (pid_ < 0) {
        throw std::runtime_error("fork");
    }
    if (pid_ == 0) {
        close(channel[0]);
        const std::string text = LockHolder::self().toText();
        const bool sent = write(channel[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
        close(channel[1]);
        // Alive until the test kills it; _exit so that no test clean-up runs here.
        while (sent && lifetime == Lifetime::UntilKilled) {
            pause();
        }
        _exit(sent ? 0 : 1);
    }
    // The parent must drop its own write end, or the read loop below would never see the end of
    // the pipe.
    close(channel[1]);
    char buffer[1024];
    ssize_t n;
    while ((n = read(channel[0], buffer, sizeof buffer)) > 0) {
        text_.append(buffer, static_cast<std::size_t>(n));
    }
    close(channel[0]);
}

LiveHolder::~LiveHolder()
{
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        // Reaps the child, including one that ended long ago and stayed a zombie.
        waitpid(pid_, nullptr, 0);
    }
}
