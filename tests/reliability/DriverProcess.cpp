/*
 * Runs the driver as a child process and turns its output into evidence that a test can check.
 * Child owns the process and its pipes: everything that waits on it goes through readSome, which
 * cuts the output into lines stamped with their arrival time. runScript builds on it for one
 * complete run: send a script, close the input, read to the end, then collect the exit status.
 * Ledger replays such lines into the entries that must be there, those that must not and those
 * left open, and reconcile holds that against the names found in the book. The remaining functions
 * supply scratch directories, shell commands and directory snapshots.
 */
#include "DriverProcess.h"
#include "WriteAll.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

std::string driverPath()
{
    return AGENDA_DRIVER_PATH;
}

namespace {

// Forks a child that runs args in the namespaces of join, its output on out
// and its input on in (/dev/null when in is -1). The PID namespace is the
// one of this process's next fork, so it is set for that fork and set back
// at once. Returns the child's pid, or -errno.
pid_t forkInto(const Namespaces& join, char* const* args, int out, int in)
{
    const int own = open("/proc/self/ns/pid", O_RDONLY | O_CLOEXEC);
    if (own < 0) {
        return -errno;
    }
    // Joining a PID namespace does not move the caller, only the children it forks afterwards.
    // That is why this happens before the fork, while the two other namespaces are joined inside
    // the child.
    if (setns(join.pid, CLONE_NEWPID) < 0) {
        const int error = errno;
        close(own);
        return -error;
    }
    const pid_t pid = fork();
    // Saved at once, because the setns and close below may overwrite errno before the result is
    // returned.
    const int forkError = errno;
    if (pid == 0) {
        // Only calls that are safe after fork.
        const int input = in >= 0 ? in : open("/dev/null", O_RDONLY);
        dup2(out, STDOUT_FILENO);
        dup2(input, STDIN_FILENO);
        // Joined in the child only, so the test process keeps its own host name and mounts. execvp
        // comes last and therefore looks the program up in the joined mount namespace.
        if (setns(join.uts, CLONE_NEWUTS) == 0 && setns(join.mount, CLONE_NEWNS) == 0) {
            execvp(args[0], args);
        }
        // _exit skips the exit handlers and the stdio buffers copied from the test process, which
        // would otherwise run or be written twice. A failed join or exec thus shows up as exit
        // code 127, not as an exception from the constructor.
        _exit(127);
    }
    if (setns(own, CLONE_NEWPID) < 0) {
        std::abort(); // every later child of the test would start on the machine
    }
    close(own);
    return pid < 0 ? -forkError : pid;
}

} // namespace

Child::Child(const std::vector<std::string>& argv, bool withInput, const Namespaces* join)
{
    // A child that closes its input early must not kill the test.
    signal(SIGPIPE, SIG_IGN);
    int out[2];
    int in[2] = { -1, -1 };
    // Close-on-exec keeps stray copies of the pipe ends out of children. A child that held the
    // write end of its own input would never see that input end.
    if (pipe2(out, O_CLOEXEC) < 0 || (withInput && pipe2(in, O_CLOEXEC) < 0)) {
        throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    if (withInput) {
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    }
    std::vector<char*> args;
    for (const std::string& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    int error = 0;
    if (join == nullptr) {
        error = posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ);
    } else {
        pid_ = forkInto(*join, args.data(), out[1], withInput ? in[0] : -1);
        // forkInto reports failure as a negative errno: a result of -2 becomes error 2 and pid_
        // -1, so both ways of starting share the check below.
        error = pid_ < 0 ? -pid_ : 0;
        pid_ = pid_ < 0 ? -1 : pid_;
    }
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its copy of the write end, or reading out_ would never reach end of
    // file after the child exits.
    close(out[1]);
    out_ = out[0];
    if (withInput) {
        close(in[0]);
        in_ = in[1];
    }
    // The destructor does not run when a constructor throws, so the remaining pipe ends are closed
    // here.
    if (error != 0) {
        close(out_);
        if (in_ >= 0) {
            close(in_);
        }
        throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(error));
    }
}

Child::~Child()
{
    if (!reaped_ && pid_ > 0) {
        ::kill(pid_, SIGKILL);
        waitpid(pid_, &status_, 0);
    }
    if (out_ >= 0) {
        close(out_);
    }
    if (in_ >= 0) {
        close(in_);
    }
}

void Child::send(const std::string& text)
{
    if (in_ >= 0) {
        writeAll(in_, text);
    }
}

void Child::closeInput()
{
    if (in_ >= 0) {
        close(in_);
        in_ = -1;
    }
}

