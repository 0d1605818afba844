/*
 * Runs the tool as a child process and collects its exit code and output for the tests. The ways
 * to run it differ in where standard error goes and in whether standard input is supplied, and
 * they all end in the same step that drains the output and then waits. The other helpers read a
 * descriptor with a time limit, set up a pseudo-terminal whose far end the tool can write to, and
 * turn a checked book into entries that tests can compare.
 */
#include "CliSupport.h"

#include "BookChecker.h"
#include "DriverProcess.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

namespace {

// Reads the tool's output to its end and waits for it to exit.
void finish(Child& child, int& exitCode, std::string& output)
{
    // Output is drained before the wait, because a process blocked on a full pipe cannot exit
    // until someone reads it.
    EXPECT_TRUE(child.readToEnd(Millis(120000))) << "zorva-book hung";
    const auto status = child.wait(Millis(10000));
    // After a signal or a wait that timed out, exitCode keeps the caller's -1.
    if (status && WIFEXITED(*status)) {
        exitCode = WEXITSTATUS(*status);
    }
    for (const std::string& line : child.lines()) {
        output += line + "\n";
    }
}

} // namespace

namespace {

// No input and empty input differ: an empty string still opens the child's standard input and
// closes it at once, so the tool reads end of file.
ToolRun runToEnd(const std::vector<std::string>& argv, const std::optional<std::string>& input)
{
    Child child(argv, input.has_value());
    if (input) {
        child.send(*input);
        child.closeInput();
    }
    ToolRun run;
    finish(child, run.exitCode, run.output);
    return run;
}

} // namespace

ToolRun runTool(const std::vector<std::string>& args)
{
    std::vector<std::string> argv { ZORVA_BOOK_PATH };
    argv.insert(argv.end(), args.begin(), args.end());
    return runToEnd(argv, std::nullopt);
}

ToolRun runToolSaying(const std::vector<std::string>& args, const std::optional<std::string>& input)
{
    // After -c and the script, sh takes the next argument as $0, here the tool's path, and the
    // rest as $@. Because of exec the tool replaces the shell, so the exit status is its own.
    std::vector<std::string> argv { "/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1", ZORVA_BOOK_PATH };
    argv.insert(argv.end(), args.begin(), args.end());
    return runToEnd(argv, input);
}

ToolTranscript runToolFully(const std::vector<std::string>& args, const std::string& input)
{
    ScratchDir scratch("tool-errors");
    const std::string errors = (scratch.path() / "stderr").string();
    // Here "sh" fills $0 and the error file is $1. After the shift, $@ starts at the tool's path,
    // so arguments with spaces pass through unsplit.
    std::vector<std::string> argv { "/bin/sh", "-c", "errors=$1; shift; exec \"$@\" 2>\"$errors\"", "sh", errors,
        ZORVA_BOOK_PATH };
    argv.insert(argv.end(), args.begin(), args.end());
    Child child(argv, true);
    child.send(input);
    child.closeInput();
    ToolTranscript run;
    finish(child, run.exitCode, run.output);
    // The file is read only after the tool has ended, and before scratch goes out of scope.
    std::ifstream in(errors, std::ios::binary);
    run.errors.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return run;
}

std::string readWaiting(int fd, std::size_t expected)
{
    std::string got;
    char buffer[4096];
    // The result can be longer than expected, since one read takes up to 4096 bytes, and shorter
    // after a timeout, an error or end of file.
    while (got.size() < expected) {
        pollfd ready { fd, POLLIN, 0 };
        if (poll(&ready, 1, 1000) <= 0) {
            break;
        }
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) {
            break;
        }
        got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
}

PseudoTerminal::PseudoTerminal()
{
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios raw {};
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0 || tcgetattr(master_, &raw) != 0) {
        ADD_FAILURE() << "no pseudo-terminal";
        return;
    }
    cfmakeraw(&raw); // no CR added before each LF
    EXPECT_EQ(tcsetattr(master_, TCSANOW, &raw), 0);
    // The path is set last, so it stays empty when an earlier step failed; the destructor still
    // closes a master that was opened.
    terminal_ = ptsname(master_);
}

PseudoTerminal::~PseudoTerminal()
{
    if (master_ >= 0) {
        close(master_);
    }
}

// GoogleTest finds this by argument-dependent lookup and uses it to show entries in failure
// messages.
void PrintTo(const Entry& e, std::ostream* os)
{
    *os << "{" << e.nome << " | " << e.fone << "}";
}

std::vector<Entry> soundBook(const std::filesystem::path& dir)
{
    const BookReport report = checkBook(dir, true);
    EXPECT_TRUE(report.sound()) << report.describe();
    EXPECT_TRUE(report.leakedSlots.empty()) << report.describe();
    std::vector<Entry> entries;
    for (std::size_t i = 0; i < report.names.size(); ++i) {
        entries.push_back({ report.names[i], report.phones[i] });
    }
    return entries;
}
