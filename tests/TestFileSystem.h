#pragma once
// A file system for tests: passes every call to POSIX, records the reads of
// each file, and fails a chosen call with a chosen errno.

#include "FileSystem.h"

#include <functional>
#include <map>
#include <string>
#include <vector>

class TestFileSystem : public FileSystem {
public:
    struct Read {
        std::string file; // the file's name, without its directory
        off_t offset;
        std::size_t count;
    };

    // Returns an errno to fail the call with, or 0 to let it run. op is the
    // call's name ("open", "pwrite", "rename", "fsync", ...), file the name of
    // the file it concerns, without its directory.
    std::function<int(const std::string& op, const std::string& file)> failure;

    std::vector<Read> reads;
    std::vector<std::string> calls; // "op file", in order

    // The record positions read from a file, for records of recordSize bytes.
    std::vector<long> positionsRead(const std::string& file, std::size_t recordSize) const;

    int open(const std::string& path, int flags, mode_t mode) override;
    int close(int fd) override;
    ssize_t pread(int fd, void* buffer, size_t count, off_t offset) override;
    ssize_t pwrite(int fd, const void* buffer, size_t count, off_t offset) override;
    int fsync(int fd) override;
    int startWriteOut(int fd) override;
    // One after another, so that the calls stay in one order.
    int fsyncTogether(std::span<const int> fds) override { return fsyncOneAfterAnother(fds); }
    int dropCachedPages(int fd) override;
    void releaseNoLock(int fd) override;
    int fchmod(int fd, mode_t mode) override;
    int utimens(const std::string& path) override;
    int readDirectory(const std::string& directory) override;
    int listDirectory(const std::string& directory, std::vector<std::string>& names) override;
    int rename(const std::string& from, const std::string& to) override;
    int link(const std::string& from, const std::string& to) override;
    int unlink(const std::string& path) override;
    int fsyncDirectory(const std::string& directory) override;

private:
    bool fails(const std::string& op, const std::string& file);
    std::string nameOf(int fd) const;
    std::map<int, std::string> openFiles_;
};
