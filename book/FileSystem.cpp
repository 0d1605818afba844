#include "FileSystem.h"

#include "ShareClient.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <memory>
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
// relative one would change meaning with the working directory. Calls made
// side by side (on threads of their own) share it: each holds the
// descriptor it was given until its call is done, so that one replaced
// meanwhile is closed only after the last call through it.
class OpenDirectory {
public:
    class Held {
    public:
        explicit Held(int fd)
            : fd_(fd)
        {
        }
        ~Held()
        {
            // Dropped after a call whose errno its caller reads yet.
            const int saved = errno;
            ::close(fd_);
            errno = saved;
        }
        Held(const Held&) = delete;
        Held& operator=(const Held&) = delete;
        int fd() const { return fd_; }

    private:
        int fd_;
    };
    using Kept = std::shared_ptr<const Held>;

    // A descriptor of directory, or none when it cannot be kept (the calls
    // then name whole paths).
    Kept of(const std::string& directory)
    {
        if (directory.empty() || directory[0] != '/') {
            return nullptr;
        }
        const std::lock_guard<std::mutex> locked(guard_);
        if (held_ && path_ == directory) {
            return held_;
        }
        const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) {
            return nullptr;
        }
        held_ = std::make_shared<const Held>(fd);
        path_ = directory;
        made_.clear();
        return held_;
    }
    // Stops keeping stale, when it is still the one kept.
    void forget(const Kept& stale)
    {
        const std::lock_guard<std::mutex> locked(guard_);
        if (held_ == stale) {
            dropKept();
        }
    }
    // Whether the directory kept for directory is not the one at its path
    // now; false when none is kept for it.
    bool replaced(const std::string& directory)
    {
        Kept held;
        {
            // Not held over the look, which waits for the server on a
            // share: calls side by side take the kept descriptor meanwhile.
            const std::lock_guard<std::mutex> locked(guard_);
            if (!held_ || path_ != directory) {
                return false;
            }
            held = held_;
        }
        // A directory's identity never changes: what the client knows of
        // the kept one is enough, and the path is looked up as it is now.
        struct statx kept { };
        struct statx there { };
        if (::statx(held->fd(), "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC, STATX_INO, &kept) < 0) {
            return false;
        }
        if (::statx(AT_FDCWD, directory.c_str(), AT_STATX_DONT_SYNC, STATX_INO, &there) < 0) {
            return errno == ENOENT || errno == ENOTDIR || errno == ESTALE;
        }
        return kept.stx_ino != there.stx_ino || kept.stx_dev_major != there.stx_dev_major
            || kept.stx_dev_minor != there.stx_dev_minor;
    }
    // The kept directory was replaced at its path: the next call opens the
    // one there now. The files this process made in the old one and has not
    // removed yet (its lock) are still reached there, so that it removes
    // them from where it made them.
    void leave()
    {
        const std::lock_guard<std::mutex> locked(guard_);
        left_ = {};
        if (!made_.empty()) {
            left_ = { held_, path_, std::move(made_) };
        }
        dropKept();
    }
    // The left directory when path names a file made there, else none.
    Kept leftFor(const Split& path)
    {
        const std::lock_guard<std::mutex> locked(guard_);
        return left_.held && left_.path == path.directory && left_.made.contains(path.name) ? left_.held : nullptr;
    }
    // A file created exclusively (O_EXCL) in the kept directory.
    void made(const Split& path)
    {
        const std::lock_guard<std::mutex> locked(guard_);
        if (held_ && path.directory == path_) {
            made_.insert(path.name);
        }
    }
    // A file gone by unlink or rename, or a name about to be created anew:
    // from now on that name is the one at the path.
    void gone(const Split& path)
    {
        const std::lock_guard<std::mutex> locked(guard_);
        if (path.directory == path_) {
            made_.erase(path.name);
        }
        if (left_.held && path.directory == left_.path && left_.made.erase(path.name) > 0 && left_.made.empty()) {
            left_ = {};
        }
    }

private:
    struct Left {
        Kept held;
        std::string path;
        std::set<std::string> made;
    };
    void dropKept()
    {
        held_.reset();
        path_.clear();
        made_.clear();
    }

    std::mutex guard_;
    Kept held_;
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
    if (const auto left = openDirectory.leftFor(parts)) {
        return relative(left->fd(), parts.name.c_str());
    }
    // A path ending in '/' names the directory itself.
    auto directory = parts.name.empty() ? nullptr : openDirectory.of(parts.directory);
    if (!directory) {
        return whole(path.c_str());
    }
    auto result = relative(directory->fd(), parts.name.c_str());
    if (result < 0 && errno == ESTALE) {
        openDirectory.forget(directory);
        directory = openDirectory.of(parts.directory);
        result = !directory ? whole(path.c_str()) : relative(directory->fd(), parts.name.c_str());
    }
    return result;
}

} // namespace

