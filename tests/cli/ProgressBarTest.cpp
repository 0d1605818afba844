// The progress bar: silent off a terminal and during the first half second, then
// a bar that fits the terminal and is cleared at the end.

#include "ProgressBar.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

struct FakeClock {
    std::chrono::steady_clock::time_point now {};
    ProgressBar::Clock clock()
    {
        return [this] { return now; };
    }
};

// A pseudo-terminal 40 columns wide: the bar writes to the terminal side,
// the test reads what it wrote from the other.
class Terminal {
public:
    Terminal()
    {
        master_ = posix_openpt(O_RDWR | O_NOCTTY);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
            return;
        }
        terminal_ = open(ptsname(master_), O_RDWR | O_NOCTTY);
        winsize size {};
        size.ws_col = 40;
        size.ws_row = 10;
        ioctl(terminal_, TIOCSWINSZ, &size);
    }
    ~Terminal()
    {
        if (terminal_ >= 0) {
            close(terminal_);
        }
        if (master_ >= 0) {
            close(master_);
        }
    }
    bool ok() const { return terminal_ >= 0; }
    int fd() const { return terminal_; }

    std::string written()
    {
        std::string text;
        pollfd ready { master_, POLLIN, 0 };
        while (poll(&ready, 1, 50) == 1 && (ready.revents & POLLIN)) {
            char buffer[256];
            const ssize_t n = read(master_, buffer, sizeof buffer);
            if (n <= 0) {
                break;
            }
            text.append(buffer, static_cast<std::size_t>(n));
        }
        return text;
    }

private:
    int master_ = -1;
    int terminal_ = -1;
};

} // namespace

TEST(ProgressBar, WritesNothingWhereStandardErrorIsNoTerminal)
{
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    FakeClock time;
    {
        ProgressBar bar("Verificando", 10, pipeEnds[1], time.clock());
        time.now += 5s;
        bar.update(5);
        bar.finish();
    }
    close(pipeEnds[1]);
    char byte;
    EXPECT_EQ(read(pipeEnds[0], &byte, 1), 0) << "nothing written to a pipe";
    close(pipeEnds[0]);
}

TEST(ProgressBar, DrawsOnATerminalOnlyAfterHalfASecondAndClearsItsLine)
{
    Terminal terminal;
    if (!terminal.ok()) {
        GTEST_SKIP() << "no pseudo-terminal on this machine";
    }
    FakeClock time;
    ProgressBar bar("Verificando", 200, terminal.fd(), time.clock());
    time.now += 450ms;
    bar.update(20);
    EXPECT_EQ(terminal.written(), "") << "quiet during the first half second";

    time.now += 100ms;
    bar.update(100);
    const std::string drawn = terminal.written();
    EXPECT_EQ(drawn, "\rVerificando [##########..........]  50%");
    EXPECT_EQ(drawn.size(), 1u + 39u) << "one column short of the terminal's width";

    time.now += 50ms;
    bar.update(150);
    EXPECT_EQ(terminal.written(), "") << "at most ten redraws a second";

    time.now += 100ms;
    bar.update(500);
    EXPECT_EQ(terminal.written(), "\rVerificando [####################] 100%");

    bar.clear();
    EXPECT_EQ(terminal.written(), "\r" + std::string(39, ' ') + "\r") << "the line left to a message";
    time.now += 10ms;
    bar.update(100);
    EXPECT_EQ(terminal.written(), "\rVerificando [##########..........]  50%") << "drawn again at once";

    bar.finish();
    EXPECT_EQ(terminal.written(), "\r" + std::string(39, ' ') + "\r");
    bar.update(10);
    EXPECT_EQ(terminal.written(), "") << "nothing after finish";
}

TEST(ProgressBar, LeavesNothingWhenTheWorkEndsWithinHalfASecond)
{
    Terminal terminal;
    if (!terminal.ok()) {
        GTEST_SKIP() << "no pseudo-terminal on this machine";
    }
    FakeClock time;
    {
        ProgressBar bar("Copiando", 3, terminal.fd(), time.clock());
        bar.update(1);
        time.now += 500ms;
        bar.update(3);
    }
    EXPECT_EQ(terminal.written(), "");
}
