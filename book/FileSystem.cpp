#include "FileSystem.h"

#include "ShareClient.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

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
    // Whether the directory kept for directory is not the one at its path
    // now; false when none is kept for it.
    bool replaced(const std::string& directory) const
    {
        if (fd_ < 0 || path_ != directory) {
            return false;
        }
        // A directory's identity never changes: what the client knows of
        // the kept one is enough, and the path is looked up as it is now.
        struct statx kept { };
        struct statx there { };
        if (::statx(fd_, "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC, STATX_INO, &kept) < 0) {
            return false;
        }
        if (::statx(AT_FDCWD, directory.c_str(), AT_STATX_DONT_SYNC, STATX_INO, &there) < 0) {
            return errno == ENOENT || errno == ENOTDIR || errno == ESTALE;
        }
        return kept.stx_ino != there.stx_ino || kept.stx_dev_major != there.stx_dev_major
            || kept.stx_dev_minor != there.stx_dev_minor;
    }
    void forget()
    {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = -1;
        path_.clear();
        made_.clear();
    }
    // The kept directory was replaced at its path: the next call opens the
    // one there now. The files this process made in the old one and has not
    // removed yet (its lock) are still reached there, so that it removes
    // them from where it made them.
    void leave()
    {
        forgetLeft();
        left_ = { fd_, path_, std::move(made_) };
        fd_ = -1;
        forget();
        if (left_.made.empty()) {
            forgetLeft();
        }
    }
    // The left directory's descriptor when path names a file made there, else -1.
    int leftFor(const Split& path) const
    {
        return left_.fd >= 0 && left_.path == path.directory && left_.made.contains(path.name) ? left_.fd : -1;
    }
    // A file created exclusively (O_EXCL) in the kept directory.
    void made(const Split& path)
    {
        if (fd_ >= 0 && path.directory == path_) {
            made_.insert(path.name);
        }
    }
    // A file gone by unlink or rename, or a name about to be created anew:
    // from now on that name is the one at the path.
    void gone(const Split& path)
    {
        if (path.directory == path_) {
            made_.erase(path.name);
        }
        if (left_.fd >= 0 && path.directory == left_.path && left_.made.erase(path.name) > 0 && left_.made.empty()) {
            forgetLeft();
        }
    }

private:
    struct Left {
        int fd = -1;
        std::string path;
        std::set<std::string> made;
    };
    void forgetLeft()
    {
        if (left_.fd >= 0) {
            ::close(left_.fd);
        }
        left_ = {};
    }

    int fd_ = -1;
    std::string path_;
    std::set<std::string> made_; // made here by this process, not yet removed
    Left left_;
};

OpenDirectory openDirectory;

// Runs call relative to the kept directory of path, or on the whole path.
// A directory replaced on the server reads ESTALE: it is opened afresh once.
template <class RelativeCall, class PathCall>
auto inDirectoryOf(const std::string& path, RelativeCall relative, PathCall whole)
{
    const Split parts = split(path);
    if (const int left = openDirectory.leftFor(parts); left >= 0) {
        return relative(left, parts.name.c_str());
    }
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
    const bool creating = (flags & (O_CREAT | O_EXCL)) == (O_CREAT | O_EXCL);
    if (creating) {
        openDirectory.gone(split(path)); // a new file, made where the path leads now
    }
    const int fd = inDirectoryOf(
        path, [&](int directory, const char* name) { return ::openat(directory, name, flags, mode); },
        [&](const char* whole) { return ::open(whole, flags, mode); });
    if (fd >= 0 && creating) {
        openDirectory.made(split(path));
    }
    return fd;
}

int FileSystem::close(int fd)
{
    return ::close(fd);
}

