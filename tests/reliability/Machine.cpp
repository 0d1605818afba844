/*
 * Builds a machine from Linux namespaces held open by one forked process. The constructor writes
 * the two id files, forks the init into a new PID namespace and waits on a pipe for its
 * SetUpResult. Only after a good report does it open the init's three namespaces, whose
 * descriptors start() hands to each Child. Those descriptors also tell whether the machine is on:
 * powerOff() kills the init and closes them, and the destructor then reaps the init.
 */
#include "Machine.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <thread>

namespace {

constexpr const char* MachineIdPath = "/etc/machine-id";
constexpr const char* BootIdPath = "/proc/sys/kernel/random/boot_id";

// The steps of an init's set-up, for the message of the one that failed.
constexpr const char* SetUpSteps[] = {
    "",
    "unshare(CLONE_NEWUTS | CLONE_NEWNS)",
    "making the copied mounts private",
    "mounting its own /proc",
    "bind-mounting its own /etc/machine-id",
    "bind-mounting its own boot id",
    "sethostname",
};

// Crosses the pipe as raw bytes, which works because both ends are the same program after a fork.
// A nonzero step indexes SetUpSteps, and error is the errno of that step.
struct SetUpResult {
    int step = 0; // 0: done
    int error = 0;
};

// What the init does, as pid 1 of the new PID namespace, right after fork:
// only system calls. Private propagation comes first, so that nothing the
// machine mounts reaches the test's mount namespace.
SetUpResult setUpMachine(const char* machineIdFile, const char* bootIdFile, const std::string& hostName)
{
    const auto failed = [](int step) { return SetUpResult { step, errno }; };
    if (unshare(CLONE_NEWUTS | CLONE_NEWNS) < 0) {
        return failed(1);
    }
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) < 0) {
        return failed(2);
    }
    // A proc mount shows the PID namespace of the process that mounts it, here the new one. It has
    // to precede the bind over BootIdPath, which lies under /proc: mounted later, it would hide
    // that file.
    if (mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) < 0) {
        return failed(3);
    }
    if (mount(machineIdFile, MachineIdPath, nullptr, MS_BIND, nullptr) < 0) {
        return failed(4);
    }
    if (mount(bootIdFile, BootIdPath, nullptr, MS_BIND, nullptr) < 0) {
        return failed(5);
    }
    if (sethostname(hostName.data(), hostName.size()) < 0) {
        return failed(6);
    }
    return {};
}

[[noreturn]] void runInit(int report, const char* machineIdFile, const char* bootIdFile, const std::string& hostName)
{
    const SetUpResult result = setUpMachine(machineIdFile, bootIdFile, hostName);
    (void)!write(report, &result, sizeof result);
    if (result.step != 0) {
        // _exit, not exit: the fork copied the test's stdio buffers and exit handlers, and they
        // must not run a second time here.
        _exit(1);
    }
    // It never execs, so it would keep the test's pipes open (other
    // children's output would never end).
    close_range(0, ~0U, 0);
    // pause() returns after a handled signal, hence the loop: if pid 1 ended, the kernel would
    // kill everything else in the namespace.
    for (;;) {
        pause();
    }
}

void writeFile(const std::filesystem::path& path, const std::string& line)
{
    std::ofstream out(path, std::ios::trunc); // in place: a bind mount shows this very file
    out << line << "\n";
    // Flushed here because the stream's destructor would swallow a write error.
    if (!out.flush()) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

int openNamespace(pid_t pid, const char* kind)
{
    const std::string path = "/proc/" + std::to_string(pid) + "/ns/" + kind;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        throw std::runtime_error("cannot open " + path + ": " + std::strerror(errno));
    }
    return fd;
}

// Setting each descriptor to -1 makes a second call harmless and marks the machine as off.
void closeNamespaces(Namespaces& namespaces)
{
    for (int* fd : { &namespaces.pid, &namespaces.uts, &namespaces.mount }) {
        if (*fd >= 0) {
            close(*fd);
            *fd = -1;
        }
    }
}

} // namespace

