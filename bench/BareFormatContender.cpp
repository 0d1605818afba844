/*
 * Performs a book's add, delete, search and browse commands directly on its data, index and
 * free-slot files. The index holds 4-byte slot numbers in name order, and a slot number times the
 * record size is that record's offset in the data file. The constructor picks the copy method that
 * later rewrites of the index and free-slot file use. add and remove work at position_, so the
 * matching prepare call must come first; next moves it on and startUp resets it. A failed or short
 * read or write throws.
 */
#include "BareFormatContender.h"

#include "Collation.h"
#include "TRegistro.h"
#include "TypedFile.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr const char* Data = "ZORVA.MDF";
constexpr const char* Index = "ZORVA.MDI";
constexpr const char* FreeSlots = "ZORVA.MEI";
constexpr const char* Scratch = "TEMP.TMP";
constexpr off_t EntryBytes = 4;
// Records are read and written as the raw bytes of a TRegistro, so its memory layout is the file's
// layout.
constexpr off_t RecordBytes = sizeof(TRegistro);

void check(bool ok, const std::string& what)
{
    if (!ok) {
        throw std::runtime_error("bare format: " + what);
    }
}

// A descriptor closed at the end of its scope.
class Descriptor {
public:
    Descriptor(const std::string& path, int flags)
        : fd_(::open(path.c_str(), flags | O_CLOEXEC, 0666))
    {
        // A throw here leaves the object unconstructed, so the destructor does not run and close
        // never sees -1.
        check(fd_ >= 0, "open " + path);
    }
    ~Descriptor() { ::close(fd_); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int fd() const { return fd_; }
    off_t size() const
    {
        struct stat info { };
        check(::fstat(fd_, &info) == 0, "fstat");
        return info.st_size;
    }

private:
    int fd_;
};

// The new contents written by fill into the scratch file, flushed, renamed
// over target, the directory flushed (or, as ours does for the free-slot
// file of an Add, left to the index rename that follows).
void replaceFile(const std::string& directory, const std::string& target, const std::function<void(int)>& fill,
    bool flushDirectory = true)
{
    const std::string scratch = directory + Scratch;
    {
        // O_EXCL makes this fail if the scratch file already exists, so one replacement must be
        // finished before the next begins.
        Descriptor file(scratch, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW);
        fill(file.fd());
        // Flushed before the rename: otherwise a crash could leave the target's name on contents
        // that never reached the disk.
        check(::fsync(file.fd()) == 0, "fsync");
    }
    check(::rename(scratch.c_str(), target.c_str()) == 0, "rename");
    if (flushDirectory) {
        Descriptor folder(directory, O_RDONLY | O_DIRECTORY);
        check(::fsync(folder.fd()) == 0, "fsync directory");
    }
}

// Reads the index entry at position and the record it names.
std::string readEntry(const Descriptor& index, const Descriptor& data, std::int64_t position)
{
    unsigned char entry[EntryBytes];
    check(::pread(index.fd(), entry, EntryBytes, position * EntryBytes) == EntryBytes, "read entry");
    TRegistro record;
    // The entry is a slot number, not a byte offset: entry 7 means the record starting at 7 *
    // RecordBytes.
    check(::pread(data.fd(), &record, RecordBytes, loadInt32LE(entry) * RecordBytes) == RecordBytes, "read record");
    return record.Nome();
}

} // namespace

BareFormatContender::BareFormatContender(const std::string& directory, const BookNames& names)
    : directory_(directory)
    , names_(names)
{
    chooseStrategy();
}

std::string BareFormatContender::strategy() const
{
    return blockBytes_ == 0 ? "copy_file_range" : "pread/pwrite, " + std::to_string(blockBytes_ / 1024) + " KiB blocks";
}