int FileSystem::closeAtOnce(int fd)
{
    struct flock whole { };
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    ::fcntl(fd, F_GETLK, &whole);
    return close(fd);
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

void FileSystem::preadTogether(int fd, std::span<PositionedRead> reads)
{
    auto readOne = [this, fd](PositionedRead& read) {
        read.result = pread(fd, read.buffer, read.count, read.offset);
        read.error = read.result < 0 ? errno : 0;
    };
    std::vector<std::thread> helpers;
    helpers.reserve(reads.size());
    for (std::size_t i = 1; i < reads.size(); ++i) {
        try {
            helpers.emplace_back(readOne, std::ref(reads[i]));
        } catch (const std::system_error&) {
            readOne(reads[i]); // no thread to spare: this one waits in turn
        }
    }
    if (!reads.empty()) {
        readOne(reads[0]);
    }
    for (std::thread& helper : helpers) {
        helper.join();
    }
}

namespace {

// The type of the mount that holds directory, read once per directory.
std::string keptMountTypeOf(const std::string& directory)
{
    static std::mutex guard;
    static std::map<std::string, std::string> known;
    const std::lock_guard<std::mutex> locked(guard);
    const auto found = known.find(directory);
    if (found != known.end()) {
        return found->second;
    }
    return known[directory] = mountTypeOf(directory);
}

} // namespace

bool FileSystem::crossesANetwork(const std::string& directory)
{
    return isNetworkType(keptMountTypeOf(directory));
}

bool FileSystem::onKernelSmbClient(const std::string& directory)
{
    return isKernelSmbType(keptMountTypeOf(directory));
}

std::string FileSystem::mountType(const std::string& directory)
{
    return keptMountTypeOf(directory);
}

bool FileSystem::keptDirectoryReplaced(const std::string& directory)
{
    if (!openDirectory.replaced(directory)) {
        return false;
    }
    openDirectory.leave();
    return true;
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

void copyStatus(const struct statx& from, struct stat* info)
{
    *info = {};
    info->st_dev = makedev(from.stx_dev_major, from.stx_dev_minor);
    info->st_ino = from.stx_ino;
    info->st_mode = from.stx_mode;
    info->st_nlink = from.stx_nlink;
    info->st_uid = from.stx_uid;
    info->st_gid = from.stx_gid;
    info->st_rdev = makedev(from.stx_rdev_major, from.stx_rdev_minor);
    info->st_size = static_cast<off_t>(from.stx_size);
    info->st_blksize = static_cast<blksize_t>(from.stx_blksize);
    info->st_blocks = static_cast<blkcnt_t>(from.stx_blocks);
    info->st_atim = { static_cast<time_t>(from.stx_atime.tv_sec), static_cast<long>(from.stx_atime.tv_nsec) };
    info->st_mtim = { static_cast<time_t>(from.stx_mtime.tv_sec), static_cast<long>(from.stx_mtime.tv_nsec) };
    info->st_ctim = { static_cast<time_t>(from.stx_ctime.tv_sec), static_cast<long>(from.stx_ctime.tv_nsec) };
}

// The status of name in directory (or of directory itself, a descriptor,
// with AT_EMPTY_PATH), synced with the server or as the client has it.
int statusOf(int directory, const char* name, int flags, int sync, struct stat* info)
{
    struct statx status { };
    if (::statx(directory, name, flags | sync, STATX_BASIC_STATS, &status) < 0) {
        if (errno != ENOSYS) {
            return -1;
        }
        return ::fstatat(directory, name, info, flags);
    }
    copyStatus(status, info);
    return 0;
}

// The status as the server has it now. A client of a share may answer from
// attributes it cached (SMB: for actimeo); a size a second old would make a
// change append over an entry another machine has just added, and a name
// looked up before another machine replaced the file would keep leading to
// the old one. AT_STATX_FORCE_SYNC asks the server, and drops what the
// client cached of a file that changed there; on a local file system it
// costs nothing.
int freshStatus(int directory, const char* name, int flags, struct stat* info)
{
    return statusOf(directory, name, flags, AT_STATX_FORCE_SYNC, info);
}

} // namespace

int FileSystem::fstat(int fd, struct stat* info)
{
    return freshStatus(fd, "", AT_EMPTY_PATH, info);
}
int FileSystem::fstatOfCreated(int fd, struct stat* info)
{
    return statusOf(fd, "", AT_EMPTY_PATH, AT_STATX_DONT_SYNC, info);
}
int FileSystem::typeOf(int fd, mode_t* type)
{
    struct statx status { };
    if (::statx(fd, "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC, STATX_TYPE, &status) == 0) {
        *type = status.stx_mode & S_IFMT;
        return 0;
    }
    struct stat info { };
    if (errno != ENOSYS || ::fstat(fd, &info) < 0) {
        return -1;
    }
    *type = info.st_mode & S_IFMT;
    return 0;
}
int FileSystem::fchmod(int fd, mode_t mode)
{
    return ::fchmod(fd, mode);
}
int FileSystem::utimens(const std::string& path)
{
    return inDirectoryOf(
        path,
        [&](int directory, const char* name) { return ::utimensat(directory, name, nullptr, AT_SYMLINK_NOFOLLOW); },
        [&](const char* whole) { return ::utimensat(AT_FDCWD, whole, nullptr, AT_SYMLINK_NOFOLLOW); });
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
    const int result = inDirectoryOf(
        from, [&](int directory, const char* name) { return ::renameat(directory, name, directory, target.c_str()); },
        [&](const char* whole) { return ::rename(whole, to.c_str()); });
    if (result == 0) {
        openDirectory.gone(split(from));
    }
    return result;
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
    const int result = inDirectoryOf(
        path, [&](int directory, const char* name) { return ::unlinkat(directory, name, 0); },
        [&](const char* whole) { return ::unlink(whole); });
    if (result == 0) {
        openDirectory.gone(split(path));
    }
    return result;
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
