#include "BookImport.h"

#include "Book.h"
#include "BookFileError.h"
#include "Collation.h"
#include "EInOutError.h"
#include "FileSystem.h"
#include "Rewrite.h"
#include "TRegistro.h"
#include "WriterLock.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <compare>
#include <functional>
#include <numeric>
#include <optional>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace {

// A name's collation key: ComparaNomes compares the folded letters, then the
// accent marks, of the two names; comparing the keys is the same order,
// without splitting the names again at every comparison.
// SeparaAcentos treats every byte on its own (lowercase, then the table of
// accents): what it makes of each of the 256 bytes, asked once.
struct ByteKeys {
    std::array<char, 256> base {};
    std::array<char, 256> mark {};

    ByteKeys()
    {
        for (int byte = 0; byte < 256; ++byte) {
            std::string one;
            const std::string marks = SeparaAcentos(std::string(1, static_cast<char>(byte)), one);
            base[static_cast<std::size_t>(byte)] = one.at(0);
            mark[static_cast<std::size_t>(byte)] = marks.at(0);
        }
    }
};

const ByteKeys& byteKeys()
{
    static const ByteKeys keys;
    return keys;
}

struct NameKey {
    std::string base;
    std::string marks;
    // The first eight bytes of base, big-endian, zeros past its end: where
    // two heads differ, they order the bases as the bytes do (most names
    // differ there, and one integer comparison decides).
    std::uint64_t head = 0;

    // SeparaAcentos(name), byte by byte from its own answers.
    explicit NameKey(std::string_view name)
    {
        const ByteKeys& keys = byteKeys();
        name = name.substr(0, 255);
        base.resize(name.size());
        marks.resize(name.size());
        for (std::size_t i = 0; i < name.size(); ++i) {
            const auto byte = static_cast<unsigned char>(name[i]);
            base[i] = keys.base[byte];
            marks[i] = keys.mark[byte];
        }
        for (std::size_t i = 0; i < 8; ++i) {
            head = (head << 8) | (i < base.size() ? static_cast<unsigned char>(base[i]) : 0U);
        }
    }
    std::strong_ordering operator<=>(const NameKey& other) const
    {
        if (head != other.head) {
            return head <=> other.head;
        }
        if (const int c = base.compare(other.base); c != 0) {
            return c <=> 0;
        }
        return marks.compare(other.marks) <=> 0;
    }
    bool operator==(const NameKey& other) const
    {
        return head == other.head && base == other.base && marks == other.marks;
    }
};

std::vector<NameKey> keysOf(const std::vector<BookContact>& entries)
{
    std::vector<NameKey> keys;
    keys.reserve(entries.size());
    for (const BookContact& entry : entries) {
        keys.emplace_back(entry.name);
    }
    return keys;
}

