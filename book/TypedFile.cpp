/*
 * Moves fixed-size records between memory and a descriptor, turning failures into EInOutError.
 * Opens go through openWith, which drops the cached state, returns to record 0 and refuses
 * anything but a regular file. Reads and writes compute their offset from position_, so the
 * descriptor's own offset plays no part. A reopen can be put off: reopenWhenUsed only notes it,
 * and ensureOpen carries it out before the descriptor is needed. bytes_ caches the size, and write
 * keeps it current once it is known.
 */
#include "TypedFile.h"

#include "EInOutError.h"
#include "FileSystem.h"
#include "ShareTraits.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <limits>

void storeInt32LE(std::int32_t value, unsigned char* bytes)
{
    auto bits = static_cast<std::uint32_t>(value);
    for (int i = 0; i < 4; ++i) {
        // Lowest byte first: 0x01020304 is stored as 04 03 02 01. Shifting the unsigned copy keeps
        // the sign bit out of it.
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

void TypedFile::openWith(int flags, mode_t mode, bool checked)
{
    closeQuietly();
    // O_NONBLOCK: a FIFO planted at the name must not hang the open; it is
    // refused like any file that is not a regular one. O_NOCTTY: nor may a
    // terminal device become this process's.
    flags |= O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
    // What an errno means depends on the call that failed, so an exclusive create is told apart
    // from a plain open.
    const FileCall call = (flags & O_EXCL) != 0 ? FileCall::CreateExclusive : FileCall::Open;
    int fd = fileSystem().open(path_, flags, mode);
    if (fd < 0 && meaningOf(errno, call) == ErrorMeaning::RefusedForAMoment) {
        // A client that still holds the file this name led to before
        // another machine replaced it may be refused the new one until it
        // looks the name up again, which listing the directory makes it do
        // (docs/shares.md).
        fileSystem().readDirectory(path_.substr(0, path_.find_last_of('/') + 1));
        fd = fileSystem().open(path_, flags, mode);
    }
    if (fd < 0) {
        // A link (not followed), or a directory opened for writing.
        throw meaningOf(errno, call) == ErrorMeaning::NotARegularFile ? EInOutError::notARegularFile(path_)
                                                                      : EInOutError::fromErrno(errno);
    }
    fd_ = fd;
    position_ = 0;
    // reopen passes these flags back to openWith. With O_CREAT and O_EXCL kept, reopening a file
    // made by createExclusive would fail because it exists; the other three are added again at
    // each open.
    flags_ = flags & ~(O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    checked_ = checked;
    try {
        if (checked) {
            askStatus();
        } else {
            refuseIfNotRegular();
        }
    } catch (...) {
        // fd_ is already set here, so a refused file has to be closed before the error goes on.
        closeQuietly();
        throw;
    }
}

void TypedFile::refuseIfNotRegular()
{
    mode_t type = 0;
    checkErrno(fileSystem().typeOf(fd_, &type));
    if (!S_ISREG(type)) {
        throw EInOutError::notARegularFile(path_);
    }
}

void TypedFile::askStatus()
{
    struct stat info { };
    checkErrno(fileSystem().fstat(fd_, &info));
    if (!S_ISREG(info.st_mode)) {
        throw EInOutError::notARegularFile(path_);
    }
    status_ = info;
    statusKnown_ = true;
    // A size already known is kept, since it may come from reopenWhenUsed or include this object's
    // own writes.
    if (bytes_ < 0) {
        bytes_ = info.st_size;
    }
}

void TypedFile::open()
{
    openWith(O_RDWR, 0);
}
void TypedFile::openReadOnly()
{
    openWith(O_RDONLY, 0, false);
}
void TypedFile::openCreating()
{
    openWith(O_RDWR | O_CREAT, 0666);
}
void TypedFile::createExclusive(mode_t mode)
{
    // New and exclusive: a regular file of this process's, and empty.
    openWith(O_RDWR | O_CREAT | O_EXCL, mode, false);
    // Set after openWith, which resets the size to -1 on its way; a new file then needs no status
    // call to tell its size.
    bytes_ = 0;
}

bool TypedFile::openIfExists(bool forWriting)
{
    try {
        openWith(forWriting ? O_RDWR : O_RDONLY, 0, forWriting);
        return true;
    } catch (const EInOutError& error) {
        // Only a missing file becomes false; other errors go on to the caller.
        if (meaningOf(error.code(), FileCall::Open) == ErrorMeaning::Missing) {
            return false;
        }
        throw;
    }
}

void TypedFile::reopen()
{
    openWith(flags_, 0, checked_);
}

void TypedFile::reopenWhenUsed(std::int64_t bytes)
{
    // Has to come first: it clears the pending flag and the size that are set below.
    closeQuietly();
    reopenPending_ = true;
    position_ = 0;
    bytes_ = bytes;
    statusKnown_ = false;
}

void TypedFile::ensureOpen()
{
    if (reopenPending_) {
        // openWith forgets the size and returns to record 0. Both are saved, so a seek made while
        // the reopen was pending still counts.
        const std::int64_t known = bytes_;
        const std::int64_t position = position_;
        reopenPending_ = false;
        openWith(O_RDWR, 0, false); // the file this process has just put there
        bytes_ = known;
        position_ = position;
    }
}

int TypedFile::descriptor()
{
    ensureOpen();
    return fd_;
}

void TypedFile::close()
{
    reopenPending_ = false;
    bytes_ = -1;
    statusKnown_ = false;
    if (fd_ < 0) {
        return;
    }
    int fd = fd_;
    // Forgotten before the result is checked: if the close raises, the destructor must not close
    // the same number again, which may by then belong to another file.
    fd_ = -1;
    checkErrno(fileSystem().close(fd));
}

void TypedFile::closeQuietly() noexcept
{
    reopenPending_ = false;
    bytes_ = -1;
    statusKnown_ = false;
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

std::int64_t TypedFile::byteSize()
{
    // A size given to reopenWhenUsed is answered from here without opening the file.
    if (bytes_ < 0) {
        ensureOpen();
        askStatus();
    }
    return bytes_;
}

const struct stat& TypedFile::status()
{
    ensureOpen();
    if (!statusKnown_) {
        askStatus();
    }
    return status_;
}

std::int64_t TypedFile::readStart(void* buffer, std::int64_t maxBytes)
{
    ensureOpen();
    const ssize_t got = fileSystem().pread(fd_, buffer, static_cast<std::size_t>(maxBytes), 0);
    if (got < 0) {
        throw meaningOf(errno, FileCall::Use) == ErrorMeaning::NotARegularFile ? EInOutError::notARegularFile(path_)
                                                                               : EInOutError::fromErrno(errno);
    }
    // A full buffer leaves the size unknown, since the file may go on after it.
    if (got < maxBytes && bytes_ < 0) {
        bytes_ = got;
    }
    return got;
}

bool TypedFile::holdsBytesPastItsSize()
{
    const std::int64_t end = byteSize();
    unsigned char byte = 0;
    const ssize_t got = fileSystem().pread(descriptor(), &byte, 1, static_cast<off_t>(end));
    checkErrno(got);
    return got > 0;
}

std::int64_t TypedFile::size()
{
    // The division drops a partial record: 1300 bytes of 512-byte records count as 2.
    return byteSize() / static_cast<std::int64_t>(recordSize_);
}

void TypedFile::read(void* records, std::int64_t count)
{
    off_t offset = byteOffset(position_);
    if (offset < 0) {
        throw EInOutError::readBeyondEnd();
    }
    ensureOpen();
    auto* bytes = static_cast<unsigned char*>(records);
    std::size_t wanted = static_cast<std::size_t>(count) * recordSize_;
    std::size_t done = 0;
    // One pread may return fewer bytes than asked, so the rest is requested from where it stopped.
    // Zero bytes before the count is complete means the file ended.
    while (done < wanted) {
        ssize_t got = fileSystem().pread(fd_, bytes + done, wanted - done, offset + static_cast<off_t>(done));
        if (got < 0 && meaningOf(errno, FileCall::Use) == ErrorMeaning::NotARegularFile) {
            throw EInOutError::notARegularFile(path_);
        }
        checkErrno(got);
        if (got == 0) {
            throw EInOutError::readBeyondEnd();
        }
        done += static_cast<std::size_t>(got);
    }
    // Moved only once all the records have come, so a failed read leaves the position unchanged,
    // though the buffer may be partly filled.
    position_ += count;
}

void TypedFile::write(const void* records, std::int64_t count)
{
    off_t offset = byteOffset(position_);
    if (offset < 0) {
        throw EInOutError::fromErrno(EINVAL);
    }
    ensureOpen();
    const auto* bytes = static_cast<const unsigned char*>(records);
    std::size_t wanted = static_cast<std::size_t>(count) * recordSize_;
    std::size_t done = 0;
    while (done < wanted) {
        ssize_t put = fileSystem().pwrite(fd_, bytes + done, wanted - done, offset + static_cast<off_t>(done));
        checkErrno(put);
        // Without this, a write that makes no progress would repeat endlessly; it is reported as a
        // full disk.
        if (put == 0) {
            throw EInOutError::fromErrno(ENOSPC);
        }
        done += static_cast<std::size_t>(put);
    }
    // An unknown size stays unknown and is asked for later. A write inside the file does not
    // change the size: in 1024 bytes, writing one 512-byte record at record 1 leaves 1024, while
    // at record 4 it gives 2560.
    if (bytes_ >= 0) {
        bytes_ = std::max<std::int64_t>(bytes_, static_cast<std::int64_t>(offset) + static_cast<std::int64_t>(wanted));
    }
    position_ += count;
}

void TypedFile::sync()
{
    ensureOpen();
    checkErrno(fileSystem().fsync(fd_));
}

std::int32_t TypedFile::readInt32()
{
    // read fills recordSize_ bytes, so this buffer fits only a file whose record size is 4;
    // writeInt32 relies on the same.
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
    struct stat info { };
    if (fileSystem().lstat(path, &info) == 0) {
        return info.st_size;
    }
    if (meaningOf(errno, FileCall::LookUp) == ErrorMeaning::Missing) {
        return -1;
    }
    throw EInOutError::fromErrno(errno);
}

void TypedFile::remove(const std::string& path)
{
    checkErrno(fileSystem().unlink(path));
}

void TypedFile::rename(const std::string& from, const std::string& to)
{
    checkErrno(fileSystem().rename(from, to));
}
