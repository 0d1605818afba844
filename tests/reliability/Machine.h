#pragma once
// A computer of its own for the copies a test runs: a host name, a
// /etc/machine-id and a boot id that are not this one's, in UTS, mount and
// PID namespaces of its own. To the writer lock a copy there runs on
// another computer.
//
// The machine's first process (its init) makes the namespaces and then only
// waits; the processes the test starts on it join them, and stay the test's
// children, so that the test reaps them as any other. The mount namespace is
// a private copy of the test's made when the machine starts: mounts made
// before (a network share) are seen there, and what the machine mounts (its
// /proc, and over /etc/machine-id and /proc/sys/kernel/random/boot_id files
// of its own) is seen nowhere else.
//
// Needs root (CAP_SYS_ADMIN); machinesUnavailable() says why not.

#include "DriverProcess.h"

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

class Machine {
public:
    // Starts the machine; raises std::runtime_error when it cannot.
    Machine(std::string hostName, std::string machineId, std::string bootId);
    // Powers it off (if not done) and reaps its init. The test's processes
    // on it must be reaped before: its init ends only once they are.
    ~Machine();
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    // Starts a program on the machine.
    std::unique_ptr<Child> start(const std::vector<std::string>& argv, bool withInput = false) const;

    // Switches it off as a power cut would: SIGKILL to its init, which takes
    // every process of its PID namespace with it. Nothing can run on it after.
    void powerOff();
    // It comes up again after its programs were killed (the caller killed and
    // reaped them): a new boot id, the same host name, machine id and PID
    // namespace, as a real computer's first PID namespace is the same one
    // after every boot.
    void reboot(const std::string& newBootId);

    pid_t initPid() const { return init_; }
    const std::string& hostName() const { return hostName_; }
    const std::string& machineId() const { return machineId_; }
    const std::string& bootId() const { return bootId_; }

private:
    std::string hostName_;
    std::string machineId_;
    std::string bootId_;
    ScratchDir files_ { "machine" };
    pid_t init_ = -1;
    bool reaped_ = false;
    Namespaces namespaces_;
};

// Empty when machines can be made here; else why not (for a skip).
std::string machinesUnavailable();
