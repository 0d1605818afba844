/*
 * Puts one gate, fails, in front of the real file calls: it logs the call and asks the failure
 * hook for an errno. A refused call returns -1 without reaching the real file system, except that
 * close and releaseNoLock do their work regardless. Calls that take only a descriptor get their
 * file name from a map that open fills and close empties, so a descriptor opened elsewhere has an
 * empty name.
 */
#include "TestFileSystem.h"

#include <cerrno>

namespace {

std::string baseName(const std::string& path)
{
    // Without a slash, npos + 1 wraps to 0 and the whole path is the name.
    return path.substr(path.find_last_of('/') + 1);
}

} // namespace

bool TestFileSystem::fails(const std::string& op, const std::string& file)
{
    // Logged before the hook is asked, so refused calls appear in the list too.
    calls.push_back(op + " " + file);
    if (!failure) {
        return false;
    }
    int error = failure(op, file);
    if (error != 0) {
        errno = error;
        return true;
    }
    return false;
}

std::string TestFileSystem::nameOf(int fd) const
{
    auto found = openFiles_.find(fd);
    return found == openFiles_.end() ? std::string() : found->second;
}

std::vector<long> TestFileSystem::positionsRead(const std::string& file, std::size_t recordSize) const
{
    std::vector<long> positions;
    for (const Read& read : reads) {
        if (read.file == file) {
            // Division rounds down to the record the read starts in: offset 1024 with records of
            // 512 gives 2. A read over several records counts once, by its first.
            positions.push_back(static_cast<long>(read.offset / static_cast<off_t>(recordSize)));
        }
    }
    return positions;
}

int TestFileSystem::open(const std::string& path, int flags, mode_t mode)
{
    if (fails("open", baseName(path))) {
        return -1;
    }
    int fd = FileSystem::open(path, flags, mode);
    if (fd >= 0) {
        openFiles_[fd] = baseName(path);
    }
    return fd;
}

int TestFileSystem::close(int fd)
{
    // The name is fetched before the map forgets it, and the descriptor is really closed before
    // the hook may report an error, so an injected failure leaks nothing.
    std::string name = nameOf(fd);
    int result = FileSystem::close(fd);
    openFiles_.erase(fd);
    if (fails("close", name)) {
        return -1;
    }
    return result;
}

void TestFileSystem::releaseNoLock(int fd)
{
    fails("releaseNoLock", nameOf(fd));
    FileSystem::releaseNoLock(fd);
}

ssize_t TestFileSystem::pread(int fd, void* buffer, size_t count, off_t offset)
{
    if (fails("pread", nameOf(fd))) {
        return -1;
    }
    // Only reads the hook let through are kept, with the size asked for, not the bytes that came.
    reads.push_back({ nameOf(fd), offset, count });
    return FileSystem::pread(fd, buffer, count, offset);
}

ssize_t TestFileSystem::pwrite(int fd, const void* buffer, size_t count, off_t offset)
{
    if (fails("pwrite", nameOf(fd))) {
        return -1;
    }
    return FileSystem::pwrite(fd, buffer, count, offset);
}

int TestFileSystem::fsync(int fd)
{
    return fails("fsync", nameOf(fd)) ? -1 : FileSystem::fsync(fd);
}

int TestFileSystem::startWriteOut(int fd)
{
    return fails("startWriteOut", nameOf(fd)) ? -1 : FileSystem::startWriteOut(fd);
}

int TestFileSystem::dropCachedPages(int fd)
{
    return fails("dropCachedPages", nameOf(fd)) ? -1 : FileSystem::dropCachedPages(fd);
}

int TestFileSystem::fchmod(int fd, mode_t mode)
{
    return fails("fchmod", nameOf(fd)) ? -1 : FileSystem::fchmod(fd, mode);
}

int TestFileSystem::utimens(const std::string& path)
{
    return fails("utimens", baseName(path)) ? -1 : FileSystem::utimens(path);
}

int TestFileSystem::readDirectory(const std::string& directory)
{
    // Directory calls concern no single file, so their log entry ends in a space, as in
    // "readDirectory ".
    return fails("readDirectory", "") ? -1 : FileSystem::readDirectory(directory);
}

int TestFileSystem::listDirectory(const std::string& directory, std::vector<std::string>& names)
{
    return fails("listDirectory", "") ? -1 : FileSystem::listDirectory(directory, names);
}

int TestFileSystem::rename(const std::string& from, const std::string& to)
{
    return fails("rename", baseName(from)) ? -1 : FileSystem::rename(from, to);
}

int TestFileSystem::link(const std::string& from, const std::string& to)
{
    return fails("link", baseName(from)) ? -1 : FileSystem::link(from, to);
}

int TestFileSystem::unlink(const std::string& path)
{
    return fails("unlink", baseName(path)) ? -1 : FileSystem::unlink(path);
}

int TestFileSystem::fsyncDirectory(const std::string& directory)
{
    return fails("fsyncDirectory", "") ? -1 : FileSystem::fsyncDirectory(directory);
}
