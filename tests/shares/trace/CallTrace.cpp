// Linked into the programs the share tests run in their guests (the driver
// and zorva-book, static): every system call of the book that fails in a
// way a change does not expect is told on stderr at once, as
//   trace OP FILE errno NAME
// with the file's name (without its directory), so that an error a copy
// shows on a share ("File access denied") can be traced to the call and the
// file that gave it. A read of a record or an index entry that comes back
// short is told too, with the file's size as the client then sees it (a
// whole small file is read with a larger buffer, and comes short by design). Routine failures are not told: a
// look at a name that is not there (ENOENT from lstat), and the exclusive
// create of a lock another copy holds (EEXIST). A book file moved aside
// (ZORVA.MDI.OLD) is told as well: its name is missing until TEMP.TMP
// takes it.
//
// What a change saw and wrote is told too, stamped with the time and the
// process (the guests' clocks agree closely), so that the two machines'
// changes can be set in one order: the size and file number each status of
// a book file gave, the server's listing of them, the slots written or
// cleared in the data file, each write of the slot files and of TEMP.TMP and
// each whole read of the slot files (with a hash of the bytes, to match a
// read with the write it came from), each rename of TEMP.TMP, and each look
// at the lock by its name that gave otherwise than the one before.

#include "FileSystem.h"
#include "WriterLock.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <string>
#include <unistd.h>

