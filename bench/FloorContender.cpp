/*
 * Does the book's commands with direct system calls on its files. The index holds 4-byte slot
 * numbers in name order, each naming a record in the data file, and the free-slot file lists slots
 * that add may reuse. add and remove read the index whole, put its new contents together from
 * pieces of the buffer and swap it in through replaceFile; search, next and startUp read single
 * entries with readEntry. position_ is a place in the index shared by the commands, and add and
 * remove rely on it being set before they run.
 */
#include "FloorContender.h"

#include "Collation.h"
#include "TRegistro.h"
#include "TypedFile.h"

#include <cstdio>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr const char* Data = "ZORVA.MDF";
constexpr const char* Index = "ZORVA.MDI";
constexpr const char* FreeSlots = "ZORVA.MEI";
constexpr const char* Scratch = "TEMP.TMP";
constexpr off_t EntryBytes = 4;
constexpr off_t RecordBytes = sizeof(TRegistro);

void check(bool ok, const std::string& what)
{
    if (!ok) {
        throw std::runtime_error("floor: " + what);
    }
}

// A descriptor closed at the end of its scope.
class Descriptor {
public:
    Descriptor(const std::string& path, int flags) : fd_(::open(path.c_str(), flags | O_CLOEXEC, 0666))
    {
        check(fd_ >= 0, "open " + path);
    }
    ~Descriptor() { ::close(fd_); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int fd() const { return fd_; }
    off_t size() const
    {
        struct stat info {};
        check(::fstat(fd_, &info) == 0, "fstat");
        return info.st_size;
    }

private:
    int fd_;
};

// Into a buffer kept from command to command: a fresh one would cost page
// faults that a floor must not pay.
void readWhole(const Descriptor& file, std::vector<unsigned char>& bytes)
{
    bytes.resize(static_cast<std::size_t>(file.size()));
    check(::pread(file.fd(), bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size()), "read");
}

std::size_t lengthOf(const std::vector<iovec>& pieces)
{
    std::size_t total = 0;
    for (const iovec& piece : pieces) {
        total += piece.iov_len;
    }
    return total;
}

// The new contents in one write to the scratch file, flushed, renamed over
// target, the directory flushed.
void replaceFile(const std::string& directory, const std::string& target, const std::vector<iovec>& pieces)
{
    const std::string scratch = directory + Scratch;
    {
        Descriptor file(scratch, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW);
        const auto expected = static_cast<ssize_t>(lengthOf(pieces));
        check(::pwritev(file.fd(), pieces.data(), static_cast<int>(pieces.size()), 0) == expected, "write");
        // The contents must be on disk before the rename, or a crash could leave target's name on
        // an incomplete file.
        check(::fsync(file.fd()) == 0, "fsync");
    }
    check(::rename(scratch.c_str(), target.c_str()) == 0, "rename");
    Descriptor folder(directory, O_RDONLY | O_DIRECTORY);
    check(::fsync(folder.fd()) == 0, "fsync directory");
}

// A view into bytes, not a copy: the vector must keep its size until the write is done. When from
// equals to the piece is empty, which pwritev accepts.
iovec piece(std::vector<unsigned char>& bytes, std::size_t from, std::size_t to)
{
    return {bytes.data() + from, to - from};
}

// Reads the index entry at position and the record it names.
std::string readEntry(const Descriptor& index, const Descriptor& data, std::int64_t position)
{
    unsigned char entry[EntryBytes];
    check(::pread(index.fd(), entry, EntryBytes, position * EntryBytes) == EntryBytes, "read entry");
    TRegistro record;
    check(::pread(data.fd(), &record, RecordBytes, loadInt32LE(entry) * RecordBytes) == RecordBytes, "read record");
    return record.Nome();
}

}  // namespace

FloorContender::FloorContender(const std::string& directory, const BookNames& names)
    : directory_(directory), names_(names)
{
}

