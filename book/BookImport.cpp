#include "BookImport.h"

#include "Book.h"
#include "BookCheck.h"
#include "Collation.h"
#include "EInOutError.h"
#include "Rewrite.h"
#include "TRegistro.h"
#include "WriterLock.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <numeric>
#include <optional>
#include <unordered_set>

namespace {

bool before(const std::string& a, const std::string& b)
{
    return ComparaNomes(a, b) < 0;
}

// The batch indexes of the entries, stably sorted by name.
std::vector<std::size_t> byName(const std::vector<BookContact>& batch, std::vector<std::size_t> indexes)
{
    std::stable_sort(indexes.begin(), indexes.end(),
        [&](std::size_t a, std::size_t b) { return before(batch[a].name, batch[b].name); });
    return indexes;
}

std::vector<std::int32_t> readEntries(TypedFile& file, const KeepAlive& keepAlive)
{
    std::vector<std::int32_t> entries;
    entries.reserve(static_cast<std::size_t>(file.size()));
    readInBlocks(
        file,
        [&](const unsigned char* block, std::int64_t n) {
            for (std::int64_t i = 0; i < n; ++i) {
                entries.push_back(loadInt32LE(block + i * 4));
            }
            return true;
        },
        keepAlive);
    return entries;
}

void writeEntries(TypedFile& file, const std::vector<std::int32_t>& entries, std::size_t from = 0)
{
    if (from >= entries.size()) {
        return;
    }
    std::vector<unsigned char> bytes((entries.size() - from) * 4);
    for (std::size_t i = from; i < entries.size(); ++i) {
        storeInt32LE(entries[i], &bytes[(i - from) * 4]);
    }
    file.write(bytes.data(), static_cast<std::int64_t>(entries.size() - from));
}

class Import {
public:
    Import(const std::string& directory, WriterLock& lock, const std::vector<BookContact>& batch,
        const ProgressReport& progress)
        : directory_(directory)
        , lock_(lock)
        , batch_(batch)
        , progress_(progress)
    {
    }

    ImportResult run()
    {
        data_.assign(directory_ + Book::DataFileName);
        index_.assign(directory_ + Book::IndexFileName);
        free_.assign(directory_ + Book::FreeFileName);
        data_.open();
        index_.open();
        free_.open();
        const KeepAlive keepAlive = [this] { lock_.refresh(); };
        indexEntries_ = readEntries(index_, keepAlive);
        // The names of the entries only: a data file extended sparse to
        // gigabytes costs no memory.
        names_ = readRecordNames(data_.path(), indexEntries_, {}, keepAlive);
        std::vector<std::string> bookNames;
        bookNames.reserve(indexEntries_.size());
        for (std::int32_t slot : indexEntries_) {
            if (inside(slot)) {
                bookNames.push_back(names_.of(slot));
            }
        }
        ImportResult result = planImport(bookNames, batch_);
        if (result.added.empty()) {
            return result;
        }
        result.slots = takeSlots(result.added.size());
        writeRecords(result);
        if (freeEntriesTaken_ > 0) {
            rewriteThroughScratch(
                free_, directory_ + Book::ScratchFileName,
                [&](TypedFile& scratch) { writeEntries(scratch, freeEntries_, freeEntriesTaken_); },
                [this] { lock_.confirmHeld(); });
        }
        writeMergedIndex(result);
        data_.close();
        index_.close();
        free_.close();
        return result;
    }

private:
    bool inside(std::int32_t slot) const { return slot >= 0 && slot < names_.slots; }

    // The slots for count new records: the oldest usable free ones, then new
    // ones after the data file's end. Unusable free entries passed over
    // (outside the data file, live, or twice there) go with those taken.
    std::vector<std::int32_t> takeSlots(std::size_t count)
    {
        std::unordered_set<std::int32_t> unusable(indexEntries_.begin(), indexEntries_.end());
        freeEntries_ = readEntries(free_, [this] { lock_.refresh(); });
        std::vector<std::int32_t> slots;
        for (std::size_t i = 0; i < freeEntries_.size() && slots.size() < count; ++i) {
            const std::int32_t slot = freeEntries_[i];
            if (inside(slot) && unusable.insert(slot).second) {
                slots.push_back(slot);
                freeEntriesTaken_ = i + 1;
            }
        }
        const std::int64_t end = data_.size();
        if (end + static_cast<std::int64_t>(count - slots.size()) > INT32_MAX) {
            throw EInOutError::fromErrno(EFBIG);
        }
        for (std::int64_t next = end; slots.size() < count; ++next) {
            slots.push_back(static_cast<std::int32_t>(next));
        }
        return slots;
    }