namespace {

// The largest read of one record (a data file's record: 512 bytes).
constexpr size_t RecordReadBytes = 512;

std::string baseName(const std::string& path)
{
    return path.substr(path.find_last_of('/') + 1);
}

class TracingFileSystem : public FileSystem {
public:
    int open(const std::string& path, int flags, mode_t mode) override
    {
        const int fd = FileSystem::open(path, flags, mode);
        const std::string name = baseName(path);
        if (name == WriterLock::FileName) {
            tellLockLook((flags & O_CREAT) != 0 ? "create" : "open", fd < 0 ? errno : 0, nullptr);
        }
        if (fd < 0) {
            const bool lockTaken = errno == EEXIST && name == WriterLock::FileName;
            if (!lockTaken) {
                tell("open" + std::string((flags & O_CREAT) != 0 ? "-create" : ""), name);
            }
        } else {
            std::lock_guard<std::mutex> guard(mutex_);
            names_[fd] = name;
        }
        return fd;
    }
    int close(int fd) override
    {
        const std::string name = nameOf(fd);
        {
            std::lock_guard<std::mutex> guard(mutex_);
            names_.erase(fd);
        }
        return told(FileSystem::close(fd), "close", name);
    }
    ssize_t pread(int fd, void* buffer, size_t count, off_t offset) override
    {
        const ssize_t n = FileSystem::pread(fd, buffer, count, offset);
        if (n < 0) {
            tell("pread", nameOf(fd));
        } else if (isSlotFile(nameOf(fd)) && count > RecordReadBytes) {
            say(stamp() + "read " + nameOf(fd) + " at " + std::to_string(offset) + " got " + std::to_string(n)
                + " hash " + hashOf(buffer, static_cast<size_t>(n)));
        } else if (static_cast<size_t>(n) < count && count <= RecordReadBytes) {
            struct stat info { };
            const long long size = ::fstat(fd, &info) == 0 ? static_cast<long long>(info.st_size) : -1;
            say("trace pread " + nameOf(fd) + " short " + std::to_string(n) + " of " + std::to_string(count) + " at "
                + std::to_string(offset) + " size " + std::to_string(size));
        }
        return n;
    }
    ssize_t pwrite(int fd, const void* buffer, size_t count, off_t offset) override
    {
        const std::string name = nameOf(fd);
        if (name == "ZORVA.MDF" && count % RecordReadBytes == 0 && offset % RecordReadBytes == 0) {
            // The slots a change writes, and whether it clears them.
            const auto* bytes = static_cast<const unsigned char*>(buffer);
            const bool cleared = std::all_of(bytes, bytes + count, [](unsigned char b) { return b == 0; });
            say(stamp() + std::string(cleared ? "clear" : "write") + " ZORVA.MDF slot "
                + std::to_string(offset / RecordReadBytes) + " count " + std::to_string(count / RecordReadBytes));
        }
        if (isSlotFile(name) || name == "TEMP.TMP") {
            say(stamp() + "pwrite " + name + " at " + std::to_string(offset) + " count " + std::to_string(count)
                + " hash " + hashOf(buffer, count));
        }
        return told(FileSystem::pwrite(fd, buffer, count, offset), "pwrite", name);
    }
    int fsync(int fd) override { return told(FileSystem::fsync(fd), "fsync", nameOf(fd)); }
    int fstat(int fd, struct stat* info) override
    {
        const std::string name = nameOf(fd);
        const int result = told(FileSystem::fstat(fd, info), "fstat", name);
        if (result == 0 && name.starts_with("ZORVA.")) {
            tellSizes(name, *info);
        }
        return result;
    }
    int fchmod(int fd, mode_t mode) override { return told(FileSystem::fchmod(fd, mode), "fchmod", nameOf(fd)); }
    int fchown(int fd, uid_t owner, gid_t group) override
    {
        return told(FileSystem::fchown(fd, owner, group), "fchown", nameOf(fd));
    }
    int utimens(const std::string& path) override { return told(FileSystem::utimens(path), "utimens", baseName(path)); }
    int lstat(const std::string& path, struct stat* info) override
    {
        const int result = FileSystem::lstat(path, info);
        if (baseName(path) == WriterLock::FileName) {
            tellLockLook("lstat", result < 0 ? errno : 0, result == 0 ? info : nullptr);
        }
        if (result < 0 && errno != ENOENT) {
            tell("lstat", baseName(path));
        }
        return result;
    }
    int rename(const std::string& from, const std::string& to) override
    {
        const int result = told(FileSystem::rename(from, to), "rename", baseName(from) + " " + baseName(to));
        if (result == 0 && baseName(from) == "TEMP.TMP") {
            say(stamp() + "renamed TEMP.TMP " + baseName(to));
        }
        if (result == 0 && to.ends_with(".OLD")) {
            // A replacement that could not keep this machine's other copies
            // out: the name stays missing until TEMP.TMP takes it.
            say("trace rename " + baseName(from) + " " + baseName(to) + " aside");
        }
        return result;
    }
    int link(const std::string& from, const std::string& to) override
    {
        return told(FileSystem::link(from, to), "link", baseName(from) + " " + baseName(to));
    }
    int unlink(const std::string& path) override { return told(FileSystem::unlink(path), "unlink", baseName(path)); }
    int rmdir(const std::string& path) override { return told(FileSystem::rmdir(path), "rmdir", baseName(path)); }
    int fsyncDirectory(const std::string& directory) override
    {
        return told(FileSystem::fsyncDirectory(directory), "fsyncDirectory", "");
    }
    int listDirectory(const std::string& directory, std::vector<std::string>& names) override
    {
        return told(FileSystem::listDirectory(directory, names), "listDirectory", "");
    }
    int inodesOf(const std::string& directory, std::map<std::string, ino_t>& inodes) override
    {
        const int result = told(FileSystem::inodesOf(directory, inodes), "inodesOf", "");
        if (result == 0) {
            // What the server lists, to set beside the files a change opened.
            std::string line = stamp() + "listed";
            for (const char* name : { "ZORVA.MDF", "ZORVA.MDI", "ZORVA.MEI" }) {
                const auto found = inodes.find(name);
                line += std::string(" ") + name + " " + (found == inodes.end() ? "-" : std::to_string(found->second));
            }
            say(line);
        }
        return result;
    }

private:
    // The size and identity of a book file as a change's status gave them.
    void tellSizes(const std::string& name, const struct stat& info)
    {
        const int error = errno;
        say(stamp() + "status " + name + " size " + std::to_string(info.st_size) + " inode "
            + std::to_string(info.st_ino));
        errno = error;
    }
    // What each kind of look at the lock by its name gave, told when it
    // differs from what the same kind gave last in this process (a copy
    // that waits looks every few milliseconds).
    void tellLockLook(const char* kind, int error, const struct stat* info)
    {
        const int saved = errno;
        std::string what = error != 0 ? std::string("errno ") + (strerrorname_np(error) ? strerrorname_np(error) : "?")
                                      : std::string("ok");
        if (info != nullptr) {
            what += " inode " + std::to_string(info->st_ino) + " mtime " + std::to_string(info->st_mtim.tv_sec) + "."
                + std::to_string(info->st_mtim.tv_nsec / 1000000);
        }
        {
            std::lock_guard<std::mutex> guard(mutex_);
            std::string& last = lockLooks_[kind];
            if (last == what) {
                errno = saved;
                return;
            }
            last = what;
        }
        say(stamp() + "lock " + kind + " " + what);
        errno = saved;
    }
    static bool isSlotFile(const std::string& name) { return name == "ZORVA.MDI" || name == "ZORVA.MEI"; }
    // "trace " with the time and the process, for the lines that tell what
    // a change saw and wrote, in the order the machines did it.
    static std::string stamp()
    {
        timespec now {};
        ::clock_gettime(CLOCK_REALTIME, &now);
        char text[64];
        std::snprintf(text, sizeof text, "trace %lld.%03ld pid %d ", static_cast<long long>(now.tv_sec),
            now.tv_nsec / 1000000, static_cast<int>(::getpid()));
        return text;
    }
    // FNV-1a of a block, to match what was read with what was written.
    static std::string hashOf(const void* buffer, size_t count)
    {
        std::uint32_t hash = 2166136261u;
        for (size_t i = 0; i < count; ++i) {
            hash = (hash ^ static_cast<const unsigned char*>(buffer)[i]) * 16777619u;
        }
        char text[16];
        std::snprintf(text, sizeof text, "%08x", hash);
        return text;
    }
    template <typename Result> Result told(Result result, const char* op, const std::string& name)
    {
        if (result < 0) {
            tell(op, name);
        }
        return result;
    }
    void tell(const std::string& op, const std::string& name)
    {
        const int error = errno;
        const char* errorName = strerrorname_np(error);
        say("trace " + op + " " + name + " errno " + (errorName ? errorName : std::to_string(error)));
        errno = error;
    }
    static void say(const std::string& line)
    {
        const std::string text = line + "\n";
        [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
    }
    std::string nameOf(int fd)
    {
        std::lock_guard<std::mutex> guard(mutex_);
        const auto found = names_.find(fd);
        return found == names_.end() ? "fd" + std::to_string(fd) : found->second;
    }

    std::mutex mutex_;
    std::map<int, std::string> names_;
    std::map<std::string, std::string> lockLooks_;
};

TracingFileSystem tracing;
ScopedFileSystem installed(tracing);

} // namespace
