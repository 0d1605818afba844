#include "FileSystem.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

FileSystem posixFileSystem;
FileSystem* current = &posixFileSystem;

// A path as a directory (with its final '/') and a name in it.
struct Split {
    std::string directory;
    std::string name;
};

Split split(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        return { "", path };
    }
    return { path.substr(0, slash + 1), path.substr(slash + 1) };
}

// The one directory kept open. Only absolute directories are kept: a
// relative one would change meaning with the working directory.
class OpenDirectory {
public:
    // A descriptor of directory, or -1 when it cannot be kept (the calls then
    // name whole paths).
    int of(const std::string& directory)
    {
        if (directory.empty() || directory[0] != '/') {
            return -1;
        }
        if (fd_ >= 0 && path_ == directory) {
            return fd_;
        }
        const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) {
            return -1;
        }
        forget();
        fd_ = fd;
        path_ = directory;
        return fd_;
    }
    void forget()
    {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = -1;
        path_.clear();
    }

private:
    int fd_ = -1;
    std::string path_;
};

OpenDirectory openDirectory;

// Runs call relative to the kept directory of path, or on the whole path.
// A directory replaced on the server reads ESTALE: it is opened afresh once.
template <class RelativeCall, class PathCall>
auto inDirectoryOf(const std::string& path, RelativeCall relative, PathCall whole)
{
    const Split parts = split(path);
    // A path ending in '/' names the directory itself.
    int directory = parts.name.empty() ? -1 : openDirectory.of(parts.directory);
    if (directory < 0) {
        return whole(path.c_str());
    }
    auto result = relative(directory, parts.name.c_str());
    if (result < 0 && errno == ESTALE) {
        openDirectory.forget();
        directory = openDirectory.of(parts.directory);
        result = directory < 0 ? whole(path.c_str()) : relative(directory, parts.name.c_str());
    }
    return result;
}

} // namespace

int FileSystem::open(const std::string& path, int flags, mode_t mode)
{
    flags |= O_CLOEXEC;
    return inDirectoryOf(
        path, [&](int directory, const char* name) { return ::openat(directory, name, flags, mode); },
        [&](const char* whole) { return ::open(whole, flags, mode); });
}

int FileSystem::close(int fd)
{
    return ::close(fd);
}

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

int FileSystem::fsync(int fd)
{
    return ::fsync(fd);
}

int FileSystem::dropCachedPages(int fd)
{
    const int error = ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    errno = error;
    return error == 0 ? 0 : -1;
}
namespace {

// The status of name in directory (or of directory itself, a descriptor,
// with AT_EMPTY_PATH) as the server has it now. A client of a share may
// answer from attributes it cached (SMB: for actimeo); a size a second old
// would make a change append over an entry another machine has just added,
// and a name looked up before another machine replaced the file would keep
// leading to the old one. AT_STATX_FORCE_SYNC asks the server, and drops
// what the client cached of a file that changed there; on a local file
// system it costs nothing.
int freshStatus(int directory, const char* name, int flags, struct stat* info)
{
    struct statx fresh { };
    if (::statx(directory, name, flags | AT_STATX_FORCE_SYNC, STATX_BASIC_STATS, &fresh) < 0) {
        if (errno != ENOSYS) {
            return -1;
        }
        return ::fstatat(directory, name, info, flags);
    }
    *info = {};
    info->st_dev = makedev(fresh.stx_dev_major, fresh.stx_dev_minor);
    info->st_ino = fresh.stx_ino;
    info->st_mode = fresh.stx_mode;
    info->st_nlink = fresh.stx_nlink;
    info->st_uid = fresh.stx_uid;
    info->st_gid = fresh.stx_gid;
    info->st_rdev = makedev(fresh.stx_rdev_major, fresh.stx_rdev_minor);
    info->st_size = static_cast<off_t>(fresh.stx_size);
    info->st_blksize = static_cast<blksize_t>(fresh.stx_blksize);
    info->st_blocks = static_cast<blkcnt_t>(fresh.stx_blocks);
    info->st_atim = { static_cast<time_t>(fresh.stx_atime.tv_sec), static_cast<long>(fresh.stx_atime.tv_nsec) };
    info->st_mtim = { static_cast<time_t>(fresh.stx_mtime.tv_sec), static_cast<long>(fresh.stx_mtime.tv_nsec) };
    info->st_ctim = { static_cast<time_t>(fresh.stx_ctime.tv_sec), static_cast<long>(fresh.stx_ctime.tv_nsec) };
    return 0;
}

} // namespace

