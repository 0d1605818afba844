/*
 * Cuts the base class's transfers on entry files into 4-byte calls. open remembers the descriptors
 * of files holding entries, pread and pwrite look them up to choose between perEntry and one plain
 * call, and close forgets them. A file must therefore be opened and closed through this object for
 * the split to apply.
 */
#include "EntryByEntryFileSystem.h"

#include <string_view>

namespace {

constexpr size_t EntryBytes = 4;

bool holdsEntries(std::string_view path)
{
    for (std::string_view name : { "ZORVA.MDI", "ZORVA.MEI", "TEMP.TMP" }) {
        if (path.ends_with(name)) {
            return true;
        }
    }
    return false;
}

// Runs transfer once per entry; stops early on an error or a short transfer,
// returning what a single call would have.
template <typename Transfer> ssize_t perEntry(size_t count, Transfer transfer)
{
    // 10 bytes go as 4, 4 and 2. A positive transfer shorter than its piece does not end the loop:
    // the next call starts where it stopped.
    size_t done = 0;
    while (done < count) {
        const size_t piece = count - done < EntryBytes ? count - done : EntryBytes;
        const ssize_t moved = transfer(done, piece);
        if (moved <= 0) {
            return done > 0 ? static_cast<ssize_t>(done) : moved;
        }
        done += static_cast<size_t>(moved);
    }
    return static_cast<ssize_t>(done);
}

} // namespace

int EntryByEntryFileSystem::open(const std::string& path, int flags, mode_t mode)
{
    const int fd = FileSystem::open(path, flags, mode);
    if (fd >= 0 && holdsEntries(path)) {
        entryFiles_.insert(fd);
    }
    return fd;
}

int EntryByEntryFileSystem::close(int fd)
{
    // The system may give the same number to the next file opened, which need not hold entries.
    entryFiles_.erase(fd);
    return FileSystem::close(fd);
}

ssize_t EntryByEntryFileSystem::pread(int fd, void* buffer, size_t count, off_t offset)
{
    if (!entryFiles_.contains(fd)) {
        return FileSystem::pread(fd, buffer, count, offset);
    }
    auto* bytes = static_cast<unsigned char*>(buffer);
    return perEntry(count, [&](size_t done, size_t piece) {
        return FileSystem::pread(fd, bytes + done, piece, offset + static_cast<off_t>(done));
    });
}

ssize_t EntryByEntryFileSystem::pwrite(int fd, const void* buffer, size_t count, off_t offset)
{
    if (!entryFiles_.contains(fd)) {
        return FileSystem::pwrite(fd, buffer, count, offset);
    }
    const auto* bytes = static_cast<const unsigned char*>(buffer);
    return perEntry(count, [&](size_t done, size_t piece) {
        return FileSystem::pwrite(fd, bytes + done, piece, offset + static_cast<off_t>(done));
    });
}
