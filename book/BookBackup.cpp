#include "BookBackup.h"

#include "Book.h"
#include "EInOutError.h"
#include "FileSystem.h"
#include "Rewrite.h"
#include "WriterLock.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <vector>

namespace {

constexpr std::size_t CopyBlockBytes = 256 * 1024;

// Closes a descriptor on every path out of a copy.
class Descriptor {
public:
    explicit Descriptor(int fd)
        : fd_(fd)
    {
    }
    ~Descriptor()
    {
        if (fd_ >= 0) {
            fileSystem().close(fd_);
        }
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    void close()
    {
        const int fd = fd_;
        fd_ = -1;
        checkErrno(fileSystem().close(fd));
    }

private:
    int fd_;
};

std::string withSlash(std::string path)
{
    if (path.empty() || path.back() != '/') {
        path += '/';
    }
    return path;
}

// The directory that holds path (a directory, with or without its '/').
std::string parentOf(const std::string& path)
{
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/') {
        trimmed.pop_back();
    }
    const auto slash = trimmed.find_last_of('/');
    if (slash == std::string::npos) {
        return "./";
    }
    return trimmed.substr(0, slash + 1);
}

struct CopyProgress {
    const ProgressReport& report;
    std::int64_t done;
    std::int64_t total;
};

// Copies one file; false when there is none to copy.
bool copyFile(
    const std::string& from, const std::string& to, CopyProgress& progress, const std::function<void()>& keepAlive)
{
    FileSystem& fs = fileSystem();
    // Never blocking on a FIFO, following a link or taking a terminal: what
    // is not a regular file is refused, as every open of a book file does.
    Descriptor source(fs.open(from, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0));
    if (source.get() < 0) {
        if (errno == ENOENT) {
            return false;
        }
        throw errno == ELOOP ? EInOutError::notARegularFile(from) : EInOutError::fromErrno(errno);
    }
    struct stat info { };
    checkErrno(fs.fstat(source.get(), &info));
    if (!S_ISREG(info.st_mode)) {
        throw EInOutError::notARegularFile(from);
    }
    Descriptor target(fs.open(to, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, info.st_mode & 07777));
    checkErrno(target.get());
    std::vector<unsigned char> buffer(CopyBlockBytes);
    for (off_t offset = 0;;) {
        const ssize_t n = fs.pread(source.get(), buffer.data(), buffer.size(), offset);
        checkErrno(n);
        if (n == 0) {
            break;
        }
        for (ssize_t written = 0; written < n;) {
            const ssize_t w = fs.pwrite(
                target.get(), buffer.data() + written, static_cast<std::size_t>(n - written), offset + written);
            checkErrno(w);
            if (w == 0) {
                throw EInOutError::fromErrno(ENOSPC);
            }
            written += w;
        }
        offset += n;
        progress.done += n;
        reportProgress(progress.report, progress.done, progress.total);
        if (keepAlive) {
            keepAlive();
        }
    }
    checkErrno(fs.fsync(target.get()));
    target.close();
    return true;
}

} // namespace

BackupResult copyBookFiles(const std::string& directory, const std::string& destination, const ProgressReport& progress,
    const std::function<void()>& keepAlive)
{
    BackupResult result;
    result.destination = withSlash(destination);
    const char* names[] = { Book::DataFileName, Book::IndexFileName, Book::FreeFileName };
    CopyProgress copied { progress, 0, 0 };
    for (const char* name : names) {
        // The look for the size tells the type too: a book file that is not
        // a regular file stops the backup before its directory is made.
        struct stat info { };
        if (fileSystem().lstat(directory + name, &info) == 0) {
            if (!S_ISREG(info.st_mode)) {
                throw EInOutError::notARegularFile(directory + name);
            }
            copied.total += info.st_size;
        } else if (errno != ENOENT) {
            throw EInOutError::fromErrno(errno);
        }
    }
    if (::mkdir(result.destination.c_str(), 0777) < 0) {
        throw EInOutError::fromErrno(errno);
    }
    // The new directory's own entry must be on the disk as well as its files.
    checkErrno(fileSystem().fsyncDirectory(parentOf(result.destination)));
    for (const char* name : names) {
        if (copyFile(directory + name, result.destination + name, copied, keepAlive)) {
            result.copied.push_back(name);
        } else {
            result.missing.push_back(name);
        }
    }
    checkErrno(fileSystem().fsyncDirectory(result.destination));
    result.bytes = copied.done;
    return result;
}

BackupResult backupBook(
    const std::string& directory, WriterLock& lock, const std::string& destination, const ProgressReport& progress)
{
    return copyBookFiles(directory, destination, progress, [&lock] { lock.refresh(); });
}

std::string newBackupDirectory(const std::string& directory, std::time_t when)
{
    std::tm local {};
    char stamp[32] = "00000000-000000";
    if (localtime_r(&when, &local) != nullptr) {
        std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    }
    const std::string base = directory + "ZORVA-backup-" + stamp;
    std::string candidate = base;
    for (int n = 2; TypedFile::byteSize(candidate) >= 0; ++n) {
        candidate = base + "-" + std::to_string(n);
    }
    return candidate + "/";
}
