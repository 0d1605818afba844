#pragma once
// What the reliability tests share: starting agenda_driver (or any program)
// as a child process and reading its output line by line with deadlines,
// a ledger of what the drivers acknowledged, checked against a book, and
// scratch directories.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

using Millis = std::chrono::milliseconds;
using SteadyClock = std::chrono::steady_clock;

// The driver built beside the tests.
std::string driverPath();

// Open descriptors of a process's /proc/PID/ns/{pid,uts,mnt}: the
// namespaces a child joins before it runs the program (a Machine's).
struct Namespaces {
    int pid = -1;
    int uts = -1;
    int mount = -1;
};

// A child process with its standard output in a pipe and, if asked, its
// standard input; standard error goes to the test's.
class Child {
public:
    // join: namespaces the child runs in, this process's when null.
    Child(const std::vector<std::string>& argv, bool withInput = false, const Namespaces* join = nullptr);
    ~Child(); // kills (SIGKILL) and reaps a child still running
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return pid_; }
    // Writes to the child's input; closeInput() gives it end of file.
    void send(const std::string& text);
    void closeInput();

    // The next line of output, waiting at most timeout; nothing at end of
    // output or when the time is up.
    std::optional<std::string> nextLine(Millis timeout);
    // Reads lines until one equals line or starts with it; false when the
    // output ended or the time was up first.
    bool waitFor(const std::string& line, Millis timeout);
    // Reads whatever output is there now without waiting.
    void poll();
    // Reads to the end of output (the child ended), at most timeout.
    bool readToEnd(Millis timeout);

    void kill(int signal);
    // Waits for the child to end and returns its wait status; after timeout
    // it is killed and nothing is returned.
    std::optional<int> wait(Millis timeout);
    bool running();

    // Every line read so far, with the time it was read.
    const std::vector<std::string>& lines() const { return lines_; }
    const std::vector<SteadyClock::time_point>& times() const { return times_; }
    bool ended() const { return eof_; }
    std::string transcript() const;

private:
    bool readSome(int waitMs);

    pid_t pid_ = -1;
    int out_ = -1;
    int in_ = -1;
    bool eof_ = false;
    bool reaped_ = false;
    int status_ = 0;
    std::string partial_;
    std::vector<std::string> lines_;
    std::vector<SteadyClock::time_point> times_;
    std::size_t consumed_ = 0; // lines already returned by nextLine
};

// A driver on the book in dir with these further arguments.
std::vector<std::string> driverArgs(const std::filesystem::path& dir, const std::vector<std::string>& more);

// Runs a driver with a script on its input to the end; returns its output.
// Fails the test when it does not end within timeout or exits with an
// error.
std::vector<std::string> runScript(const std::filesystem::path& dir, const std::string& script,
    const std::vector<std::string>& more = {}, Millis timeout = Millis(60000));

// What the drivers said of the names they changed.
class Ledger {
public:
    // Takes in one driver's output (of one run, in order). An operation
    // begun but not ended (the driver was killed) or failed may or may not
    // have happened.
    void apply(const std::vector<std::string>& lines);
    // Compares the book's names with the ledger: an acknowledged entry
    // missing, an acknowledged deletion back, a name nobody added. Then the
    // uncertain names take the state the book shows. Returns the faults.
    std::vector<std::string> reconcile(const std::vector<std::string>& bookNames);

    const std::set<std::string>& present() const { return present_; }
    std::size_t acknowledged() const { return acks_; }

private:
    std::set<std::string> present_;
    std::set<std::string> absent_;
    std::set<std::string> uncertain_;
    std::size_t acks_ = 0;
};

// Lines of output that start with prefix.
std::vector<std::string> linesStartingWith(const std::vector<std::string>& lines, const std::string& prefix);

// A fresh directory under the temporary directory (or under parent),
// readable by everyone, removed with its contents at the end.
class ScratchDir {
public:
    explicit ScratchDir(
        const std::string& tag, const std::filesystem::path& parent = std::filesystem::temp_directory_path());
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Runs a shell command, returning its exit status (or -1).
int shell(const std::string& command);
// The bytes of every regular file in dir, by name.
std::map<std::string, std::string> snapshot(const std::filesystem::path& dir);
// "ok" when a wait status says the child exited with 0, else what happened.
std::string describeStatus(std::optional<int> status);