namespace {

// The gates this process holds, one for each open descriptor of a book file
// that changes replace, where a rename over such a file takes two steps
// (see MachineGate).
std::mutex gatesGuard;
std::map<int, MachineGate> gatesHeld;
// The descriptors opened for writing in a directory whose client keeps a
// handle after its close (ShareTraits::keepsHandlesAfterClose): each is
// closed at once.
std::set<int> closedAtOnce;

} // namespace

int FileSystem::open(const std::string& path, int flags, mode_t mode)
{
    flags |= O_CLOEXEC;
    const Split parts = split(path);
    MachineGate gate;
    if (isReplacedBookFile(parts.name) && shareTraits(parts.directory).replacesOpenFilesInTwoSteps) {
        gate = MachineGate::asOpener(machineGatePath(parts.directory, parts.name));
    }
    const bool creating = (flags & (O_CREAT | O_EXCL)) == (O_CREAT | O_EXCL);
    if (creating) {
        openDirectory.gone(parts); // a new file, made where the path leads now
    }
    const int fd = inDirectoryOf(
        path, [&](int directory, const char* name) { return ::openat(directory, name, flags, mode); },
        [&](const char* whole) { return ::open(whole, flags, mode); });
    if (fd < 0) {
        const int error = errno;
        gate = MachineGate();
        errno = error;
        return fd;
    }
    if (creating) {
        openDirectory.made(parts);
    }
    // What a change opens to read and write; a reader's handle kept reads
    // at worst a file just replaced, which readers look at again.
    const bool atOnce = (flags & O_ACCMODE) != O_RDONLY && shareTraits(parts.directory).keepsHandlesAfterClose;
    if (gate.held() || atOnce) {
        const std::lock_guard<std::mutex> locked(gatesGuard);
        if (gate.held()) {
            gatesHeld[fd] = std::move(gate);
        }
        if (atOnce) {
            closedAtOnce.insert(fd);
        }
    }
    return fd;
}

int FileSystem::close(int fd)
{
    bool atOnce = false;
    {
        const std::lock_guard<std::mutex> locked(gatesGuard);
        atOnce = closedAtOnce.erase(fd) != 0;
    }
    if (atOnce) {
        releaseNoLock(fd);
    }
    const int result = ::close(fd);
    const int error = errno;
    {
        // The gate is left once the server has the close.
        const std::lock_guard<std::mutex> locked(gatesGuard);
        gatesHeld.erase(fd);
    }
    errno = error;
    return result;
}

int FileSystem::closeAtOnce(int fd)
{
    releaseNoLock(fd);
    return close(fd);
}