    void writeRecords(const ImportResult& result)
    {
        const auto total = static_cast<std::int64_t>(result.added.size());
        for (std::size_t i = 0; i < result.added.size(); ++i) {
            TRegistro record;
            record.setNome(batch_[result.added[i]].name);
            record.setFone(batch_[result.added[i]].phone);
            lock_.confirmHeld();
            data_.seek(result.slots[i]);
            data_.write(&record);
            if (i % 1024 == 1023) {
                lock_.refresh();
                reportProgress(progress_, static_cast<std::int64_t>(i + 1), total);
            }
        }
        data_.sync();
        reportProgress(progress_, total, total);
    }

    void writeMergedIndex(const ImportResult& result)
    {
        std::vector<std::size_t> added(result.added.size());
        std::iota(added.begin(), added.end(), std::size_t { 0 });
        std::stable_sort(added.begin(), added.end(), [&](std::size_t a, std::size_t b) {
            return before(batch_[result.added[a]].name, batch_[result.added[b]].name);
        });
        std::vector<std::int32_t> merged;
        merged.reserve(indexEntries_.size() + added.size());
        std::size_t next = 0;
        for (std::int32_t slot : indexEntries_) {
            // An entry outside the data file (a damaged index) stays where it is.
            while (inside(slot) && next < added.size()
                && before(batch_[result.added[added[next]]].name, names_.of(slot))) {
                merged.push_back(result.slots[added[next++]]);
            }
            merged.push_back(slot);
        }
        while (next < added.size()) {
            merged.push_back(result.slots[added[next++]]);
        }
        rewriteThroughScratch(
            index_, directory_ + Book::ScratchFileName, [&](TypedFile& scratch) { writeEntries(scratch, merged); },
            [this] { lock_.confirmHeld(); });
    }

    std::string directory_;
    WriterLock& lock_;
    const std::vector<BookContact>& batch_;
    const ProgressReport& progress_;
    TypedFile data_ { sizeof(TRegistro) };
    TypedFile index_ { 4 };
    TypedFile free_ { 4 };
    RecordNames names_; // of the slots the index names
    std::vector<std::int32_t> indexEntries_;
    std::vector<std::int32_t> freeEntries_;
    std::size_t freeEntriesTaken_ = 0; // from the front of the free-slot file
};

} // namespace

ImportResult planImport(const std::vector<std::string>& bookNames, const std::vector<BookContact>& batch)
{
    std::vector<std::size_t> all(batch.size());
    std::iota(all.begin(), all.end(), std::size_t { 0 });
    ImportResult result;
    std::optional<std::size_t> kept; // the last name kept, in name order
    for (std::size_t candidate : byName(batch, all)) {
        const std::string& name = batch[candidate].name;
        if (kept && ComparaNomes(batch[*kept].name, name) == 0) {
            result.skipped.push_back({ candidate, SkipReason::EarlierInBatch, batch[*kept].name, *kept });
            continue;
        }
        kept = candidate;
        auto found = std::lower_bound(bookNames.begin(), bookNames.end(), name, before);
        if (found != bookNames.end() && ComparaNomes(*found, name) == 0) {
            result.skipped.push_back({ candidate, SkipReason::InBook, *found, 0 });
        } else {
            result.added.push_back(candidate);
        }
    }
    std::sort(result.added.begin(), result.added.end());
    std::sort(result.skipped.begin(), result.skipped.end(),
        [](const SkippedContact& a, const SkippedContact& b) { return a.batchIndex < b.batchIndex; });
    return result;
}

ImportResult importContacts(const std::string& directory, WriterLock& lock, const std::vector<BookContact>& batch,
    const ProgressReport& progress)
{
    ImportResult result;
    // Opening the book for a change gives back lost slots, removes a leftover
    // TEMP.TMP and makes the files of a first start; on a failure it gives
    // back what the import took.
    Book::change(directory, lock, [&](Book& book) {
        book.close();
        result = Import(directory, lock, batch, progress).run();
    });
    return result;
}
