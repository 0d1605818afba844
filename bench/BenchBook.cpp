/*
 * Generates names and writes them as a book in two forms: the ZORVA files and a pair of SQLite
 * databases. BookNames gives its entries even numbers, so the odd numbers of randomNewName yield
 * names the book lacks, while randomPrefix cuts its text from a name that is there. Both writers
 * take the sorted names and flush the files and their directory before returning.
 */
#include "BenchBook.h"

#include "Collation.h"
#include "SqliteContender.h"
#include "TRegistro.h"
#include "TypedFile.h"

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <stdexcept>
#include <unistd.h>

namespace {

constexpr const char* NameWord = "Nome ";

std::string nameOf(std::int64_t number)
{
    char digits[16];
    // Padding to eight digits makes text order follow number order: 14 gives "Nome 00000014",
    // which sorts before "Nome 00000100".
    std::snprintf(digits, sizeof digits, "%08lld", static_cast<long long>(number));
    return NameWord + std::string(digits);
}

bool sortsBefore(const std::string& a, const std::string& b)
{
    return ComparaNomes(a, b) < 0;
}

// Appends to a file in large writes.
class BlockWriter {
public:
    explicit BlockWriter(const std::string& path)
        : path_(path)
    {
        fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd_ < 0) {
            throw std::runtime_error("cannot create " + path);
        }
    }
    ~BlockWriter()
    {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    void append(const void* bytes, std::size_t count)
    {
        const auto* from = static_cast<const unsigned char*>(bytes);
        buffer_.insert(buffer_.end(), from, from + count);
        if (buffer_.size() >= BlockBytes) {
            drain();
        }
    }
    // Must be called once all is appended: the destructor closes the file without writing what is
    // still in the buffer.
    void finish()
    {
        drain();
        if (::fsync(fd_) != 0 || ::close(fd_) != 0) {
            throw std::runtime_error("cannot flush " + path_);
        }
        // Keeps the destructor from closing the descriptor a second time.
        fd_ = -1;
    }

private:
    static constexpr std::size_t BlockBytes = 4 << 20;
    void drain()
    {
        std::size_t done = 0;
        while (done < buffer_.size()) {
            // write may take only part of the buffer, so the loop goes on from where it stopped.
            ssize_t put = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
            if (put <= 0) {
                throw std::runtime_error("cannot write " + path_);
            }
            done += static_cast<std::size_t>(put);
        }
        buffer_.clear();
    }

    std::string path_;
    int fd_ = -1;
    std::vector<unsigned char> buffer_;
};

void appendInt32(BlockWriter& file, std::int64_t value)
{
    unsigned char bytes[4];
    storeInt32LE(static_cast<std::int32_t>(value), bytes);
    file.append(bytes, sizeof bytes);
}

} // namespace

BookNames::BookNames(std::int64_t entries)
{
    names_.reserve(static_cast<std::size_t>(entries));
    for (std::int64_t i = 0; i < entries; ++i) {
        names_.push_back(nameOf(2 * i));
    }
    // The names are made in number order; they are sorted only if ComparaNomes orders them
    // otherwise, since positionOf's binary search relies on its order.
    if (!std::is_sorted(names_.begin(), names_.end(), sortsBefore)) {
        std::sort(names_.begin(), names_.end(), sortsBefore);
    }
}

// Entries carry the even numbers below twice their count, in whatever order.
std::string randomNewName(std::int64_t entries, Random& random)
{
    // Needs at least one entry, as the range must not be empty. With 5 entries the result carries
    // an odd number from 1 to 9.
    std::uniform_int_distribution<std::int64_t> entry(0, entries - 1);
    return nameOf(2 * entry(random) + 1);
}

std::string randomPrefix(std::int64_t entries, Random& random)
{
    std::uniform_int_distribution<std::int64_t> entry(0, entries - 1);
    const std::string name = nameOf(2 * entry(random));
    // The word with its space has 5 characters and a full name 13, so the length runs from 6 to 13
    // and at least one digit is kept.
    std::uniform_int_distribution<std::size_t> length(std::string(NameWord).size() + 1, name.size());
    return name.substr(0, length(random));
}

std::int64_t BookNames::positionOf(const std::string& name) const
{
    // For a name in the book this is its index; for a new one it is where it must be inserted to
    // keep the order.
    return std::lower_bound(names_.begin(), names_.end(), name, sortsBefore) - names_.begin();
}

void flushPath(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || ::fsync(fd) != 0) {
        throw std::runtime_error("cannot flush " + path);
    }
    ::close(fd);
}

void writeAgendaBook(const std::string& directory, const BookNames& names)
{
    BlockWriter data(directory + "ZORVA.MDF");
    BlockWriter index(directory + "ZORVA.MDI");
    TRegistro record;
    // Records are laid down in name order, so entry i names slot i. Three names give index 0, 1,
    // 2, and the spare record after them is slot 3, the one number in the free-slot file.
    for (std::int64_t slot = 0; slot < names.size(); ++slot) {
        const std::string& name = names.sorted()[static_cast<std::size_t>(slot)];
        record.setNome(name);
        record.setFone(BookNames::phoneOf(name));
        data.append(&record, sizeof record);
        appendInt32(index, slot);
    }
    // The free slot: a record no entry refers to.
    record.setNome("");
    record.setFone("");
    data.append(&record, sizeof record);
    data.finish();
    index.finish();

    BlockWriter freeSlots(directory + "ZORVA.MEI");
    appendInt32(freeSlots, names.size());
    freeSlots.finish();
    flushPath(directory);
}

void writeSqliteBooks(const std::string& walPath, const std::string& rollbackPath, const BookNames& names)
{
    SqliteContender::create(walPath, names.sorted(), "WAL");
    // The closed WAL database holds everything in its main file: a copy of
    // it, switched to the rollback journal, is the same book.
    std::filesystem::copy_file(walPath, rollbackPath, std::filesystem::copy_options::overwrite_existing);
    SqliteContender::switchJournal(rollbackPath, "DELETE");
    for (const std::string& path : { walPath, rollbackPath }) {
        flushPath(path);
    }
    // Keeps the path up to and including its last slash, so "books/wal.db" flushes "books/", which
    // makes the new file names durable too.
    flushPath(walPath.substr(0, walPath.find_last_of('/') + 1));
}
