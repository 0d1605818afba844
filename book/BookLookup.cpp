// The lookups: the halving search of Add and Search, and the search for an
// exact name.

#include "Book.h"
#include "Collation.h"
#include "FileSystem.h"
#include "TypedFile.h"

#include <sys/stat.h>

#include <climits>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

namespace {

// The positions the halving search between low and high probes in its next
// levels, whichever way each comparison goes.
void probesAhead(std::int32_t low, std::int32_t high, int levels, std::vector<std::int32_t>& positions)
{
    const std::int32_t step = (high - low) / 2;
    positions.push_back(low + step);
    if (levels > 1 && step > 0) {
        probesAhead(low + step, high, levels - 1, positions);
        probesAhead(low, low + step, levels - 1, positions);
    }
}

} // namespace

void Book::readAheadOfSearch(std::int32_t low, std::int32_t high)
{
    const std::vector<unsigned char>* index = readAhead_ ? smallIndex() : nullptr;
    const auto entries = index ? static_cast<std::int32_t>(index->size() / 4) : 0;
    if (low < 0 || high > entries || high <= low || records_.contains(indexEntry(low + (high - low) / 2))) {
        return;
    }
    std::vector<std::int32_t> positions;
    probesAhead(low, high, ReadAheadLevels, positions);
    std::set<std::int32_t> slots;
    for (std::int32_t position : positions) {
        const std::int32_t slot = indexEntry(position);
        if (slot >= 0 && !records_.contains(slot)) {
            slots.insert(slot);
        }
    }
    std::vector<TRegistro> records(slots.size());
    std::vector<PositionedRead> reads;
    for (std::int32_t slot : slots) {
        reads.push_back({ .buffer = &records[reads.size()],
            .count = sizeof(TRegistro),
            .offset = static_cast<off_t>(slot) * static_cast<off_t>(sizeof(TRegistro)) });
    }
    fileSystem().preadTogether(data_.descriptor(), reads);
    // What did not come whole is read again, and its error reported, when
    // the search gets there.
    std::size_t i = 0;
    for (std::int32_t slot : slots) {
        if (reads[i].result == static_cast<ssize_t>(sizeof(TRegistro))) {
            records_[slot] = records[i];
        }
        ++i;
    }
}

void Book::readBesideIndexEntry(std::int32_t slot, std::int32_t position)
{
    // Both reads wait for the server, and the slot is known before the index
    // entry confirms it: a slot the entry does not name is read for nothing.
    if (!readAhead_ || slot < 0 || records_.contains(slot)) {
        return;
    }
    readRecordBeside(slot, [&] {
        if (position < count()) {
            (void)indexEntry(position);
        }
    });
}

void Book::readRecordBeside(std::int32_t slot, const std::function<void()>& meanwhile)
{
    if (!readAhead_ || slot < 0 || records_.contains(slot)) {
        meanwhile();
        return;
    }
    const int fd = data_.descriptor();
    TRegistro record;
    ssize_t got = -1;
    std::thread reader;
    try {
        reader = std::thread(
            [&] { got = fileSystem().pread(fd, &record, sizeof record, static_cast<off_t>(slot) * sizeof record); });
    } catch (const std::system_error&) {
        meanwhile(); // no thread to spare: the record is read when needed
        return;
    }
    try {
        meanwhile();
    } catch (...) {
        reader.join();
        throw;
    }
    reader.join();
    // What did not come whole is read again, and its error reported, when
    // the entry is read.
    if (got == static_cast<ssize_t>(sizeof record)) {
        records_[slot] = record;
    }
}

Probe Book::locate(const std::string& name)
{
    Probe probe;
    probe.count = count();
    std::int32_t low = 0;
    std::int32_t high = probe.count;
    std::int32_t step = (high - low) / 2;
    std::string found;
    if (high > 0) {
        readAheadOfSearch(low, high);
        probe.entry = entryAt(low + step);
        found = probe.entry.record.Nome();
    }
    while (name != found) {
        if (step <= 0) {
            break;
        }
        const std::int16_t order = ComparaNomes(name, found);
        if (order > 0) {
            low += step;
        } else if (order < 0) {
            high = low + step;
        } else {
            break; // equal in the collation, different in bytes
        }
        step = (high - low) / 2;
        readAheadOfSearch(low, high);
        probe.entry = entryAt(low + step);
        found = probe.entry.record.Nome();
    }
    probe.middle = low + step;
    probe.order = probe.count > 0 ? ComparaNomes(name, found) : 0;
    return probe;
}

std::optional<std::int32_t> Book::positionOf(const std::string& name)
{
    // The first entry that does not sort before name.
    const std::int32_t total = count();
    std::int32_t low = 0;
    std::int32_t high = total;
    while (low < high) {
        const std::int32_t middle = low + (high - low) / 2;
        if (ComparaNomes(entryAt(middle).record.Nome(), name) < 0) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    if (low < total && entryAt(low).record.Nome() == name) {
        return low;
    }
    return std::nullopt;
}

std::optional<std::int32_t> Book::countAtAGlance(const std::string& directory)
{
    // The index holds one 4-byte slot number per entry, so its size is the
    // count; a change by another copy replaces it or appends to it.
    struct stat index { };
    if (fileSystem().lstat(directory + IndexFileName, &index) != 0 || !S_ISREG(index.st_mode)) {
        return std::nullopt;
    }
    const std::int64_t entries = index.st_size / static_cast<std::int64_t>(sizeof(std::int32_t));
    return entries > INT32_MAX ? INT32_MAX : static_cast<std::int32_t>(entries);
}
