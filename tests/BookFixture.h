#pragma once
// A book directory for a test, made and read byte by byte, independently of
// the code under test: records of 512 bytes (length byte and 255 characters
// of the name, the same of the number), index and free-slot entries of four
// bytes, little-endian.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

struct FixtureRecord {
    std::string nome;
    std::string fone;
};

class BookFixture {
public:
    BookFixture();
    ~BookFixture();
    BookFixture(const BookFixture&) = delete;
    BookFixture& operator=(const BookFixture&) = delete;

    const std::filesystem::path& dir() const { return dir_; }
    // The executable's path: the book lives beside it.
    std::string executable() const { return (dir_ / "zorva").string(); }
    std::filesystem::path file(const std::string& name) const { return dir_ / name; }

    // Writes the three files: records in slot order, the index and the free
    // slots as record numbers.
    void write(const std::vector<FixtureRecord>& records, const std::vector<std::int32_t>& index,
        const std::vector<std::int32_t>& freeSlots = {});
    // A book of these names (in this order in the index, slot i for name i).
    void writeNames(const std::vector<std::string>& names);

    std::vector<unsigned char> bytes(const std::string& name) const;
    void writeBytes(const std::string& name, const std::vector<unsigned char>& bytes) const;
    std::vector<std::int32_t> ints(const std::string& name) const;
    FixtureRecord record(std::int32_t slot) const;
    // The names in index order.
    std::vector<std::string> indexNames() const;
    std::vector<std::int32_t> index() const { return ints("ZORVA.MDI"); }
    std::vector<std::int32_t> freeSlots() const { return ints("ZORVA.MEI"); }
    std::uintmax_t size(const std::string& name) const { return std::filesystem::file_size(file(name)); }
    bool exists(const std::string& name) const { return std::filesystem::exists(file(name)); }
    // Directories beside the book (the copies a repair or a rebuild keeps).
    int backupDirectories() const;

    static std::vector<unsigned char> recordBytes(const FixtureRecord& record);
    static std::vector<unsigned char> intBytes(const std::vector<std::int32_t>& values);

private:
    std::filesystem::path dir_;
};
