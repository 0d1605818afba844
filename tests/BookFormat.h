#pragma once
// The book's file formats as the tests read and write them, byte by byte and
// independently of the code under test: records of 512 bytes (a length byte
// and 255 characters of the name, the same of the number), index and
// free-slot entries of four bytes, little-endian. Every test-side reader of a
// book goes through here.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace bookformat {

inline constexpr std::size_t RecordSize = 512;

struct Record {
    std::string nome;
    std::string fone;
};

// A whole file's bytes; present tells whether it could be opened.
std::vector<unsigned char> readFile(const std::filesystem::path& path, bool* present = nullptr);

// The four-byte entries of an index or free-slot file; a trailing partial
// entry is left out.
std::vector<std::int32_t> entries(const std::vector<unsigned char>& bytes);
std::vector<unsigned char> entryBytes(const std::vector<std::int32_t>& values);

// The record of slot in a data file's bytes; the slot must be inside.
Record record(const std::vector<unsigned char>& data, std::int32_t slot);
std::vector<unsigned char> recordBytes(const Record& record);

} // namespace bookformat
