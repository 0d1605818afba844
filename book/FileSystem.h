#pragma once
// The system calls through which the store touches the disk.
//
// Everything the store does to a file goes through the current FileSystem,
// so that tests can fail the Nth operation, cut writes short, or record what
// was written since the last flush and drop it (a power cut). The default
// passes each call to POSIX. Calls keep the POSIX contract: -1 and errno on
// failure; nothing here throws.
//
// On a network share every call that names a path makes the client look the
// directory up again, a round trip to the server each time. The default
// therefore keeps the last directory it was given open (one descriptor for
// the life of the process, opened again when it goes stale) and makes its
// calls relative to it: openat, fstatat, renameat, linkat, unlinkat, and the
// directory's fsync on that same descriptor.

#include "ShareTraits.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <map>
#include <span>
#include <string>
#include <vector>

// One of several reads made side by side: what pread returned, and its errno.
struct PositionedRead {
    void* buffer = nullptr;
    std::size_t count = 0;
    off_t offset = 0;
    ssize_t result = -1;
    int error = 0;
};

class FileSystem {
public:
    virtual ~FileSystem() = default;

    // Where a rename over a file held open here takes two steps
    // (ShareTraits), an open of a file that changes replace enters that
    // file's MachineGate, and its close leaves it. Where the client keeps a
    // handle after its close, a file opened for writing is closed at once
    // (closeAtOnce).
    virtual int open(const std::string& path, int flags, mode_t mode);
    virtual int close(int fd);
    // Closes fd so that a share's server has let the file go when this
    // returns. The kernel's SMB client keeps the handle of a file it may
    // cache for a while after the close (closetimeo), and a machine switched
    // off meanwhile leaves it on the server; it closes at once a file whose
    // byte-range locks were touched. No lock is taken (see FileSystem.cpp).
    int closeAtOnce(int fd);
    virtual ssize_t pread(int fd, void* buffer, size_t count, off_t offset);
    virtual ssize_t pwrite(int fd, const void* buffer, size_t count, off_t offset);
    // Several reads of one file made side by side, each through pread: on a
    // network share each read waits for a round trip, and reads in flight
    // together wait for about one.
    virtual void preadTogether(int fd, std::span<PositionedRead> reads);
    // What the client that holds directory does differently (ShareTraits.h),
    // from the mount table, which asks no server; computed once per
    // directory and kept for the process.
    virtual ShareTraits shareTraits(const std::string& directory);
    // Whether the directory kept open for directory is no longer the one at
    // that path (an administrator put another in its place, a restored copy):
    // the next call then opens the one there now, except on the files this
    // process made exclusively in the old one (its lock), which it still
    // reaches there until it removes them. One look at the path; the kept
    // one's identity costs no round trip.
    virtual bool keptDirectoryReplaced(const std::string& directory);
    virtual int fsync(int fd);
    // Writes a file's dirty pages out to the device and waits for that, but
    // flushes neither the device's cache nor the file's metadata
    // (sync_file_range): on a mount whose journal carries the writes done
    // before its commit (ShareTraits::flushCarriesWritesBegun), the next
    // commit puts them on the disk too.
    virtual int startWriteOut(int fd);
    // Flushes several files side by side, each through fsync on a thread of
    // its own (they need not wait for each other; on a network share each
    // flush waits for the server, and on a disk for its own writes). Returns
    // 0 once all are on the disk, or -1 with the errno of the first that
    // failed. A file system whose calls must come one at a time (a test's)
    // makes them one after another.
    virtual int fsyncTogether(std::span<const int> fds);
    // The same, one flush after another, through fsync.
    int fsyncOneAfterAnother(std::span<const int> fds);
    // Drops what the client cached of a file's contents (posix_fadvise
    // POSIX_FADV_DONTNEED): the next reads and partial writes of a page
    // fetch it again.
    virtual int dropCachedPages(int fd);
    virtual int fstat(int fd, struct stat* info);
    // The status of a file this process has just created, as its client had
    // it from the create: its identity, owner and group cannot have changed
    // since, and asking the server again would cost a round trip.
    virtual int fstatOfCreated(int fd, struct stat* info);
    // The type (the S_IFMT bits) of an open file, as its client knows it from
    // the open: a file's type never changes, so no server is asked.
    virtual int typeOf(int fd, mode_t* type);
    virtual int fchmod(int fd, mode_t mode);
    // Sets a file's times to now, by its name, not following a link: on a
    // share this opens no handle that a client switched off would leave on
    // the server.
    virtual int utimens(const std::string& path);
    virtual int lstat(const std::string& path, struct stat* info);
    // Asks the server about a name (a status forced to its server), so that
    // a client that still shows a file the server no longer has there (the
    // kernel's SMB client under a lease it believes it still holds) looks
    // the name up on the server at the next call that uses it.
    virtual int lookUpAfresh(const std::string& path);
    // Reads every name in a directory, for the client's sake only: an SMB
    // client that lists a directory forgets each name it had cached that
    // now leads to another file.
    virtual int readDirectory(const std::string& directory);
    // The names in a directory (without "." and "..").
    virtual int listDirectory(const std::string& directory, std::vector<std::string>& names);
    // The file number of each name in a directory, as the server lists it
    // (a share's client lists a directory from the server).
    virtual int inodesOf(const std::string& directory, std::map<std::string, ino_t>& inodes);
    virtual int rename(const std::string& from, const std::string& to);
    virtual int link(const std::string& from, const std::string& to);
    virtual int unlink(const std::string& path);
    // Flushes a directory's entries (after a rename or a create in it).
    virtual int fsyncDirectory(const std::string& directory);
    virtual int fchown(int fd, uid_t owner, gid_t group);
    virtual int rmdir(const std::string& path);
    // Reads at most count bytes from the start of a file the kernel keeps
    // about a process (/proc/PID/stat), in one call, and gives the file's
    // owner: the process's user. Opened by its whole path, so the book's
    // directory stays the one kept open.
    virtual ssize_t readProcessFile(const std::string& path, void* buffer, size_t count, uid_t* owner);
    // Makes the kernel's SMB client close fd at once when it is closed:
    // releases a byte-range lock no one holds (see FileSystem.cpp).
    virtual void releaseNoLock(int fd);
};

// The file system in use; the POSIX one unless a test installed another.
FileSystem& fileSystem();

// Installs a file system for the scope of a test; restores the previous
// one when it ends.
class ScopedFileSystem {
public:
    explicit ScopedFileSystem(FileSystem& replacement);
    ~ScopedFileSystem();
    ScopedFileSystem(const ScopedFileSystem&) = delete;
    ScopedFileSystem& operator=(const ScopedFileSystem&) = delete;

private:
    FileSystem* previous_;
};
