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
// So that a change's effect can be followed from one machine to the next,
// what a change does is told too, stamped with the guest's clock: the lock
// made, broken and released (with the lock file's inode), each book file
// opened for a change (inode and size as the client then has them), the
// slots and entries written, and each rename with the bytes written into
// the scratch file renamed. And, with the time and the process as a prefix
// ("trace SECONDS pid N"), so that the two machines' changes can be set in
// one order: the size and file number each status of a book file gave, the
// server's listing of them, each write of the slot files and of TEMP.TMP and
// each whole read of the slot files (with a hash of the bytes, to match a
// read with the write it came from), and each look at the lock by its name
// that gave otherwise than the one before.

#include "FileSystem.h"
#include "WriterLock.h"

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

bool isBookFile(const std::string& name)
{
    return name == "ZORVA.MDF" || name == "ZORVA.MDI" || name == "ZORVA.MEI";
}

// The size of a record or entry of a file written by a change; 0 for the
// files whose writes are not told one by one.
long long unitOf(const std::string& name)
{
    return name == "ZORVA.MDF" ? 512 : name == "ZORVA.MDI" || name == "ZORVA.MEI" ? 4 : 0;
}

// The 32-bit slot numbers of a slot file's bytes, as "3,0,7".
std::string slotsOf(const unsigned char* bytes, size_t size)
{
    std::string text;
    for (size_t i = 0; i + 4 <= size; i += 4) {
        const auto slot = static_cast<std::int32_t>(static_cast<std::uint32_t>(bytes[i])
            | static_cast<std::uint32_t>(bytes[i + 1]) << 8 | static_cast<std::uint32_t>(bytes[i + 2]) << 16
            | static_cast<std::uint32_t>(bytes[i + 3]) << 24);
        text += (text.empty() ? "" : ",") + std::to_string(slot);
    }
    return text.empty() ? "-" : text;
}

// The name in a record of the data file (its length byte first).
std::string nameIn(const unsigned char* record, size_t size)
{
    if (size < 1 || record[0] == 0) {
        return "-";
    }
    std::string name;
    for (size_t i = 1; i <= record[0] && i < size; ++i) {
        const char c = static_cast<char>(record[i]);
        name += c > ' ' && c < 0x7f ? c : '?';
    }
    return name;
}

// The guest's wall clock, in milliseconds: the machines' clocks are set
// alike at their start, near enough to order changes seconds apart.
std::string atTime()
{
    struct timespec now { };
    clock_gettime(CLOCK_REALTIME, &now);
    return " @" + std::to_string(static_cast<long long>(now.tv_sec) % 100000) + "."
        + std::to_string(1000 + now.tv_nsec / 1000000).substr(1);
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
            {
                std::lock_guard<std::mutex> guard(mutex_);
                names_[fd] = name;
            }
            const bool lockMade = (flags & O_EXCL) != 0 && name == WriterLock::FileName;
            const bool forChange = (flags & O_ACCMODE) == O_RDWR && isBookFile(name);
            if (lockMade || forChange) {
                struct stat info { };
                ::fstat(fd, &info);
                // The pid and the uptime: what an NFS client's exclusive create
                // sends as its verifier (jiffies and pid).
                struct timespec up { };
                clock_gettime(CLOCK_BOOTTIME, &up);
                const std::string who = lockMade ? " pid " + std::to_string(getpid()) + " uptime "
                        + std::to_string(up.tv_sec) + "." + std::to_string(1000 + up.tv_nsec / 1000000).substr(1)
                                                 : std::string();
                say("trace " + std::string(lockMade ? "lock made " : "opened ") + name + " ino "
                    + std::to_string(info.st_ino) + " size " + std::to_string(info.st_size) + who + atTime());
            }
        }
        return fd;
    }
    int close(int fd) override
    {
        const std::string name = nameOf(fd);
        {
            std::lock_guard<std::mutex> guard(mutex_);
            names_.erase(fd);
            if (name == "TEMP.TMP") {
                scratch_ = written_[fd];
                struct stat info { };
                scratchInode_ = ::fstat(fd, &info) == 0 ? static_cast<long long>(info.st_ino) : -1;
            }
            written_.erase(fd);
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
        if (isSlotFile(name) || name == "TEMP.TMP") {
            say(stamp() + "pwrite " + name + " at " + std::to_string(offset) + " count " + std::to_string(count)
                + " hash " + hashOf(buffer, count));
        }
        const ssize_t n = told(FileSystem::pwrite(fd, buffer, count, offset), "pwrite", name);
        const auto* bytes = static_cast<const unsigned char*>(buffer);
        if (n > 0 && unitOf(name) > 0) {
            const long long unit = unitOf(name);
            const std::string what = unit == 4 ? " slots " + slotsOf(bytes, static_cast<size_t>(n))
                                               : " name " + nameIn(bytes, static_cast<size_t>(n));
            say("trace wrote " + name + " at " + std::to_string(offset / unit) + " count " + std::to_string(n / unit)
                + what + atTime());
        } else if (n > 0 && name == "TEMP.TMP") {
            std::lock_guard<std::mutex> guard(mutex_);
            std::string& content = written_[fd];
            if (content.size() < static_cast<size_t>(offset + n)) {
                content.resize(static_cast<size_t>(offset + n));
            }
            content.replace(static_cast<size_t>(offset), static_cast<size_t>(n), reinterpret_cast<const char*>(bytes),
                static_cast<size_t>(n));
        }
        return n;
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
        if (result == 0) {
            std::lock_guard<std::mutex> guard(mutex_);
            const std::string bytes = baseName(from) == "TEMP.TMP"
                ? " bytes " + std::to_string(scratch_.size()) + " ino " + std::to_string(scratchInode_) + " slots "
                    + slotsOf(reinterpret_cast<const unsigned char*>(scratch_.data()), scratch_.size())
                : std::string();
            say("trace renamed " + baseName(from) + " " + baseName(to) + bytes + atTime());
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
    int unlink(const std::string& path) override
    {
        const int result = told(FileSystem::unlink(path), "unlink", baseName(path));
        if (result == 0) {
            say("trace unlinked " + baseName(path) + atTime());
        }
        return result;
    }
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
    std::map<int, std::string> written_; // what was written into TEMP.TMP, by descriptor
    std::string scratch_; // written into TEMP.TMP before its last close
    long long scratchInode_ = -1; // and the inode it then had
    std::map<std::string, std::string> lockLooks_;
};

TracingFileSystem tracing;
ScopedFileSystem installed(tracing);

} // namespace
