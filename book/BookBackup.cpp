#include "BookBackup.h"

#include "Book.h"
#include "BookCopies.h"
#include "EInOutError.h"
#include "FileSystem.h"
#include "Rewrite.h"
#include "ShareTraits.h"
#include "WriterLock.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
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

// The byte ranges of an open file that hold data, in order. A sparse file's
// holes are left out: they read as zeros, and the copy gets them back from
// its size. Where the file system cannot tell, the whole file is data.
std::vector<std::pair<off_t, off_t>> dataRanges(int fd, off_t size)
{
    std::vector<std::pair<off_t, off_t>> ranges;
    for (off_t at = 0; at < size;) {
        const off_t data = ::lseek(fd, at, SEEK_DATA);
        if (data < 0) {
            if (errno == ENXIO) {
                break; // a hole to the end
            }
            return { { at, size } };
        }
        off_t hole = ::lseek(fd, data, SEEK_HOLE);
        if (hole < 0 || hole > size) {
            hole = size;
        }
        if (data >= size) {
            break;
        }
        ranges.emplace_back(data, hole);
        at = hole;
    }
    return ranges;
}

// Copies the bytes [start, end) of one descriptor to the same place in
// another.
void copyRange(int from, int to, off_t start, off_t end, std::vector<unsigned char>& buffer, CopyProgress& progress,
    const std::function<void()>& keepAlive)
{
    FileSystem& fs = fileSystem();
    for (off_t offset = start; offset < end;) {
        const auto wanted = static_cast<std::size_t>(std::min<off_t>(static_cast<off_t>(buffer.size()), end - offset));
        const ssize_t n = fs.pread(from, buffer.data(), wanted, offset);
        checkErrno(n);
        if (n == 0) {
            break;
        }
        for (ssize_t written = 0; written < n;) {
            const ssize_t w
                = fs.pwrite(to, buffer.data() + written, static_cast<std::size_t>(n - written), offset + written);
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
}

// Copies one file; false when there is none to copy.
bool copyFile(
    const std::string& from, const std::string& to, CopyProgress& progress, const std::function<void()>& keepAlive)
{
    FileSystem& fs = fileSystem();
    // Never blocking on a FIFO, following a link or taking a terminal: what
    // is not a regular file is refused, as every open of a book file does.
    Descriptor source(fs.open(from, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0));
    if (source.get() < 0) {
        const ErrorMeaning meaning = meaningOf(errno, FileCall::Open);
        if (meaning == ErrorMeaning::Missing) {
            return false;
        }
        throw meaning == ErrorMeaning::NotARegularFile ? EInOutError::notARegularFile(from)
                                                       : EInOutError::fromErrno(errno);
    }
    struct stat info { };
    checkErrno(fs.fstat(source.get(), &info));
    if (!S_ISREG(info.st_mode)) {
        throw EInOutError::notARegularFile(from);
    }
    Descriptor target(fs.open(to, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, info.st_mode & 07777));
    checkErrno(target.get());
    std::vector<unsigned char> buffer(CopyBlockBytes);
    for (const auto& [start, end] : dataRanges(source.get(), info.st_size)) {
        copyRange(source.get(), target.get(), start, end, buffer, progress, keepAlive);
    }
    // A hole at the end: the size makes it.
    if (::ftruncate(target.get(), info.st_size) < 0) {
        throw EInOutError::fromErrno(errno);
    }
    checkErrno(fs.fsync(target.get()));
    target.close();
    return true;
}

// The copy's directory while it is made: a hidden name beside the
// destination that no one takes for a backup, renamed to the destination
// once every file is on the disk. A copy that fails on the way (a full disk)
// is removed; one cut short (the tool killed) leaves only this name.
class CopyUnderWay {
public:
    explicit CopyUnderWay(const std::string& destination)
        : parent_(parentOf(destination))
        , final_(withoutSlash(destination))
    {
        path_ = parent_ + "." + final_.substr(final_.find_last_of('/') + 1) + ".incompleta-XXXXXX";
        if (::mkdtemp(path_.data()) == nullptr) {
            throw EInOutError::fromErrno(errno);
        }
        const mode_t mask = ::umask(0);
        ::umask(mask);
        checkErrno(::chmod(path_.c_str(), 0777 & ~mask)); // as mkdir would make it
        path_ += '/';
    }
    ~CopyUnderWay()
    {
        if (!done_) {
            remove(path_);
        }
    }
    CopyUnderWay(const CopyUnderWay&) = delete;
    CopyUnderWay& operator=(const CopyUnderWay&) = delete;

    const std::string& path() const { return path_; }

    // Puts the copy in place; a destination that came meanwhile is refused.
    void complete()
    {
        FileSystem& fs = fileSystem();
        checkErrno(fs.fsyncDirectory(path_));
        struct stat there { };
        if (fs.lstat(final_, &there) == 0) {
            throw EInOutError::fromErrno(EEXIST);
        }
        checkErrno(fs.rename(withoutSlash(path_), final_));
        if (fs.fsyncDirectory(parent_) < 0) {
            const int error = errno;
            remove(final_ + "/"); // a copy whose name may not survive a power cut is no backup
            done_ = true;
            throw EInOutError::fromErrno(error);
        }
        done_ = true;
    }

private:
    static std::string withoutSlash(std::string path)
    {
        while (path.size() > 1 && path.back() == '/') {
            path.pop_back();
        }
        return path;
    }
    static void remove(const std::string& directory) noexcept
    {
        for (const char* name : { Book::DataFileName, Book::IndexFileName, Book::FreeFileName }) {
            fileSystem().unlink(directory + name);
        }
        fileSystem().rmdir(withoutSlash(directory));
    }

    std::string parent_;
    std::string final_;
    std::string path_;
    bool done_ = false;
};

} // namespace

BackupResult copyBookFiles(const std::string& directory, const std::string& destination, const ProgressReport& progress,
    const std::function<void()>& keepAlive)
{
    BackupResult result;
    result.destination = withSlash(destination);
    const char* names[] = { Book::DataFileName, Book::IndexFileName, Book::FreeFileName };
    CopyProgress copied { progress, 0, 0 };
    std::int64_t allocated = 0;
    for (const char* name : names) {
        // The look for the size tells the type too: a book file that is not
        // a regular file stops the backup before its directory is made.
        struct stat info { };
        if (fileSystem().lstat(directory + name, &info) == 0) {
            if (!S_ISREG(info.st_mode)) {
                throw EInOutError::notARegularFile(directory + name);
            }
            copied.total += info.st_size;
            allocated += static_cast<std::int64_t>(info.st_blocks) * 512;
        } else if (meaningOf(errno, FileCall::LookUp) != ErrorMeaning::Missing) {
            throw EInOutError::fromErrno(errno);
        }
    }
    // A copy that cannot fit is not begun: the disk is not filled, and the
    // book is left as it is.
    struct statvfs space { };
    const std::string parent = parentOf(result.destination);
    if (::statvfs(parent.c_str(), &space) == 0
        && static_cast<std::int64_t>(space.f_bavail) * static_cast<std::int64_t>(space.f_frsize) < allocated) {
        throw EInOutError::fromErrno(ENOSPC);
    }
    struct stat there { };
    if (fileSystem().lstat(result.destination, &there) == 0) {
        throw EInOutError::fromErrno(EEXIST);
    }
    CopyUnderWay copy(result.destination);
    for (const char* name : names) {
        if (copyFile(directory + name, copy.path() + name, copied, keepAlive)) {
            result.copied.push_back(name);
        } else {
            result.missing.push_back(name);
        }
    }
    copy.complete();
    result.bytes = copied.done;
    return result;
}

BackupResult backupBook(
    const std::string& directory, WriterLock& lock, const std::string& destination, const ProgressReport& progress)
{
    return copyBookFiles(directory, destination, progress, [&lock] { lock.refresh(); });
}

namespace {

// Whether two files hold the same bytes; both missing counts as the same.
bool sameContent(const std::string& a, const std::string& b, const std::function<void()>& keepAlive)
{
    FileSystem& fs = fileSystem();
    Descriptor first(fs.open(a, O_RDONLY | O_NOFOLLOW | O_NONBLOCK, 0));
    Descriptor second(fs.open(b, O_RDONLY | O_NOFOLLOW | O_NONBLOCK, 0));
    if (first.get() < 0 || second.get() < 0) {
        return first.get() < 0 && second.get() < 0;
    }
    struct stat one { };
    struct stat two { };
    if (fs.fstat(first.get(), &one) < 0 || fs.fstat(second.get(), &two) < 0 || one.st_size != two.st_size) {
        return false;
    }
    // The data the first file holds, the rest being holes: the second must
    // hold the same there, and zeros elsewhere reads the same from holes.
    std::vector<unsigned char> x(CopyBlockBytes);
    std::vector<unsigned char> y(CopyBlockBytes);
    const auto compare = [&](off_t start, off_t end) {
        for (off_t offset = start; offset < end;) {
            const auto wanted = static_cast<std::size_t>(std::min<off_t>(static_cast<off_t>(x.size()), end - offset));
            const ssize_t n = fs.pread(first.get(), x.data(), wanted, offset);
            if (n <= 0 || fs.pread(second.get(), y.data(), static_cast<std::size_t>(n), offset) != n
                || std::memcmp(x.data(), y.data(), static_cast<std::size_t>(n)) != 0) {
                return false;
            }
            offset += n;
            if (keepAlive) {
                keepAlive();
            }
        }
        return true;
    };
    for (const auto& ranges : { dataRanges(first.get(), one.st_size), dataRanges(second.get(), two.st_size) }) {
        for (const auto& [start, end] : ranges) {
            if (!compare(start, end)) {
                return false;
            }
        }
    }
    return true;
}

} // namespace

std::string sameBackupDirectory(const std::string& directory, const std::function<void()>& keepAlive)
{
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(directory, error)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("ZORVA-backup-", 0) != 0 || !entry.is_directory(error)) {
            continue;
        }
        const std::string backup = withSlash(entry.path().string());
        bool same = true;
        for (const char* file : { Book::DataFileName, Book::IndexFileName, Book::FreeFileName }) {
            same = same && sameContent(directory + file, backup + file, keepAlive);
        }
        if (same) {
            return backup;
        }
    }
    return {};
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
