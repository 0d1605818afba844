#include "FileSystem.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

FileSystem posixFileSystem;
FileSystem* current = &posixFileSystem;

}  // namespace

int FileSystem::open(const std::string& path, int flags, mode_t mode)
{
    return ::open(path.c_str(), flags | O_CLOEXEC, mode);
}

int FileSystem::close(int fd) { return ::close(fd); }

ssize_t FileSystem::pread(int fd, void* buffer, size_t count, off_t offset)
{
    ssize_t result;
    do {
        result = ::pread(fd, buffer, count, offset);
    } while (result < 0 && errno == EINTR);
    return result;
}

ssize_t FileSystem::pwrite(int fd, const void* buffer, size_t count, off_t offset)
{
    ssize_t result;
    do {
        result = ::pwrite(fd, buffer, count, offset);
    } while (result < 0 && errno == EINTR);
    return result;
}

int FileSystem::fsync(int fd) { return ::fsync(fd); }
int FileSystem::fstat(int fd, struct stat* info) { return ::fstat(fd, info); }
int FileSystem::fchmod(int fd, mode_t mode) { return ::fchmod(fd, mode); }
int FileSystem::futimens(int fd, const struct timespec times[2]) { return ::futimens(fd, times); }
int FileSystem::lstat(const std::string& path, struct stat* info) { return ::lstat(path.c_str(), info); }
int FileSystem::rename(const std::string& from, const std::string& to) { return ::rename(from.c_str(), to.c_str()); }
int FileSystem::link(const std::string& from, const std::string& to) { return ::link(from.c_str(), to.c_str()); }
int FileSystem::unlink(const std::string& path) { return ::unlink(path.c_str()); }

int FileSystem::fsyncDirectory(const std::string& directory)
{
    int fd = open(directory.empty() ? "." : directory, O_RDONLY | O_DIRECTORY, 0);
    if (fd < 0) {
        return -1;
    }
    int result = fsync(fd);
    // Some network file systems cannot flush a directory; the rename is
    // already as durable as they make it.
    if (result < 0 && (errno == EINVAL || errno == ENOTSUP)) {
        result = 0;
    }
    int saved = errno;
    close(fd);
    errno = saved;
    return result;
}

int FileSystem::fchown(int fd, uid_t owner, gid_t group) { return ::fchown(fd, owner, group); }
int FileSystem::rmdir(const std::string& path) { return ::rmdir(path.c_str()); }

FileSystem& fileSystem() { return *current; }

ScopedFileSystem::ScopedFileSystem(FileSystem& replacement) : previous_(current) { current = &replacement; }
ScopedFileSystem::~ScopedFileSystem() { current = previous_; }