// The plan, on keys computed once: bookAt(position) gives the entry at an
// index position, bookKeys its key. addedByName, when given, receives the
// entries added in name order.
template <class BookAt>
ImportResult plan(const BookAt& bookAt, const std::vector<NameKey>& bookKeys, const std::vector<BookContact>& batch,
    const std::vector<NameKey>& batchKeys, const ImportOptions& options,
    std::vector<std::size_t>* addedByName = nullptr)
{
    std::vector<std::size_t> byName(batch.size());
    std::iota(byName.begin(), byName.end(), std::size_t { 0 });
    std::stable_sort(
        byName.begin(), byName.end(), [&](std::size_t a, std::size_t b) { return batchKeys[a] < batchKeys[b]; });
    ImportResult result;
    std::optional<std::size_t> kept; // the last name kept, in name order
    for (std::size_t candidate : byName) {
        const NameKey& key = batchKeys[candidate];
        if (kept && batchKeys[*kept] == key) {
            result.skipped.push_back({ candidate, SkipReason::EarlierInBatch, batch[*kept].name, *kept });
            continue;
        }
        kept = candidate;
        const auto found = std::lower_bound(bookKeys.begin(), bookKeys.end(), key);
        if (found == bookKeys.end() || *found != key) {
            result.added.push_back(candidate);
            continue;
        }
        const auto position = static_cast<std::size_t>(found - bookKeys.begin());
        const BookContact& inBook = bookAt(position);
        const std::string& phone = batch[candidate].phone;
        if (options.updatePhones && !phone.empty() && inBook.phone != phone) {
            result.updated.push_back({ candidate, inBook.name, inBook.phone, position });
        } else {
            result.skipped.push_back({ candidate, SkipReason::InBook, inBook.name, 0, inBook.phone });
        }
    }
    if (addedByName) {
        *addedByName = result.added;
    }
    std::sort(result.added.begin(), result.added.end());
    std::sort(result.skipped.begin(), result.skipped.end(),
        [](const SkippedContact& a, const SkippedContact& b) { return a.batchIndex < b.batchIndex; });
    std::sort(result.updated.begin(), result.updated.end(),
        [](const UpdatedContact& a, const UpdatedContact& b) { return a.batchIndex < b.batchIndex; });
    return result;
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

// The units of work the import reports its progress in: the records of the
// data file read, the batch sorted, the records written, the index written.
struct ImportWork {
    std::int64_t read;
    std::int64_t sorted;
    std::int64_t written;
    std::int64_t indexed;

    std::int64_t total() const { return read + sorted + written + indexed; }
};

// The import, through the book's three files as the change opened them
// (open, checked, their untrusted pages dropped); it closes none of them.
class Import {
public:
    Import(const std::string& directory, WriterLock& lock, TypedFile& data, TypedFile& index, TypedFile& free,
        std::function<void()> reopenIndex, const std::vector<BookContact>& batch, const ProgressReport& progress,
        const ImportOptions& options)
        : directory_(directory)
        , lock_(lock)
        , data_(data)
        , index_(index)
        , free_(free)
        , reopenIndex_(std::move(reopenIndex))
        , batch_(batch)
        , progress_(progress)
        , options_(options)
    {
    }

    ImportResult run()
    {
        const auto batchSize = static_cast<std::int64_t>(batch_.size());
        work_ = { data_.size(), batchSize, batchSize, index_.size() + batchSize };
        report(0);
        const KeepAlive keepAlive = [this] { lock_.refresh(); };
        indexEntries_ = readIndexEntries(keepAlive);
        readRecords(keepAlive);
        bookSlots_.reserve(indexEntries_.size());
        bookKeys_.reserve(indexEntries_.size());
        for (std::int32_t slot : indexEntries_) {
            if (inside(slot)) {
                bookSlots_.push_back(slot);
                bookKeys_.emplace_back(records_.at(slot).name);
            }
        }
        batchKeys_ = keysOf(batch_);
        const auto bookAt
            = [this](std::size_t position) -> const BookContact& { return records_.at(bookSlots_[position]); };
        ImportResult result = plan(bookAt, bookKeys_, batch_, batchKeys_, options_, &addedByName_);
        report(work_.read + work_.sorted);
        if (result.added.empty() && result.updated.empty()) {
            report(work_.total());
            return result;
        }
        const std::vector<std::int32_t> slots = takeSlots(result.added.size() + result.updated.size());
        result.slots.assign(slots.begin(), slots.begin() + static_cast<std::ptrdiff_t>(result.added.size()));
        writeRecords(result, slots);
        if (freeEntriesTaken_ > 0) {
            rewriteThroughScratch(
                free_, directory_ + Book::ScratchFileName,
                [&](TypedFile& scratch) { writeEntries(scratch, freeEntries_, freeEntriesTaken_); },
                [this] { lock_.confirmHeld(); });
        }
        writeMergedIndex(result, slots);
        freeReplaced(result);
        report(work_.total());
        return result;
    }

private:
    bool inside(std::int32_t slot) const { return slot >= 0 && slot < dataSlots_; }

    // Older pages of the index, zero-filled past their end (namesSlotZeroTwice;
    // the kernel's SMB client gave them under a lease, while another program
    // of the machine went on reading the old file): written back, they lost
    // entries and named slot 0 again and again. Such an index is read again,
    // its pages dropped, and the import refused when it stays so.
    std::vector<std::int32_t> readIndexEntries(const KeepAlive& keepAlive)
    {
        const bool untrusted = !fileSystem().shareTraits(directory_).trustsCachedPages;
        for (int look = 1;; ++look) {
            std::vector<std::int32_t> entries = readEntries(index_, keepAlive);
            if (!untrusted || !namesSlotZeroTwice(entries)) {
                return entries;
            }
            if (look >= Book::StaleFileLooks) {
                throw EBookFileError(EBookFileError::Reason::SizesDisagree, EIO, Book::IndexFileName);
            }
            std::this_thread::sleep_for(Book::MissingFilePause);
            reopenIndex_();
        }
    }

    void report(std::int64_t done) const { reportProgress(progress_, done, work_.total()); }

    // The names and phones of the slots the index names, and of no other:
    // a data file extended sparse to gigabytes costs neither memory nor a
    // read of its holes.
    void readRecords(const KeepAlive& keepAlive)
    {
        dataSlots_ = data_.size();
        std::vector<std::int32_t> wanted;
        wanted.reserve(indexEntries_.size());
        for (std::int32_t slot : indexEntries_) {
            if (inside(slot)) {
                wanted.push_back(slot);
            }
        }
        std::sort(wanted.begin(), wanted.end());
        wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
        records_.reserve(wanted.size());
        readSlots(
            data_, wanted,
            [&](std::int32_t slot, const unsigned char* record) {
                const auto* text = reinterpret_cast<const char*>(record);
                records_.emplace(
                    slot, BookContact { std::string(text + 1, record[0]), std::string(text + 257, record[256]) });
            },
            [&](std::int64_t done, std::int64_t) { report(std::min(done, work_.read)); }, keepAlive);
        report(work_.read);
    }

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

    // The records in slots: the added entries', then the updated ones'.
    // Records bound for consecutive slots go in one write.
    void writeRecords(const ImportResult& result, const std::vector<std::int32_t>& slots)
    {
        constexpr std::size_t MaxRun = 1024;
        std::vector<TRegistro> run;
        run.reserve(MaxRun);
        std::int32_t runStart = 0;
        const std::int64_t before = work_.read + work_.sorted;
        auto flush = [&](std::size_t written) {
            if (run.empty()) {
                return;
            }
            lock_.confirmHeld();
            data_.seek(runStart);
            data_.write(run.data(), static_cast<std::int64_t>(run.size()));
            run.clear();
            lock_.refresh();
            report(before + static_cast<std::int64_t>(written));
        };
        for (std::size_t i = 0; i < slots.size(); ++i) {
            const bool isAdded = i < result.added.size();
            const BookContact& source
                = batch_[isAdded ? result.added[i] : result.updated[i - result.added.size()].batchIndex];
            TRegistro record;
            record.setNome(isAdded ? source.name : result.updated[i - result.added.size()].name);
            record.setFone(source.phone);
            if (!run.empty()
                && (slots[i] != runStart + static_cast<std::int32_t>(run.size()) || run.size() == MaxRun)) {
                flush(i);
            }
            if (run.empty()) {
                runStart = slots[i];
            }
            run.push_back(record);
        }
        flush(slots.size());
        data_.sync();
        report(before + work_.written);
    }

    void writeMergedIndex(const ImportResult& result, const std::vector<std::int32_t>& slots)
    {
        // The slot of each batch entry added, and the added in name order.
        std::vector<std::int32_t> slotOf(batch_.size(), -1);
        for (std::size_t a = 0; a < result.added.size(); ++a) {
            slotOf[result.added[a]] = result.slots[a];
        }
        const std::vector<std::size_t>& added = addedByName_;
        std::vector<std::int32_t> replacement(bookKeys_.size(), -1);
        for (std::size_t u = 0; u < result.updated.size(); ++u) {
            replacement[result.updated[u].bookPosition] = slots[result.added.size() + u];
        }
        std::vector<std::int32_t> merged;
        merged.reserve(indexEntries_.size() + added.size());
        std::size_t next = 0;
        std::size_t position = 0; // among the entries inside the data file
        for (std::int32_t slot : indexEntries_) {
            // An entry outside the data file (a damaged index) stays where it is.
            if (!inside(slot)) {
                merged.push_back(slot);
                continue;
            }
            while (next < added.size() && batchKeys_[added[next]] < bookKeys_[position]) {
                merged.push_back(slotOf[added[next++]]);
            }
            merged.push_back(replacement[position] >= 0 ? replacement[position] : slot);
            ++position;
        }
        while (next < added.size()) {
            merged.push_back(slotOf[added[next++]]);
        }
        rewriteThroughScratch(
            index_, directory_ + Book::ScratchFileName, [&](TypedFile& scratch) { writeEntries(scratch, merged); },
            [this] { lock_.confirmHeld(); });
    }

    // The records the new index no longer names, freed as a deletion frees
    // its slot: after the index, so that a slot is never both live and free.
    void freeReplaced(const ImportResult& result)
    {
        if (result.updated.empty()) {
            return;
        }
        std::vector<std::int32_t> replaced;
        for (const UpdatedContact& updated : result.updated) {
            replaced.push_back(bookSlots_[updated.bookPosition]);
        }
        lock_.confirmHeld();
        free_.seek(free_.size());
        writeEntries(free_, replaced);
        free_.sync();
    }

    std::string directory_;
    WriterLock& lock_;
    TypedFile& data_;
    TypedFile& index_;
    TypedFile& free_;
    std::function<void()> reopenIndex_; // as the change opens its files again
    const std::vector<BookContact>& batch_;
    const ProgressReport& progress_;
    ImportOptions options_;
    ImportWork work_ {};
    std::unordered_map<std::int32_t, BookContact> records_; // of the slots the index names
    std::int64_t dataSlots_ = 0; // whole records in the data file
    std::vector<std::int32_t> indexEntries_;
    std::vector<std::int32_t> bookSlots_; // of the entries inside the data file, in index order
    std::vector<NameKey> bookKeys_; // beside bookSlots_
    std::vector<NameKey> batchKeys_;
    std::vector<std::size_t> addedByName_; // batch indexes
    std::vector<std::int32_t> freeEntries_;
    std::size_t freeEntriesTaken_ = 0; // from the front of the free-slot file
};

} // namespace

ImportResult planImport(
    const std::vector<BookContact>& book, const std::vector<BookContact>& batch, const ImportOptions& options)
{
    return plan([&](std::size_t position) -> const BookContact& { return book[position]; }, keysOf(book), batch,
        keysOf(batch), options);
}

ImportResult importContacts(const std::string& directory, WriterLock& lock, const std::vector<BookContact>& batch,
    const ProgressReport& progress, const ImportOptions& options)
{
    ImportResult result;
    // Opening the book for a change gives back lost slots, removes a leftover
    // TEMP.TMP and makes the files of a first start; on a share it opens
    // again each file that is not the one its name leads to, and drops the
    // pages the client cached. The import works through those files, and
    // the change closes them; on a failure it gives back what the import
    // took.
    Book::change(directory, lock, [&](Book& book) {
        // Nothing reads through the book while the import runs, and what it
        // read before would be stale after.
        book.forgetWhatWasRead();
        const auto reopenIndex = [&book] { book.reopenUntrusted({ &book.index_ }); };
        result
            = Import(directory, lock, book.data_, book.index_, book.free_, reopenIndex, batch, progress, options).run();
    });
    return result;
}
