#pragma once
// A file system that knows what a disk would keep if the power went now.
//
// It passes every call to POSIX and keeps, beside the files as the running
// program sees them, what of them is durable, by the rules of an ext4-like
// file system without auto_da_alloc, taken conservatively:
//   - data written to a file (pwrite, O_TRUNC) is durable only
//     once that file is flushed (fsync); until then any file's unflushed
//     data may be lost, each file apart from the others;
//   - a create, rename, link or unlink in the directory is durable only once
//     the directory is flushed (fsyncDirectory); until then the directory
//     may keep any prefix of them, in the order they were made (the journal
//     keeps their order), and none of them after a flush is lost;
//   - closing a file flushes nothing; flushing a file does not make its name
//     durable;
//   - data written out to the device (startWriteOut) is durable once the
//     journal commits after it: at a flush of the directory, or of a file
//     made or grown after the write-out (an ext4 that keeps a journal, in
//     its default data mode, which is why shareTraits says such an ext4's;
//     a flush of a file that was only overwritten may commit nothing).
// Every call counts as one operation. From operation cutAt on the power is
// off: the call and all after it do nothing and fail with EIO (descriptors
// are still closed, so nothing leaks), and possibleDisks() tells every
// directory the disk may hold. The flushes themselves only record: the
// model is the durable state, the real disk is not asked to sync.
//
// Only the files of one directory are modelled; it must hold nothing but
// regular files, and all of them are taken as durable when the model starts.

#include "FileSystem.h"

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

class PowerCutFileSystem : public FileSystem {
public:
    // A directory as the disk holds it: file name -> content.
    using Disk = std::map<std::string, std::string>;

    explicit PowerCutFileSystem(std::filesystem::path directory);

    // The number of the operation at which the power goes (from 1); 0: never.
    std::size_t cutAt = 0;
    std::size_t operations() const { return operations_; }
    bool powerIsOff() const { return cutAt != 0 && operations_ >= cutAt; }

    // Every directory the disk may hold now (after the cut, or at once when
    // there was none), without repeats.
    std::vector<Disk> possibleDisks() const;
    // Replaces the directory's files by those of a disk.
    static void lay(const std::filesystem::path& directory, const Disk& disk);

    int open(const std::string& path, int flags, mode_t mode) override;
    int close(int fd) override;
    ssize_t pread(int fd, void* buffer, size_t count, off_t offset) override;
    ssize_t pwrite(int fd, const void* buffer, size_t count, off_t offset) override;
    int fsync(int fd) override;
    int startWriteOut(int fd) override;
    ShareTraits shareTraits(const std::string&) override { return ShareTraits::ofMountType("ext4", "rw", true); }
    // One after another, so that the calls stay in one order.
    int fsyncTogether(std::span<const int> fds) override { return fsyncOneAfterAnother(fds); }
    int fstat(int fd, struct stat* info) override;
    int fstatOfCreated(int fd, struct stat* info) override;
    int fchmod(int fd, mode_t mode) override;
    int utimens(const std::string& path) override;
    int lstat(const std::string& path, struct stat* info) override;
    int rename(const std::string& from, const std::string& to) override;
    int link(const std::string& from, const std::string& to) override;
    int unlink(const std::string& path) override;
    int fsyncDirectory(const std::string& directory) override;

private:
    struct Inode {
        std::string current; // as the program sees it
        std::string durable; // as the disk keeps it
        std::size_t madeAt = 0; // the operation that made it (0: there at the start)
        std::size_t grownAt = 0; // the last write that made it longer
        std::optional<std::string> sentOff; // written out, not yet committed
        std::size_t sentAt = 0;
    };
    using Names = std::map<std::string, std::size_t>; // name -> inode
    struct DirectoryChange {
        enum Kind { Create, Rename, Link, Unlink } kind;
        std::string name;
        std::string other; // the new name of a rename or a link
        std::size_t inode = 0;
    };

    // Counts the call; false once the power is off (errno is then EIO).
    bool powered();
    // The name of a path in the directory; empty for a path elsewhere.
    std::string nameIn(const std::string& path) const;
    static void apply(Names& names, const DirectoryChange& change);
    // The journal commits: what was sent off before operation `before` is durable.
    void commitSentOff(std::size_t before);
    // Notes a rename or link (to set) or an unlink (to empty) that succeeded
    // on a file of the directory.
    void recordChange(int result, DirectoryChange::Kind kind, const std::string& from, const std::string& to);

    std::filesystem::path directory_;
    std::size_t operations_ = 0;
    std::vector<Inode> inodes_;
    Names names_; // the directory as the program sees it
    Names durableNames_; // as of the last flush of the directory
    std::vector<DirectoryChange> pending_; // since that flush, in order
    std::map<int, std::size_t> open_; // descriptor -> inode
};