void FileSystem::releaseNoLock(int fd)
{
    // Releases a lock this process does not hold: the SMB client marks the
    // file all the same (it then closes it at once) and asks the server
    // nothing. A question (F_GETLK) would take the whole file's lock on the
    // server for a round trip, and every other machine's read or write of
    // the file meanwhile would be refused (EACCES).
    struct flock whole { };
    whole.l_type = F_UNLCK;
    whole.l_whence = SEEK_SET;
    ::fcntl(fd, F_SETLK, &whole);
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

ShareTraits FileSystem::shareTraits(const std::string& directory)
{
    static std::mutex guard;
    static std::map<std::string, ShareTraits> known;
    const std::lock_guard<std::mutex> locked(guard);
    const auto found = known.find(directory);
    if (found != known.end()) {
        return found->second;
    }
    const Mount mount = mountOf(directory);
    // Only an ext3 or ext4 may keep a journal: elsewhere none is looked for.
    const bool journaled = isExtType(mount.type) && keepsAJournal(mount.device);
    return known[directory] = ShareTraits::ofMountType(mount.type, mount.superOptions, journaled);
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

int FileSystem::startWriteOut(int fd)
{
    // Waited for until the device has the data: a block made for it is
    // recorded (an unwritten extent converted) only once its write is done,
    // and the next commit must find it so.
    return ::sync_file_range(
        fd, 0, 0, SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
}

int FileSystem::fsyncTogether(std::span<const int> fds)
{
    std::vector<int> errors(fds.size(), 0);
    auto flushOne = [this, fds, &errors](std::size_t i) { errors[i] = fsync(fds[i]) == 0 ? 0 : errno; };
    std::vector<std::thread> helpers;
    helpers.reserve(fds.size());
    for (std::size_t i = 1; i < fds.size(); ++i) {
        try {
            helpers.emplace_back(flushOne, i);
        } catch (const std::system_error&) {
            flushOne(i); // no thread to spare: this one waits in turn
        }
    }
    if (!fds.empty()) {
        flushOne(0);
    }
    for (std::thread& helper : helpers) {
        helper.join();
    }
    for (int error : errors) {
        if (error != 0) {
            errno = error;
            return -1;
        }
    }
    return 0;
}

int FileSystem::fsyncOneAfterAnother(std::span<const int> fds)
{
    int failure = 0;
    for (int fd : fds) {
        if (fsync(fd) != 0 && failure == 0) {
            failure = errno;
        }
    }
    if (failure != 0) {
        errno = failure;
        return -1;
    }
    return 0;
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

int FileSystem::lookUpAfresh(const std::string& path)
{
    struct stat info { };
    return inDirectoryOf(
        path, [&](int directory, const char* name) { return freshStatus(directory, name, AT_SYMLINK_NOFOLLOW, &info); },
        [&](const char* whole) { return freshStatus(AT_FDCWD, whole, AT_SYMLINK_NOFOLLOW, &info); });
}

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

namespace {

// Reads the whole listing of directory, calling each with every entry; -1
// with errno when it cannot be opened or read.
template <typename Each> int readListing(const std::string& directory, Each each)
{
    DIR* listing = ::opendir(directory.empty() ? "." : directory.c_str());
    if (listing == nullptr) {
        return -1;
    }
    errno = 0;
    while (const dirent* entry = ::readdir(listing)) {
        each(*entry);
    }
    const int error = errno;
    ::closedir(listing);
    errno = error;
    return error == 0 ? 0 : -1;
}

} // namespace

int FileSystem::readDirectory(const std::string& directory)
{
    return readListing(directory, [](const dirent&) {});
}

int FileSystem::listDirectory(const std::string& directory, std::vector<std::string>& names)
{
    return readListing(directory, [&](const dirent& entry) {
        const std::string name = entry.d_name;
        if (name != "." && name != "..") {
            names.push_back(name);
        }
    });
}

int FileSystem::inodesOf(const std::string& directory, std::map<std::string, ino_t>& inodes)
{
    return readListing(directory, [&](const dirent& entry) { inodes[entry.d_name] = entry.d_ino; });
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
    const auto held = openDirectory.of(path);
    const int kept = held ? held->fd() : -1;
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

ssize_t FileSystem::readProcessFile(const std::string& path, void* buffer, size_t count, uid_t* owner)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        return -1;
    }
    struct stat info { };
    ssize_t result = ::fstat(fd, &info);
    if (result == 0) {
        *owner = info.st_uid;
        result = ::pread(fd, buffer, count, 0);
    }
    const int error = errno;
    ::close(fd);
    errno = error;
    return result;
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