// Waits up to waitMs for output and takes in one chunk. True means that calling again may bring
// more; false means nothing came in time, poll failed or the output ended, and only eof_ tells the
// end apart.
bool Child::readSome(int waitMs)
{
    if (eof_) {
        return false;
    }
    pollfd p { out_, POLLIN, 0 };
    int ready = ::poll(&p, 1, waitMs);
    if (ready <= 0) {
        return false;
    }
    char buffer[65536];
    ssize_t n = read(out_, buffer, sizeof buffer);
    if (n <= 0) {
        if (n < 0 && errno == EINTR) {
            return true;
        }
        eof_ = true;
        // Text left without a final newline still counts as the last line.
        if (!partial_.empty()) {
            lines_.push_back(partial_);
            times_.push_back(SteadyClock::now());
            partial_.clear();
        }
        return false;
    }
    const auto now = SteadyClock::now();
    partial_.append(buffer, static_cast<std::size_t>(n));
    std::size_t start = 0;
    // Only complete lines are moved out; the rest waits for the next chunk. With "ab" held over
    // and "c\nde" read, the line "abc" is stored and "de" stays in partial_. lines_ and times_
    // grow together, so an index fits both.
    for (std::size_t end; (end = partial_.find('\n', start)) != std::string::npos; start = end + 1) {
        lines_.push_back(partial_.substr(start, end - start));
        times_.push_back(now);
    }
    partial_.erase(0, start);
    return true;
}

void Child::poll()
{
    while (readSome(0)) { }
}

// Hands out each line once by moving consumed_ forward. The lines stay in lines_, so transcript()
// still shows them all. A line already stored is returned even when the timeout is zero.
std::optional<std::string> Child::nextLine(Millis timeout)
{
    const auto deadline = SteadyClock::now() + timeout;
    while (consumed_ >= lines_.size()) {
        const auto left = std::chrono::duration_cast<Millis>(deadline - SteadyClock::now()).count();
        if (eof_ || left <= 0) {
            return std::nullopt;
        }
        readSome(static_cast<int>(std::min<long long>(left, 100)));
    }
    return lines_[consumed_++];
}

bool Child::waitFor(const std::string& line, Millis timeout)
{
    const auto deadline = SteadyClock::now() + timeout;
    for (;;) {
        const auto left = std::chrono::duration_cast<Millis>(deadline - SteadyClock::now());
        auto next = nextLine(std::max(left, Millis(0)));
        if (!next) {
            return false;
        }
        // A match on the beginning of the line is enough. Lines passed over on the way are
        // consumed and will not come from nextLine again.
        if (next->compare(0, line.size(), line) == 0) {
            return true;
        }
    }
}

bool Child::readToEnd(Millis timeout)
{
    const auto deadline = SteadyClock::now() + timeout;
    while (!eof_) {
        const auto left = std::chrono::duration_cast<Millis>(deadline - SteadyClock::now()).count();
        if (left <= 0) {
            return false;
        }
        readSome(static_cast<int>(std::min<long long>(left, 100)));
    }
    return true;
}

void Child::kill(int signal)
{
    // Once reaped, the pid may belong to another process, so it must not be signalled any more.
    if (!reaped_) {
        ::kill(pid_, signal);
    }
}

bool Child::running()
{
    if (reaped_) {
        return false;
    }
    // WNOHANG returns 0 while the child still runs. When it has ended, this call reaps it, and
    // status_ keeps the result for wait().
    pid_t done = waitpid(pid_, &status_, WNOHANG);
    if (done == pid_) {
        reaped_ = true;
    }
    return !reaped_;
}

std::optional<int> Child::wait(Millis timeout)
{
    const auto deadline = SteadyClock::now() + timeout;
    while (running()) {
        if (SteadyClock::now() >= deadline) {
            ::kill(pid_, SIGKILL);
            waitpid(pid_, &status_, 0);
            reaped_ = true;
            return std::nullopt;
        }
        // Keep the pipe drained, so that a child that writes much does not
        // block on it.
        readSome(5);
    }
    return status_;
}

std::string Child::transcript() const
{
    std::string text;
    for (const std::string& line : lines_) {
        text += "  " + line + "\n";
    }
    return text;
}

