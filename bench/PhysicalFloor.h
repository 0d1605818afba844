#pragma once
// The physical floor of the disk a book is on, measured in the same run:
// what the storage itself takes for the least a durable change can be.
//   - one 512-byte write into a file kept open, and its flush (fsync);
//   - one atomic replacement: a new file of 512 bytes created, written and
//     flushed, renamed over the old one, the directory flushed.
// Nothing of the book's is touched: the files are the floor's own.

#include <string>

class PhysicalFloor {
public:
    // directory ends in '/'.
    explicit PhysicalFloor(std::string directory);
    ~PhysicalFloor();
    PhysicalFloor(const PhysicalFloor&) = delete;
    PhysicalFloor& operator=(const PhysicalFloor&) = delete;

    void writeAndFlush();
    void replace();

private:
    std::string directory_;
    int file_ = -1; // the file writeAndFlush writes, kept open
};
