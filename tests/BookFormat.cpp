/*
 * Converts between a book's raw bytes and the values tests work with. Each decoder has an encoder
 * that undoes it, and all of them work on byte vectors in memory; only readFile touches the disk.
 */
#include "BookFormat.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace bookformat {

std::vector<unsigned char> readFile(const std::filesystem::path& path, bool* present)
{
    std::ifstream in(path, std::ios::binary);
    if (present != nullptr) {
        *present = static_cast<bool>(in);
    }
    // A stream that failed to open yields no bytes, so only present separates a missing file from
    // an empty one.
    return { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
}

std::vector<std::int32_t> entries(const std::vector<unsigned char>& bytes)
{
    std::vector<std::int32_t> values;
    for (std::size_t i = 0; i + 4 <= bytes.size(); i += 4) {
        // The top byte is widened to unsigned first, since shifting a promoted int by 24 could
        // reach the sign bit. Bytes 2C 01 00 00 give 300, and four FF bytes give -1.
        const std::uint32_t bits
            = bytes[i] | (bytes[i + 1] << 8) | (bytes[i + 2] << 16) | (static_cast<std::uint32_t>(bytes[i + 3]) << 24);
        values.push_back(static_cast<std::int32_t>(bits));
    }
    return values;
}

std::vector<unsigned char> entryBytes(const std::vector<std::int32_t>& values)
{
    std::vector<unsigned char> bytes;
    for (std::int32_t value : values) {
        const auto bits = static_cast<std::uint32_t>(value);
        for (int i = 0; i < 4; ++i) {
            bytes.push_back(static_cast<unsigned char>(bits >> (8 * i)));
        }
    }
    return bytes;
}

Record record(const std::vector<unsigned char>& data, std::int32_t slot)
{
    const std::size_t at = static_cast<std::size_t>(slot) * RecordSize;
    // With 1024 bytes, slot 1 ends exactly at the end and passes, while slot 2 is refused. A
    // negative slot is caught before its offset is used.
    if (slot < 0 || at + RecordSize > data.size()) {
        throw std::out_of_range("no such slot");
    }
    const auto text = [&](std::size_t field) {
        const auto begin = data.begin() + static_cast<std::ptrdiff_t>(at + field) + 1;
        return std::string(begin, begin + data[at + field]);
    };
    return { text(0), text(256) };
}

std::vector<unsigned char> recordBytes(const Record& record)
{
    // Bytes after each text stay zero. Each text may have at most 255 characters, as one byte
    // holds its length.
    std::vector<unsigned char> bytes(RecordSize, 0);
    bytes[0] = static_cast<unsigned char>(record.nome.size());
    std::copy(record.nome.begin(), record.nome.end(), bytes.begin() + 1);
    bytes[256] = static_cast<unsigned char>(record.fone.size());
    std::copy(record.fone.begin(), record.fone.end(), bytes.begin() + 257);
    return bytes;
}

} // namespace bookformat
