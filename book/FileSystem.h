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

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

class FileSystem {
public:
    virtual ~FileSystem() = default;

    virtual int open(const std::string& path, int flags, mode_t mode);
    virtual int close(int fd);
    virtual ssize_t pread(int fd, void* buffer, size_t count, off_t offset);
    virtual ssize_t pwrite(int fd, const void* buffer, size_t count, off_t offset);
    virtual int fsync(int fd);
    // Drops what the client cached of a file's contents (posix_fadvise
    // POSIX_FADV_DONTNEED): the next reads and partial writes of a page
    // fetch it again.
    virtual int dropCachedPages(int fd);
    virtual int fstat(int fd, struct stat* info);
    virtual int fchmod(int fd, mode_t mode);
    virtual int futimens(int fd, const struct timespec times[2]);
    virtual int lstat(const std::string& path, struct stat* info);
    // Reads every name in a directory, for the client's sake only: an SMB
    // client that lists a directory forgets each name it had cached that
    // now leads to another file.
    virtual int readDirectory(const std::string& directory);
    virtual int rename(const std::string& from, const std::string& to);
    virtual int link(const std::string& from, const std::string& to);
    virtual int unlink(const std::string& path);
    // Flushes a directory's entries (after a rename or a create in it).
    virtual int fsyncDirectory(const std::string& directory);
    virtual int fchown(int fd, uid_t owner, gid_t group);
    virtual int rmdir(const std::string& path);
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
