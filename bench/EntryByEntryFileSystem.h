#pragma once
// Rewrites done entry by entry: the store's own code, with every
// transfer on the index, the free-slot file and the scratch file split into
// one 4-byte call per entry. A block copy of n entries thus becomes n reads
// and n writes of one entry each, as an entry-by-entry copy makes them; the
// flushes, the renames and everything else stay the store's.

#include "FileSystem.h"

#include <set>

class EntryByEntryFileSystem : public FileSystem {
public:
    int open(const std::string& path, int flags, mode_t mode) override;
    int close(int fd) override;
    ssize_t pread(int fd, void* buffer, size_t count, off_t offset) override;
    ssize_t pwrite(int fd, const void* buffer, size_t count, off_t offset) override;

private:
    std::set<int> entryFiles_;
};
