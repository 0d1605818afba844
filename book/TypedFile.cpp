#include "TypedFile.h"

#include "EInOutError.h"
#include "FileSystem.h"

#include <cerrno>
#include <fcntl.h>
#include <limits>

void storeInt32LE(std::int32_t value, unsigned char* bytes)
{
    auto bits = static_cast<std::uint32_t>(value);
    for (int i = 0; i < 4; ++i) {
        bytes[i] = static_cast<unsigned char>(bits >> (8 * i));
    }
}

std::int32_t loadInt32LE(const unsigned char* bytes)
{
    std::uint32_t bits = 0;
    for (int i = 0; i < 4; ++i) {
        bits |= static_cast<std::uint32_t>(bytes[i]) << (8 * i);
    }
    return static_cast<std::int32_t>(bits);
}

void TypedFile::openWith(int flags, mode_t mode)
{
    closeQuietly();
    int fd = fileSystem().open(path_, flags, mode);
    checkErrno(fd);
    fd_ = fd;
    position_ = 0;
}

void TypedFile::open() { openWith(O_RDWR, 0); }
void TypedFile::openReadOnly() { openWith(O_RDONLY, 0); }
void TypedFile::openCreating() { openWith(O_RDWR | O_CREAT, 0666); }
void TypedFile::createExclusive(mode_t mode) { openWith(O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, mode); }

void TypedFile::close()
{
    if (fd_ < 0) {
        return;
    }
    int fd = fd_;
    fd_ = -1;
    checkErrno(fileSystem().close(fd));
}

void TypedFile::closeQuietly() noexcept
{
    if (fd_ >= 0) {
        fileSystem().close(fd_);
        fd_ = -1;
    }
}

off_t TypedFile::byteOffset(std::int64_t record) const
{
    // Record numbers come from 32-bit entries, so this cannot overflow 64 bits;
    // the check keeps a corrupt position from wrapping all the same.
    if (record < 0 || record > std::numeric_limits<off_t>::max() / static_cast<std::int64_t>(recordSize_)) {
        return -1;
    }
    return static_cast<off_t>(record * static_cast<std::int64_t>(recordSize_));
}

std::int64_t TypedFile::size() const
{
    struct stat info {};
    checkErrno(fileSystem().fstat(fd_, &info));
    return info.st_size / static_cast<std::int64_t>(recordSize_);
}

void TypedFile::read(void* records, std::int64_t count)
{
    off_t offset = byteOffset(position_);
    if (offset < 0) {
        throw EInOutError::readBeyondEnd();
    }
    auto* bytes = static_cast<unsigned char*>(records);
    std::size_t wanted = static_cast<std::size_t>(count) * recordSize_;
    std::size_t done = 0;
    while (done < wanted) {
        ssize_t got = fileSystem().pread(fd_, bytes + done, wanted - done, offset + static_cast<off_t>(done));
        checkErrno(got);
        if (got == 0) {
            throw EInOutError::readBeyondEnd();
        }
        done += static_cast<std::size_t>(got);
    }
    position_ += count;
}

void TypedFile::write(const void* records, std::int64_t count)
{
    off_t offset = byteOffset(position_);
    if (offset < 0) {
        throw EInOutError::fromErrno(EINVAL);
    }
    const auto* bytes = static_cast<const unsigned char*>(records);
    std::size_t wanted = static_cast<std::size_t>(count) * recordSize_;
    std::size_t done = 0;
    while (done < wanted) {
        ssize_t put = fileSystem().pwrite(fd_, bytes + done, wanted - done, offset + static_cast<off_t>(done));
        checkErrno(put);
        if (put == 0) {
            throw EInOutError::fromErrno(ENOSPC);
        }
        done += static_cast<std::size_t>(put);
    }
    position_ += count;
}

void TypedFile::sync() { checkErrno(fileSystem().fsync(fd_)); }

std::int32_t TypedFile::readInt32()
{
    unsigned char bytes[4];
    read(bytes);
    return loadInt32LE(bytes);
}

void TypedFile::writeInt32(std::int32_t value)
{
    unsigned char bytes[4];
    storeInt32LE(value, bytes);
    write(bytes);
}

std::int64_t TypedFile::byteSize(const std::string& path)
{
    struct stat info {};
    if (fileSystem().lstat(path, &info) == 0) {
        return info.st_size;
    }
    if (errno == ENOENT) {
        return -1;
    }
    throw EInOutError::fromErrno(errno);
}

void TypedFile::remove(const std::string& path) { checkErrno(fileSystem().unlink(path)); }

void TypedFile::rename(const std::string& from, const std::string& to)
{
    checkErrno(fileSystem().rename(from, to));
}