std::vector<std::string> driverArgs(const std::filesystem::path& dir, const std::vector<std::string>& more)
{
    std::vector<std::string> args { driverPath(), dir.string() };
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

std::vector<std::string> runScript(
    const std::filesystem::path& dir, const std::string& script, const std::vector<std::string>& more, Millis timeout)
{
    std::vector<std::string> args = more;
    // Goes before the caller's options: with more = { "--stale-ms", "300" } the driver gets the
    // directory, then --script - --stale-ms 300.
    args.insert(args.begin(), { "--script", "-" });
    Child child(driverArgs(dir, args), true);
    child.send(script);
    child.closeInput();
    const bool ended = child.readToEnd(timeout);
    // Output that did not end in time leaves no further grace: with a zero timeout, wait() kills a
    // child that is still running and returns no status, which describeStatus reports as hung.
    auto status = child.wait(ended ? Millis(10000) : Millis(0));
    EXPECT_TRUE(ended) << "the driver hung; its output:\n" << child.transcript();
    EXPECT_EQ(describeStatus(status), "ok") << child.transcript();
    return child.lines();
}

std::string describeStatus(std::optional<int> status)
{
    if (!status) {
        return "hung (killed after the time-out)";
    }
    if (WIFEXITED(*status)) {
        return WEXITSTATUS(*status) == 0 ? "ok" : "exit code " + std::to_string(WEXITSTATUS(*status));
    }
    if (WIFSIGNALED(*status)) {
        return std::string("killed by signal ") + strsignal(WTERMSIG(*status));
    }
    return "status " + std::to_string(*status);
}

// Keeps each name it handles in just one of present_, absent_ and uncertain_. pending holds the
// change that was begun but not yet answered.
void Ledger::apply(const std::vector<std::string>& lines)
{
    std::optional<std::string> pending;
    auto after = [](const std::string& line, const std::string& head) -> std::optional<std::string> {
        if (line.compare(0, head.size(), head) == 0) {
            return line.substr(head.size());
        }
        return std::nullopt;
    };
    for (const std::string& line : lines) {
        if (auto nome = after(line, "begin add ")) {
            pending = *nome;
        } else if (auto nome = after(line, "begin delete ")) {
            pending = *nome;
        } else if (auto nome = after(line, "ack add ")) {
            present_.insert(*nome);
            absent_.erase(*nome);
            uncertain_.erase(*nome);
            ++acks_;
            pending.reset();
        } else if (auto nome = after(line, "ack delete ")) {
            absent_.insert(*nome);
            present_.erase(*nome);
            uncertain_.erase(*nome);
            ++acks_;
            pending.reset();
        } else if (auto nome = after(line, "failed ")) {
            // "failed add X" / "failed delete X": it may have happened.
            const std::string n = nome->substr(nome->find(' ') + 1);
            present_.erase(n);
            absent_.erase(n);
            uncertain_.insert(n);
            pending.reset();
        } else if (after(line, "refused add ") || after(line, "gone delete ")) {
            pending.reset(); // nothing changed
        }
    }
    // The output stopped between "begin" and its answer, so the change may or may not have reached
    // the book.
    if (pending) {
        present_.erase(*pending);
        absent_.erase(*pending);
        uncertain_.insert(*pending);
    }
}

std::vector<std::string> Ledger::reconcile(const std::vector<std::string>& bookNames)
{
    std::vector<std::string> faults;
    const std::set<std::string> book(bookNames.begin(), bookNames.end());
    for (const std::string& nome : present_) {
        if (book.count(nome) == 0) {
            faults.push_back("acknowledged entry lost: " + nome);
        }
    }
    for (const std::string& nome : absent_) {
        if (book.count(nome) != 0) {
            faults.push_back("acknowledged deletion undone: " + nome);
        }
    }
    for (const std::string& nome : book) {
        if (present_.count(nome) == 0 && uncertain_.count(nome) == 0) {
            faults.push_back("entry nobody added: " + nome);
        }
    }
    // What the book shows now settles the open names. If k-5 was in flight and is found, it moves
    // to present_, and its absence at a later reconcile is a fault.
    for (const std::string& nome : uncertain_) {
        (book.count(nome) != 0 ? present_ : absent_).insert(nome);
    }
    uncertain_.clear();
    return faults;
}

std::vector<std::string> linesStartingWith(const std::vector<std::string>& lines, const std::string& prefix)
{
    std::vector<std::string> found;
    for (const std::string& line : lines) {
        if (line.compare(0, prefix.size(), prefix) == 0) {
            found.push_back(line);
        }
    }
    return found;
}

ScratchDir::ScratchDir(const std::string& tag, const std::filesystem::path& parent)
{
    std::string pattern = (parent / ("agenda-" + tag + "-XXXXXX")).string();
    // mkdtemp writes the unique name over the X's in place, so it needs a writable string.
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    path_ = pattern;
    // mkdtemp creates the directory for its owner alone; this lets other users enter and read it.
    std::filesystem::permissions(path_, std::filesystem::perms(0755));
}

ScratchDir::~ScratchDir()
{
    // With an error code remove_all reports failure instead of throwing, which a destructor must
    // not do.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

int shell(const std::string& command)
{
    int status = std::system(command.c_str());
    // A command ended by a signal has no exit code and gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Maps file name to full content, byte for byte, so two snapshots can be compared directly.
// Subdirectories are not entered.
std::map<std::string, std::string> snapshot(const std::filesystem::path& dir)
{
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (entry.is_regular_file()) {
            std::ifstream in(entry.path(), std::ios::binary);
            std::ostringstream bytes;
            bytes << in.rdbuf();
            files[entry.path().filename().string()] = bytes.str();
        }
    }
    return files;
}