std::int32_t FloorContender::takeFreeSlot()
{
    std::vector<unsigned char>& freeSlots = freeSlots_;
    {
        Descriptor file(path(FreeSlots), O_RDONLY);
        readWhole(file, freeSlots);
    }
    // With no free slot the record goes at the end: a data file of 1,000 records has slots 0 to
    // 999 and gives 1000.
    if (freeSlots.size() < EntryBytes) {
        Descriptor data(path(Data), O_RDONLY);
        return static_cast<std::int32_t>(data.size() / RecordBytes);
    }
    replaceFile(directory_, path(FreeSlots), {piece(freeSlots, EntryBytes, freeSlots.size())});
    // The buffer still holds the old contents, so the slot just dropped from the file is read from
    // its front.
    return loadInt32LE(freeSlots.data());
}

void FloorContender::add(const std::string& name)
{
    const std::int32_t slot = takeFreeSlot();
    {
        TRegistro record;
        record.setNome(name);
        record.setFone(BookNames::phoneOf(name));
        Descriptor data(path(Data), O_WRONLY);
        check(::pwrite(data.fd(), &record, RecordBytes, slot * RecordBytes) == RecordBytes, "write record");
        // Flushed before the index is replaced, so that the index on disk cannot name a record not
        // yet written.
        check(::fsync(data.fd()) == 0, "fsync record");
    }
    std::vector<unsigned char>& index = index_;
    {
        Descriptor file(path(Index), O_RDONLY);
        readWhole(file, index);
    }
    unsigned char entry[EntryBytes];
    storeInt32LE(slot, entry);
    const auto at = static_cast<std::size_t>(position_ * EntryBytes);
    // With position_ 3 the first 12 bytes stay, the new entry follows, and the rest moves up by 4.
    replaceFile(directory_, path(Index),
                {piece(index, 0, at), iovec{entry, EntryBytes}, piece(index, at, index.size())});
}

void FloorContender::remove(const std::string& /*name*/)
{
    std::vector<unsigned char>& index = index_;
    {
        Descriptor file(path(Index), O_RDONLY);
        readWhole(file, index);
    }
    const auto at = static_cast<std::size_t>(position_ * EntryBytes);
    unsigned char slot[EntryBytes];
    std::copy(index.begin() + static_cast<std::ptrdiff_t>(at), index.begin() + static_cast<std::ptrdiff_t>(at) + EntryBytes, slot);
    // The index lets go of the slot before the free-slot file gets it: a stop in between loses a
    // slot but does not leave one both used and free.
    replaceFile(directory_, path(Index), {piece(index, 0, at), piece(index, at + EntryBytes, index.size())});

    Descriptor freeSlots(path(FreeSlots), O_WRONLY);
    check(::pwrite(freeSlots.fd(), slot, EntryBytes, freeSlots.size()) == EntryBytes, "append free slot");
    check(::fsync(freeSlots.fd()) == 0, "fsync free slots");
}

void FloorContender::search(const std::string& prefix)
{
    Descriptor index(path(Index), O_RDONLY);
    Descriptor data(path(Data), O_RDONLY);
    std::int64_t low = 0;
    std::int64_t high = index.size() / EntryBytes;
    while (low < high) {
        // Halves the range until low is the first entry not before prefix; each step costs two
        // reads, one of the entry and one of its record.
        const std::int64_t middle = low + (high - low) / 2;
        if (ComparaNomes(readEntry(index, data, middle), prefix) < 0) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    readEntry(index, data, low);
}

void FloorContender::prepareNext()
{
    // With 1,000 entries position 999 goes back to 0, and next then reads entry 1.
    if (position_ + 1 >= names_.size()) {
        position_ = 0;
    }
}

void FloorContender::next()
{
    ++position_;
    Descriptor index(path(Index), O_RDONLY);
    Descriptor data(path(Data), O_RDONLY);
    readEntry(index, data, position_);
}

void FloorContender::startUp()
{
    position_ = 0;
    Descriptor index(path(Index), O_RDONLY);
    Descriptor data(path(Data), O_RDONLY);
    // An empty index has no first entry, and reading one would throw.
    if (index.size() > 0) {
        readEntry(index, data, 0);
    }
}