void BareFormatContender::copy(int from, off_t fromOffset, int to, off_t toOffset, off_t count)
{
    if (blockBytes_ == 0) {
        while (count > 0) {
            // The call advances both offsets itself but may copy less than asked, hence the loop.
            // It returns 0 at the end of the source, which must count as a failure or the loop
            // would not end.
            const ssize_t done = ::copy_file_range(from, &fromOffset, to, &toOffset, static_cast<size_t>(count), 0);
            check(done > 0, "copy_file_range");
            count -= done;
        }
        return;
    }
    buffer_.resize(blockBytes_);
    while (count > 0) {
        // The last block is cut to what is left: 600 KiB in 256 KiB blocks goes as 256, 256 and
        // 88. A count of 0, as when the last index entry is deleted, copies nothing.
        const auto n = static_cast<size_t>(std::min<off_t>(count, static_cast<off_t>(blockBytes_)));
        check(::pread(from, buffer_.data(), n, fromOffset) == static_cast<ssize_t>(n), "read");
        check(::pwrite(to, buffer_.data(), n, toOffset) == static_cast<ssize_t>(n), "write");
        fromOffset += static_cast<off_t>(n);
        toOffset += static_cast<off_t>(n);
        count -= static_cast<off_t>(n);
    }
}

// Copies the index into the scratch file a few times with each strategy,
// unflushed, and keeps the fastest; then removes the scratch file.
void BareFormatContender::chooseStrategy()
{
    Descriptor index(path(Index), O_RDONLY);
    const off_t bytes = index.size();
    double best = 1e300;
    std::size_t bestBlock = 0;
    for (std::size_t block :
        { std::size_t { 0 }, std::size_t { 64 } << 10, std::size_t { 256 } << 10, std::size_t { 1 } << 20 }) {
        // copy reads its method from blockBytes_, so each candidate is put there before its
        // trials.
        blockBytes_ = block;
        double fastest = 1e300;
        for (int trial = 0; trial < 5; ++trial) {
            Descriptor scratch(path(Scratch), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW);
            const auto start = std::chrono::steady_clock::now();
            copy(index.fd(), 0, scratch.fd(), 0, bytes);
            // The quickest of the five trials counts, which keeps a chance delay in one of them
            // from deciding the choice.
            fastest
                = std::min(fastest, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        }
        if (fastest < best) {
            best = fastest;
            bestBlock = block;
        }
    }
    blockBytes_ = bestBlock;
    // The file has to go, because replaceFile refuses to start while it exists.
    check(::unlink(path(Scratch).c_str()) == 0, "unlink scratch");
}

std::int32_t BareFormatContender::takeFreeSlot()
{
    Descriptor file(path(FreeSlots), O_RDONLY);
    const off_t bytes = file.size();
    // With no free slot listed, the record goes at the end of the data file: 1001 records occupy
    // slots 0 to 1000, so the new one gets 1001.
    if (bytes < EntryBytes) {
        Descriptor data(path(Data), O_RDONLY);
        return static_cast<std::int32_t>(data.size() / RecordBytes);
    }
    unsigned char first[EntryBytes];
    check(::pread(file.fd(), first, EntryBytes, 0) == EntryBytes, "read free slot");
    // Drops the first entry by copying the rest to offset 0. The open descriptor still refers to
    // the old file, so it stays readable while the new one is built. Slots come off the front here
    // and remove appends at the back, so the one freed longest ago is reused first.
    replaceFile(
        directory_, path(FreeSlots), [&](int scratch) { copy(file.fd(), EntryBytes, scratch, 0, bytes - EntryBytes); },
        false);
    return loadInt32LE(first);
}

void BareFormatContender::add(const std::string& name)
{
    const std::int32_t slot = takeFreeSlot();
    {
        TRegistro record;
        record.setNome(name);
        record.setFone(BookNames::phoneOf(name));
        Descriptor data(path(Data), O_WRONLY);
        check(::pwrite(data.fd(), &record, RecordBytes, slot * RecordBytes) == RecordBytes, "write record");
        // The record must be on disk before the index names it, or a crash could leave an entry
        // pointing at a record that was never written.
        check(::fsync(data.fd()) == 0, "fsync record");
    }
    Descriptor index(path(Index), O_RDONLY);
    const off_t bytes = index.size();
    // With 10 entries and position 3, at is 12: bytes 0 to 11 are copied, the new entry takes 12
    // to 15, and the remaining 28 bytes move to offset 16, giving 44 bytes.
    const off_t at = position_ * EntryBytes;
    replaceFile(directory_, path(Index), [&](int scratch) {
        unsigned char entry[EntryBytes];
        storeInt32LE(slot, entry);
        copy(index.fd(), 0, scratch, 0, at);
        check(::pwrite(scratch, entry, EntryBytes, at) == EntryBytes, "write entry");
        copy(index.fd(), at, scratch, at + EntryBytes, bytes - at);
    });
}

void BareFormatContender::remove(const std::string& /*name*/)
{
    unsigned char slot[EntryBytes];
    {
        Descriptor index(path(Index), O_RDONLY);
        const off_t bytes = index.size();
        // With 10 entries and position 3, at is 12: the first 12 bytes are copied, then the 24
        // bytes from offset 16 land at 12, leaving 36.
        const off_t at = position_ * EntryBytes;
        check(::pread(index.fd(), slot, EntryBytes, at) == EntryBytes, "read entry");
        replaceFile(directory_, path(Index), [&](int scratch) {
            copy(index.fd(), 0, scratch, 0, at);
            copy(index.fd(), at + EntryBytes, scratch, at, bytes - at - EntryBytes);
        });
    }
    // Only now, with the new index durable, is the slot offered for reuse. In the other order a
    // crash could leave it both free and still named by an entry, and a later add would overwrite
    // that entry's record.
    Descriptor freeSlots(path(FreeSlots), O_WRONLY);
    check(::pwrite(freeSlots.fd(), slot, EntryBytes, freeSlots.size()) == EntryBytes, "append free slot");
    check(::fsync(freeSlots.fd()) == 0, "fsync free slots");
}

void BareFormatContender::search(const std::string& prefix)
{
    Descriptor index(path(Index), O_RDONLY);
    Descriptor data(path(Data), O_RDONLY);
    // As ours: an index of at most 64 KiB is read whole, in one call (and
    // its size known from that read), a larger one entry by entry.
    constexpr off_t WholeIndexBytes = 64 * 1024;
    // The extra byte tells the two cases apart: a read of 65536 bytes is a whole index of 16384
    // entries, while 65537 means there is more.
    std::vector<unsigned char> whole(WholeIndexBytes + 1);
    const ssize_t got = ::pread(index.fd(), whole.data(), whole.size(), 0);
    check(got >= 0, "read index");
    const bool inMemory = got <= WholeIndexBytes;
    auto nameAt = [&](std::int64_t position) {
        if (!inMemory) {
            return readEntry(index, data, position);
        }
        TRegistro record;
        const off_t slot = loadInt32LE(whole.data() + position * EntryBytes);
        check(::pread(data.fd(), &record, RecordBytes, slot * RecordBytes) == RecordBytes, "read record");
        return record.Nome();
    };
    // Throughout the loop, entries before low sort before prefix and entries from high on do not,
    // so low ends at the first name not less than prefix. An index of 16384 entries takes at most
    // 15 probes, each reading one record.
    std::int64_t low = 0;
    std::int64_t high = (inMemory ? got : index.size()) / EntryBytes;
    while (low < high) {
        const std::int64_t middle = low + (high - low) / 2;
        if (ComparaNomes(nameAt(middle), prefix) < 0) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    nameAt(low);
}

void BareFormatContender::prepareNext()
{
    // Keeps the increment in next within the book: with 10 names, position 8 stays and next reads
    // entry 9, but position 9 goes back to 0 and next reads entry 1.
    if (position_ + 1 >= names_.size()) {
        position_ = 0;
    }
}

void BareFormatContender::next()
{
    ++position_;
    Descriptor index(path(Index), O_RDONLY);
    Descriptor data(path(Data), O_RDONLY);
    readEntry(index, data, position_);
}

void BareFormatContender::startUp()
{
    position_ = 0;
    Descriptor index(path(Index), O_RDONLY);
    Descriptor data(path(Data), O_RDONLY);
    // An empty book has no first entry, and reading one would throw.
    if (index.size() > 0) {
        readEntry(index, data, 0);
    }
}
