/*
 * Makes a temporary directory, fills it with a book and reads the book back for a test's
 * assertions. Encoding and decoding are left to bookformat, and what remains here is files and
 * paths. Nothing is cached: each reader opens its file again, so a test sees what the code under
 * test has just written.
 */
#include "BookFixture.h"

#include "BookFormat.h"

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <stdlib.h>

BookFixture::BookFixture()
{
    // mkdtemp overwrites the six X characters in place, so the string must be writable and holds
    // the real path afterwards.
    std::string pattern = (std::filesystem::temp_directory_path() / "agenda-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    dir_ = pattern;
}

BookFixture::~BookFixture()
{
    std::error_code ignored;
    // A test may have taken permissions off the directory, and without them its content could not
    // be removed. The error_code overloads keep the destructor from throwing.
    std::filesystem::permissions(dir_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(dir_, ignored);
}

std::vector<unsigned char> BookFixture::recordBytes(const FixtureRecord& record)
{
    return bookformat::recordBytes({ record.nome, record.fone });
}

std::vector<unsigned char> BookFixture::intBytes(const std::vector<std::int32_t>& values)
{
    return bookformat::entryBytes(values);
}

// The index and free slots are written as given, unchecked, so a test can also lay out a damaged
// book.
void BookFixture::write(const std::vector<FixtureRecord>& records, const std::vector<std::int32_t>& index,
    const std::vector<std::int32_t>& freeSlots)
{
    std::vector<unsigned char> data;
    for (const FixtureRecord& record : records) {
        auto bytes = recordBytes(record);
        data.insert(data.end(), bytes.begin(), bytes.end());
    }
    writeBytes("ZORVA.MDF", data);
    writeBytes("ZORVA.MDI", intBytes(index));
    writeBytes("ZORVA.MEI", intBytes(freeSlots));
}

void BookFixture::writeNames(const std::vector<std::string>& names)
{
    std::vector<FixtureRecord> records;
    std::vector<std::int32_t> index;
    for (const std::string& name : names) {
        // The size before the push is the slot the record is about to get: 0 for the first name, 1
        // for the second. The names are not sorted here.
        index.push_back(static_cast<std::int32_t>(records.size()));
        records.push_back({ name, "tel " + name });
    }
    write(records, index);
}

// A file that cannot be opened reads as empty, and ints() then returns no entries; exists() tells
// the two cases apart.
std::vector<unsigned char> BookFixture::bytes(const std::string& name) const
{
    return bookformat::readFile(file(name));
}

void BookFixture::writeBytes(const std::string& name, const std::vector<unsigned char>& bytes) const
{
    std::ofstream out(file(name), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        throw std::runtime_error("cannot write " + name);
    }
}

std::vector<std::int32_t> BookFixture::ints(const std::string& name) const
{
    return bookformat::entries(bytes(name));
}

FixtureRecord BookFixture::record(std::int32_t slot) const
{
    auto found = bookformat::record(bytes("ZORVA.MDF"), slot);
    return { found.nome, found.fone };
}

// An index of 2, 0 yields the name in slot 2 and then the one in slot 0; an entry outside the data
// file raises std::out_of_range.
std::vector<std::string> BookFixture::indexNames() const
{
    std::vector<std::string> names;
    for (std::int32_t slot : index()) {
        names.push_back(record(slot).nome);
    }
    return names;
}

int BookFixture::backupDirectories() const
{
    int directories = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
        directories += entry.is_directory() ? 1 : 0;
    }
    return directories;
}
