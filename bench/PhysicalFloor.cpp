/*
 * Performs the two small durable changes that serve as a yardstick for the disk, leaving the
 * timing to the caller. The constructor creates both target files, so later calls overwrite or
 * replace something that exists, and the destructor removes them. Any failed step throws.
 */
#include "PhysicalFloor.h"

#include <array>
#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>

namespace {

constexpr std::size_t BlockBytes = 512;
constexpr const char* Written = "floor-written";
constexpr const char* Replaced = "floor-replaced";
constexpr const char* Scratch = "floor-replaced.new";

void check(bool ok, const std::string& what)
{
    if (!ok) {
        throw std::runtime_error("physical floor: " + what);
    }
}

// Built on the first call and shared afterwards, so filling it costs the later writes nothing.
const std::array<unsigned char, BlockBytes>& block()
{
    static const std::array<unsigned char, BlockBytes> bytes = [] {
        std::array<unsigned char, BlockBytes> filled {};
        filled.fill('x');
        return filled;
    }();
    return bytes;
}

void writeBlock(int fd)
{
    // Writing at offset 0 keeps the file at one block however often it runs. A short write counts
    // as a failure.
    check(::pwrite(fd, block().data(), BlockBytes, 0) == static_cast<ssize_t>(BlockBytes), "write");
}

} // namespace

PhysicalFloor::PhysicalFloor(std::string directory)
    : directory_(std::move(directory))
    , file_(::open((directory_ + Written).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644))
{
    check(file_ >= 0, "open " + directory_ + Written);
    // The first write allocates the block; the timed ones overwrite it.
    writeBlock(file_);
    check(::fsync(file_) == 0, "fsync");
    // Puts the first target in place, so that later renames go over an existing file.
    replace();
}

PhysicalFloor::~PhysicalFloor()
{
    ::close(file_);
    ::unlink((directory_ + Written).c_str());
    ::unlink((directory_ + Replaced).c_str());
}

void PhysicalFloor::writeAndFlush()
{
    writeBlock(file_);
    check(::fsync(file_) == 0, "fsync");
}

void PhysicalFloor::replace()
{
    const std::string scratch = directory_ + Scratch;
    // O_EXCL makes a leftover scratch file an error, so each replacement really creates a new
    // file.
    const int fd = ::open(scratch.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    check(fd >= 0, "create " + scratch);
    writeBlock(fd);
    // The result is kept until the descriptor is closed, so a failed flush does not leak it. The
    // directory below is handled the same way.
    const bool flushed = ::fsync(fd) == 0;
    ::close(fd);
    check(flushed, "fsync");
    // Comes after the flush: otherwise the name could reach the disk before the data it points to.
    check(::rename(scratch.c_str(), (directory_ + Replaced).c_str()) == 0, "rename");
    const int folder = ::open(directory_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    check(folder >= 0, "open " + directory_);
    const bool folderFlushed = ::fsync(folder) == 0;
    ::close(folder);
    check(folderFlushed, "fsync directory");
}
