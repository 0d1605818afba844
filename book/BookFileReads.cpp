/*
 * Reads the book's record files into memory without repairing or rejecting what they hold. A
 * missing file comes back as present = false, while other open failures are raised. Slot files are
 * kept whole, in file order; from the data file just names are kept, either for slots the caller
 * wants or for all records that have one. Both name readers first note the file's size, which
 * bounds the slots they visit.
 */
#include "BookFileReads.h"

#include "EInOutError.h"
#include "Rewrite.h"
#include "ShareTraits.h"
#include "TRegistro.h"

#include <cerrno>
#include <unistd.h>

#include <algorithm>

namespace {

// Opens path read-only; false when there is no file.
bool openIfPresent(TypedFile& file, const std::string& path)
{
    file.assign(path);
    try {
        file.openReadOnly();
    } catch (const EInOutError& error) {
        // An error with another meaning goes on to the caller, so a file that is there but cannot
        // be opened is not taken for a missing one.
        if (meaningOf(error.code(), FileCall::Open) == ErrorMeaning::Missing) {
            return false;
        }
        throw;
    }
    return true;
}

// With 4-byte records, a file of 10 bytes gives 2: two whole entries and half of a third.
std::int64_t extraBytesOf(TypedFile& file)
{
    return file.byteSize() % static_cast<std::int64_t>(file.recordSize());
}

} // namespace

// Entries are not checked here: negative, repeated or out-of-range slots stay in the result.
RecordFileContents readSlotFile(const std::string& path)
{
    RecordFileContents contents;
    TypedFile file(4);
    contents.present = openIfPresent(file, path);
    if (!contents.present) {
        return contents;
    }
    contents.extraBytes = extraBytesOf(file);
    contents.entries.reserve(static_cast<std::size_t>(file.size()));
    readInBlocks(file, [&](const unsigned char* entries, std::int64_t n) {
        for (std::int64_t i = 0; i < n; ++i) {
            contents.entries.push_back(loadInt32LE(entries + i * 4));
        }
        return true;
    });
    file.close();
    return contents;
}

const std::string& RecordNames::of(std::int32_t slot) const
{
    // Static, so that the reference returned for an unread slot outlives the call.
    static const std::string none;
    const auto found = names.find(slot);
    return found == names.end() ? none : found->second;
}

namespace {

// Opens the data file and notes its size; false when there is none.
bool openDataFile(const std::string& path, TypedFile& file, RecordNames& names)
{
    names.present = openIfPresent(file, path);
    if (names.present) {
        names.extraBytes = extraBytesOf(file);
        names.slots = file.size();
    }
    return names.present;
}

// The first byte is the name's length and the text follows: 3, 'A', 'n', 'a' gives "Ana".
std::string nameIn(const unsigned char* record)
{
    return std::string(reinterpret_cast<const char*>(record) + 1, record[0]);
}

} // namespace

RecordNames readRecordNames(const std::string& path, const std::vector<std::int32_t>& wanted,
    const ProgressReport& progress, const std::function<void()>& keepAlive)
{
    RecordNames result;
    TypedFile file(sizeof(TRegistro));
    if (!openDataFile(path, file, result)) {
        return result;
    }
    std::vector<std::int32_t> slots;
    for (const std::int32_t slot : wanted) {
        if (slot >= 0 && slot < result.slots) {
            slots.push_back(slot);
        }
    }
    // With 8 slots in the file, wanted 7, 2, 7, -1 becomes 2, 7.
    std::sort(slots.begin(), slots.end());
    slots.erase(std::unique(slots.begin(), slots.end()), slots.end());
    result.names.reserve(slots.size());
    readSlots(
        file, slots,
        [&](std::int32_t slot, const unsigned char* record) { result.names.emplace(slot, nameIn(record)); },
        [&](std::int64_t done, std::int64_t total) { reportProgress(progress, done, total); }, keepAlive);
    file.close();
    return result;
}

RecordNames readNamedRecords(
    const std::string& path, const ProgressReport& progress, const std::function<void()>& keepAlive)
{
    RecordNames result;
    TypedFile file(sizeof(TRegistro));
    if (!openDataFile(path, file, result)) {
        return result;
    }
    constexpr std::int64_t BlockRecords = 512;
    std::vector<unsigned char> block(static_cast<std::size_t>(BlockRecords) * sizeof(TRegistro));
    const int fd = file.descriptor();
    constexpr auto recordBytes = static_cast<std::int64_t>(sizeof(TRegistro));
    for (std::int64_t slot = 0; slot < result.slots;) {
        // A hole holds no record: on to the next data the file system
        // holds (where it cannot tell, every byte counts as data).
        const off_t data = ::lseek(fd, static_cast<off_t>(slot * recordBytes), SEEK_DATA);
        if (data < 0 && errno == ENXIO) {
            break;
        }
        if (data >= 0) {
            // The division rounds down: data that begins midway through record 9 resumes at slot
            // 9, so that record is read whole.
            slot = std::max(slot, static_cast<std::int64_t>(data) / recordBytes);
        }
        const std::int64_t n = std::min(BlockRecords, result.slots - slot);
        // Reached when the next data lies in the extra bytes after the last whole record.
        if (n <= 0) {
            break;
        }
        // The lseek above moved the descriptor's own offset, so the position is set again before
        // reading.
        file.seek(slot);
        file.read(block.data(), n);
        for (std::int64_t i = 0; i < n; ++i) {
            const unsigned char* record = block.data() + i * recordBytes;
            // Holes inside a block read as zeros, so their records have length 0 and are passed
            // over here.
            if (record[0] != 0) {
                result.names.emplace(static_cast<std::int32_t>(slot + i), nameIn(record));
            }
        }
        slot += n;
        reportProgress(progress, slot, result.slots);
        if (keepAlive) {
            keepAlive();
        }
    }
    file.close();
    return result;
}