int FileSystem::fstat(int fd, struct stat* info)
{
    return freshStatus(fd, "", AT_EMPTY_PATH, info);
}
int FileSystem::fchmod(int fd, mode_t mode)
{
    return ::fchmod(fd, mode);
}
int FileSystem::futimens(int fd, const struct timespec times[2])
{
    return ::futimens(fd, times);
}

int FileSystem::lstat(const std::string& path, struct stat* info)
{
    // Not forced to the server: on SMB that opens the file there, and a lock
    // that waiting copies keep opening cannot be deleted by its holder.
    return inDirectoryOf(
        path, [&](int directory, const char* name) { return ::fstatat(directory, name, info, AT_SYMLINK_NOFOLLOW); },
        [&](const char* whole) { return ::lstat(whole, info); });
}

int FileSystem::readDirectory(const std::string& directory)
{
    DIR* listing = ::opendir(directory.empty() ? "." : directory.c_str());
    if (listing == nullptr) {
        return -1;
    }
    errno = 0;
    while (::readdir(listing) != nullptr) { }
    const int error = errno;
    ::closedir(listing);
    errno = error;
    return error == 0 ? 0 : -1;
}

int FileSystem::rename(const std::string& from, const std::string& to)
{
    if (split(from).directory != split(to).directory) {
        return ::rename(from.c_str(), to.c_str());
    }
    const std::string target = split(to).name;
    return inDirectoryOf(
        from, [&](int directory, const char* name) { return ::renameat(directory, name, directory, target.c_str()); },
        [&](const char* whole) { return ::rename(whole, to.c_str()); });
}

int FileSystem::link(const std::string& from, const std::string& to)
{
    if (split(from).directory != split(to).directory) {
        return ::link(from.c_str(), to.c_str());
    }
    const std::string target = split(to).name;
    return inDirectoryOf(
        from, [&](int directory, const char* name) { return ::linkat(directory, name, directory, target.c_str(), 0); },
        [&](const char* whole) { return ::link(whole, to.c_str()); });
}

int FileSystem::unlink(const std::string& path)
{
    return inDirectoryOf(
        path, [&](int directory, const char* name) { return ::unlinkat(directory, name, 0); },
        [&](const char* whole) { return ::unlink(whole); });
}

int FileSystem::fsyncDirectory(const std::string& directory)
{
    std::string path = directory.empty() ? std::string(".") : directory;
    if (path.back() != '/') {
        path += '/';
    }
    int kept = openDirectory.of(path);
    int fd = kept >= 0 ? kept : ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    int result = ::fsync(fd);
    // Some network file systems cannot flush a directory; the rename is
    // already as durable as they make it.
    if (result < 0 && (errno == EINVAL || errno == ENOTSUP)) {
        result = 0;
    }
    if (fd != kept) {
        const int saved = errno;
        ::close(fd);
        errno = saved;
    }
    return result;
}

int FileSystem::fchown(int fd, uid_t owner, gid_t group)
{
    return ::fchown(fd, owner, group);
}
int FileSystem::rmdir(const std::string& path)
{
    return ::rmdir(path.c_str());
}

FileSystem& fileSystem()
{
    return *current;
}

ScopedFileSystem::ScopedFileSystem(FileSystem& replacement)
    : previous_(current)
{
    current = &replacement;
}
ScopedFileSystem::~ScopedFileSystem()
{
    current = previous_;
}