Machine::Machine(std::string hostName, std::string machineId, std::string bootId)
    : hostName_(std::move(hostName))
    , machineId_(std::move(machineId))
    , bootId_(std::move(bootId))
{
    const std::string machineIdFile = (files_.path() / "machine-id").string();
    const std::string bootIdFile = (files_.path() / "boot_id").string();
    writeFile(machineIdFile, machineId_);
    writeFile(bootIdFile, bootId_);
    if (!std::filesystem::exists(MachineIdPath)) {
        throw std::runtime_error(std::string(MachineIdPath) + " is missing: there is nothing to mount over");
    }

    int report[2];
    if (pipe2(report, O_CLOEXEC) < 0) {
        throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    }
    // Kept as the way back: unshare(CLONE_NEWPID) leaves this process where it is but redirects
    // its later children until setns() undoes it.
    const int own = open("/proc/self/ns/pid", O_RDONLY | O_CLOEXEC);
    // The next fork of this process starts the new PID namespace: its pid 1.
    if (own < 0 || unshare(CLONE_NEWPID) < 0) {
        const int error = errno;
        if (own >= 0) {
            close(own);
        }
        close(report[0]);
        close(report[1]);
        throw std::runtime_error(std::string("unshare(CLONE_NEWPID): ") + std::strerror(error));
    }
    init_ = fork();
    // Saved at once, since setns() and close() may overwrite errno before the fork's failure is
    // reported below.
    const int forkError = errno;
    if (init_ == 0) {
        close(report[0]);
        runInit(report[1], machineIdFile.c_str(), bootIdFile.c_str(), hostName_);
    }
    if (setns(own, CLONE_NEWPID) < 0) {
        std::abort(); // every later child of the test would start in the new namespace
    }
    close(own);
    // With the parent's write end closed, an init that dies without reporting gives end of file,
    // so the read returns 0 instead of blocking forever.
    close(report[1]);
    if (init_ < 0) {
        close(report[0]);
        throw std::runtime_error(std::string("fork: ") + std::strerror(forkError));
    }

    SetUpResult result {};
    ssize_t n;
    do {
        n = read(report[0], &result, sizeof result);
    } while (n < 0 && errno == EINTR);
    close(report[0]);
    if (n != static_cast<ssize_t>(sizeof result) || result.step != 0) {
        // The destructor does not run when a constructor throws, so the init is killed and reaped
        // here. With step 4 the message names the bind over /etc/machine-id; with a short read
        // there is no step to name, so it says "its init" and ECHILD.
        kill(init_, SIGKILL);
        waitpid(init_, nullptr, 0);
        reaped_ = true;
        const std::string step = n == static_cast<ssize_t>(sizeof result) ? SetUpSteps[result.step] : "its init";
        throw std::runtime_error("a machine of its own cannot be made here: " + step + " failed ("
            + std::strerror(n == static_cast<ssize_t>(sizeof result) ? result.error : ECHILD) + ")");
    }
    namespaces_.pid = openNamespace(init_, "pid");
    namespaces_.uts = openNamespace(init_, "uts");
    namespaces_.mount = openNamespace(init_, "mnt");
}

Machine::~Machine()
{
    powerOff();
    // Its init ends once every process of its namespace is reaped; the
    // test's own are reaped by their Child, which ends before the machine.
    for (int i = 0; i < 3000 && !reaped_; ++i) {
        // WNOHANG returns 0 while the init is still ending; 3000 tries 10 ms apart make the 30 s
        // of the message.
        if (waitpid(init_, nullptr, WNOHANG) == init_) {
            reaped_ = true;
        } else {
            std::this_thread::sleep_for(Millis(10));
        }
    }
    if (!reaped_) {
        std::cerr << "machine " << hostName_ << ": its init " << init_
                  << " did not end within 30 s (a process of it was not reaped)\n";
    }
}

std::unique_ptr<Child> Machine::start(const std::vector<std::string>& argv, bool withInput) const
{
    if (namespaces_.pid < 0) {
        throw std::runtime_error("machine " + hostName_ + " is off");
    }
    return std::make_unique<Child>(argv, withInput, &namespaces_);
}

void Machine::powerOff()
{
    // Until it is reaped, the init's pid cannot be reused, so the signal cannot hit a stranger.
    if (namespaces_.pid >= 0 && !reaped_) {
        kill(init_, SIGKILL);
    }
    closeNamespaces(namespaces_);
}

// Kills nothing and leaves the init and namespaces as they are; rewriting the bound file is enough
// for the machine to read the new id.
void Machine::reboot(const std::string& newBootId)
{
    bootId_ = newBootId;
    writeFile(files_.path() / "boot_id", bootId_);
}

std::string machinesUnavailable()
{
    // Tried once per process by making and destroying a real machine; later calls return the
    // stored answer.
    static const std::string why = [] {
        try {
            Machine probe("probe", std::string(32, '0'), "00000000-0000-0000-0000-000000000000");
            return std::string();
        } catch (const std::exception& error) {
            return std::string(error.what());
        }
    }();
    return why;
}
