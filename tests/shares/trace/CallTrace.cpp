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

#include "FileSystem.h"
#include "WriterLock.h"

#include <cerrno>
#include <cstring>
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
        return told(FileSystem::pwrite(fd, buffer, count, offset), "pwrite", nameOf(fd));
    }
    int fsync(int fd) override { return told(FileSystem::fsync(fd), "fsync", nameOf(fd)); }
    int fstat(int fd, struct stat* info) override { return told(FileSystem::fstat(fd, info), "fstat", nameOf(fd)); }
    int fchmod(int fd, mode_t mode) override { return told(FileSystem::fchmod(fd, mode), "fchmod", nameOf(fd)); }
    int fchown(int fd, uid_t owner, gid_t group) override
    {
        return told(FileSystem::fchown(fd, owner, group), "fchown", nameOf(fd));
    }
    int utimens(const std::string& path) override { return told(FileSystem::utimens(path), "utimens", baseName(path)); }
    int lstat(const std::string& path, struct stat* info) override
    {
        const int result = FileSystem::lstat(path, info);
        if (result < 0 && errno != ENOENT) {
            tell("lstat", baseName(path));
        }
        return result;
    }
    int rename(const std::string& from, const std::string& to) override
    {
        const int result = told(FileSystem::rename(from, to), "rename", baseName(from) + " " + baseName(to));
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

private:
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
};

TracingFileSystem tracing;
ScopedFileSystem installed(tracing);

} // namespace
