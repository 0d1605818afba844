/*
 * Starts the peer program, waits until it ends and hands back its exit code and what it printed.
 * Both public functions go through run, which blocks until the child is gone: runPeer passes on
 * the exit code and stderr, while peerSteps splits stdout into lines.
 */
#include "PeerProcess.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <sstream>
#include <stdexcept>

namespace {

struct Output {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Ends at end of file or on a read error, returning whatever was read until then.
std::string readAll(int fd)
{
    std::string text;
    std::array<char, 4096> buffer {};
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n <= 0) {
            return text;
        }
        text.append(buffer.data(), static_cast<std::size_t>(n));
    }
}

Output run(const std::vector<std::string>& arguments)
{
    std::vector<std::string> args { PARTS_PEER_PATH };
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // argv points into the strings of args, so args must not change or go away before the spawn.
    for (std::string& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    // Both outputs go to files: the peer's stderr is small, but a pipe read
    // after waitpid could fill and block it.
    char outName[] = "/tmp/parts_peer_out.XXXXXX";
    char errName[] = "/tmp/parts_peer_err.XXXXXX";
    const int out = mkstemp(outName);
    const int err = mkstemp(errName);
    if (out < 0 || err < 0) {
        throw std::runtime_error("mkstemp failed");
    }
    ::unlink(outName);
    ::unlink(errName);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out, 1);
    posix_spawn_file_actions_adddup2(&actions, err, 2);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        ::close(out);
        ::close(err);
        throw std::runtime_error("cannot start " + args[0]);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) { }
    Output result;
    // WEXITSTATUS has a meaning only after a normal exit; -1 lies outside its range of 0 to 255.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    ::lseek(out, 0, SEEK_SET);
    ::lseek(err, 0, SEEK_SET);
    // The child's descriptors share their file offsets with these, so without the rewind reading
    // would start where the child stopped writing.
    result.out = readAll(out);
    result.err = readAll(err);
    ::close(out);
    ::close(err);
    return result;
}

} // namespace

PeerRun runPeer(const std::vector<std::string>& arguments)
{
    Output output = run(arguments);
    return { output.exitCode, output.err };
}

// An unknown command prints its usage on stderr only, so the list comes back empty.
std::vector<std::string> peerSteps(const std::string& command)
{
    std::istringstream lines(run({ "--steps", command }).out);
    std::vector<std::string> steps;
    for (std::string line; std::getline(lines, line);) {
        steps.push_back(line);
    }
    return steps;
}
