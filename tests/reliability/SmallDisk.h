#pragma once
// A small tmpfs that fills up, mounted in a user and mount namespace of its
// own (unshare -rm, no root needed) and kept by a process that lives as long
// as this object; other processes reach it through /proc/PID/root of that
// process.

#include "DriverProcess.h"

#include <filesystem>
#include <memory>
#include <string>

class SmallDisk {
public:
    // size as mount takes it ("64k").
    explicit SmallDisk(const std::string& size);
    ~SmallDisk(); // the keeper ends, and the namespace with its tmpfs
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    // Why there is no tmpfs, to skip the test for; empty when there is one.
    const std::string& wanting() const { return wanting_; }
    // The tmpfs's root, as every process of this machine reaches it.
    const std::filesystem::path& path() const { return path_; }

private:
    ScratchDir mountPoint_ { "small-disk" };
    std::unique_ptr<Child> keeper_;
    std::filesystem::path path_;
    std::string wanting_;
};
