#include "BookCheck.h"

#include "Book.h"
#include "Collation.h"
#include "EInOutError.h"
#include "FileSystem.h"
#include "Rewrite.h"
#include "TRegistro.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include <map>

namespace {

// Opens path read-only; false when there is no file.
bool openIfPresent(TypedFile& file, const std::string& path)
{
    file.assign(path);
    try {
        file.openReadOnly();
    } catch (const EInOutError& error) {
        if (error.code() == ENOENT) {
            return false;
        }
        throw;
    }
    return true;
}

std::int64_t extraBytesOf(TypedFile& file)
{
    return file.byteSize() % static_cast<std::int64_t>(file.recordSize());
}

std::optional<std::string> readSmallFile(const std::string& path)
{
    FileSystem& fs = fileSystem();
    const int fd = fs.open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0);
    if (fd < 0) {
        return std::nullopt;
    }
    char buffer[1024];
    const ssize_t n = fs.pread(fd, buffer, sizeof buffer, 0);
    fs.close(fd);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

class Checker {
public:
    Checker(const std::string& directory, const ProgressReport& progress)
        : directory_(directory)
        , progress_(progress)
    {
    }

    BookCheckResult run()
    {
        const RecordFileContents index = readSlotFile(directory_ + Book::IndexFileName);
        const RecordFileContents free = readSlotFile(directory_ + Book::FreeFileName);
        const DataFileNames data = readDataFileNames(directory_ + Book::DataFileName, progress_);
        checkFile(Book::DataFileName, data.present, data.extraBytes);
        checkFile(Book::IndexFileName, index.present, index.extraBytes);
        checkFile(Book::FreeFileName, free.present, free.extraBytes);
        result_.slots = static_cast<std::int64_t>(data.names.size());
        result_.indexEntries = static_cast<std::int64_t>(index.entries.size());
        result_.freeEntries = static_cast<std::int64_t>(free.entries.size());
        indexPositionOf_.assign(data.names.size(), -1);
        freePositionOf_.assign(data.names.size(), -1);
        checkIndex(index.entries, data.names);
        checkFree(free.entries);
        if (data.present && index.present && free.present) {
            checkLost();
        }
        checkLeftovers();
        return std::move(result_);
    }

private:
    void add(BookFault fault) { result_.faults.push_back(std::move(fault)); }

    void checkFile(const char* name, bool present, std::int64_t extraBytes)
    {
        if (!present) {
            add({ .kind = BookFaultKind::MissingFile, .file = name });
        } else if (extraBytes != 0) {
            add({ .kind = BookFaultKind::PartialRecord, .file = name, .extraBytes = extraBytes });
        }
    }

    bool inside(std::int32_t slot) const
    {
        return slot >= 0 && static_cast<std::size_t>(slot) < indexPositionOf_.size();
    }

    void checkIndex(const std::vector<std::int32_t>& entries, const std::vector<std::string>& names)
    {
        const std::string* previous = nullptr;
        for (std::size_t position = 0; position < entries.size(); ++position) {
            const std::int32_t slot = entries[position];
            const auto at = static_cast<std::int64_t>(position);
            if (!inside(slot)) {
                add({ .kind = BookFaultKind::IndexOutside, .file = Book::IndexFileName, .position = at, .slot = slot });
                continue;
            }
            std::int64_t& first = indexPositionOf_[static_cast<std::size_t>(slot)];
            if (first >= 0) {
                add({ .kind = BookFaultKind::SlotTwiceInIndex,
                    .file = Book::IndexFileName,
                    .position = at,
                    .otherPosition = first,
                    .slot = slot });
            } else {
                first = at;
            }
            const std::string& name = names[static_cast<std::size_t>(slot)];
            if (previous != nullptr) {
                const int order = ComparaNomes(*previous, name);
                if (order >= 0) {
                    add({ .kind = order > 0 ? BookFaultKind::IndexOutOfOrder : BookFaultKind::IndexEqualNames,
                        .file = Book::IndexFileName,
                        .position = at,
                        .slot = slot,
                        .name = name,
                        .previousName = *previous });
                }
            }
            previous = &name;
        }
    }

    void checkFree(const std::vector<std::int32_t>& entries)
    {
        for (std::size_t position = 0; position < entries.size(); ++position) {
            const std::int32_t slot = entries[position];
            const auto at = static_cast<std::int64_t>(position);
            if (!inside(slot)) {
                add({ .kind = BookFaultKind::FreeOutside, .file = Book::FreeFileName, .position = at, .slot = slot });
                continue;
            }
            const std::int64_t live = indexPositionOf_[static_cast<std::size_t>(slot)];
            std::int64_t& first = freePositionOf_[static_cast<std::size_t>(slot)];
            if (live >= 0) {
                add({ .kind = BookFaultKind::SlotLiveAndFree,
                    .file = Book::FreeFileName,
                    .position = at,
                    .otherPosition = live,
                    .slot = slot });
            } else if (first >= 0) {
                add({ .kind = BookFaultKind::SlotTwiceFree,
                    .file = Book::FreeFileName,
                    .position = at,
                    .otherPosition = first,
                    .slot = slot });
            }
            if (first < 0) {
                first = at;
            }
        }
    }

    void checkLost()
    {
        for (std::size_t slot = 0; slot < indexPositionOf_.size(); ++slot) {
            if (indexPositionOf_[slot] < 0 && freePositionOf_[slot] < 0) {
                add({ .kind = BookFaultKind::SlotLost, .slot = static_cast<std::int32_t>(slot) });
            }
        }
    }

    void checkLeftovers()
    {
        struct stat info { };
        if (fileSystem().lstat(directory_ + Book::ScratchFileName, &info) == 0) {
            add({ .kind = BookFaultKind::ScratchLeft, .file = Book::ScratchFileName });
        }
        if (fileSystem().lstat(directory_ + WriterLock::FileName, &info) == 0) {
            BookFault fault { .kind = BookFaultKind::LockLeft, .file = WriterLock::FileName };
            if (auto text = readSmallFile(directory_ + WriterLock::FileName)) {
                fault.holder = LockHolder::fromText(*text);
            }
            add(std::move(fault));
        }
    }

    std::string directory_;
    const ProgressReport& progress_;
    BookCheckResult result_;
    std::vector<std::int64_t> indexPositionOf_; // by slot: its first index position, or -1
    std::vector<std::int64_t> freePositionOf_; // by slot: its first free-slot position, or -1
};

} // namespace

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

DataFileNames readDataFileNames(
    const std::string& path, const ProgressReport& progress, const std::function<void()>& keepAlive)
{
    DataFileNames contents;
    TypedFile file(sizeof(TRegistro));
    contents.present = openIfPresent(file, path);
    if (!contents.present) {
        return contents;
    }
    contents.extraBytes = extraBytesOf(file);
    const std::int64_t total = file.size();
    contents.names.reserve(static_cast<std::size_t>(total));
    readInBlocks(
        file,
        [&](const unsigned char* records, std::int64_t n) {
            for (std::int64_t i = 0; i < n; ++i) {
                const unsigned char* record = records + i * static_cast<std::int64_t>(sizeof(TRegistro));
                contents.names.emplace_back(reinterpret_cast<const char*>(record) + 1, record[0]);
            }
            reportProgress(progress, static_cast<std::int64_t>(contents.names.size()), total);
            return true;
        },
        keepAlive);
    file.close();
    return contents;
}

BookCheckResult checkBookStructure(const std::string& directory, const ProgressReport& progress)
{
    return Checker(directory, progress).run();
}
