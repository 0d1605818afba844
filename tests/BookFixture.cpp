#include "BookFixture.h"

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <stdlib.h>

BookFixture::BookFixture()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "agenda-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    dir_ = pattern;
}

BookFixture::~BookFixture()
{
    std::error_code ignored;
    std::filesystem::permissions(dir_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(dir_, ignored);
}

std::vector<unsigned char> BookFixture::recordBytes(const FixtureRecord& record)
{
    std::vector<unsigned char> bytes(512, 0);
    bytes[0] = static_cast<unsigned char>(record.nome.size());
    std::copy(record.nome.begin(), record.nome.end(), bytes.begin() + 1);
    bytes[256] = static_cast<unsigned char>(record.fone.size());
    std::copy(record.fone.begin(), record.fone.end(), bytes.begin() + 257);
    return bytes;
}

std::vector<unsigned char> BookFixture::intBytes(const std::vector<std::int32_t>& values)
{
    std::vector<unsigned char> bytes;
    for (std::int32_t value : values) {
        auto bits = static_cast<std::uint32_t>(value);
        for (int i = 0; i < 4; ++i) {
            bytes.push_back(static_cast<unsigned char>(bits >> (8 * i)));
        }
    }
    return bytes;
}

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
        index.push_back(static_cast<std::int32_t>(records.size()));
        records.push_back({name, "tel " + name});
    }
    write(records, index);
}

std::vector<unsigned char> BookFixture::bytes(const std::string& name) const
{
    std::ifstream in(file(name), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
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
    auto raw = bytes(name);
    std::vector<std::int32_t> values;
    for (std::size_t i = 0; i + 4 <= raw.size(); i += 4) {
        std::uint32_t bits = raw[i] | (raw[i + 1] << 8) | (raw[i + 2] << 16) | (static_cast<std::uint32_t>(raw[i + 3]) << 24);
        values.push_back(static_cast<std::int32_t>(bits));
    }
    return values;
}

FixtureRecord BookFixture::record(std::int32_t slot) const
{
    auto raw = bytes("ZORVA.MDF");
    std::size_t at = static_cast<std::size_t>(slot) * 512;
    if (at + 512 > raw.size()) {
        throw std::out_of_range("no such slot");
    }
    FixtureRecord record;
    record.nome.assign(raw.begin() + static_cast<std::ptrdiff_t>(at) + 1,
                       raw.begin() + static_cast<std::ptrdiff_t>(at) + 1 + raw[at]);
    record.fone.assign(raw.begin() + static_cast<std::ptrdiff_t>(at) + 257,
                       raw.begin() + static_cast<std::ptrdiff_t>(at) + 257 + raw[at + 256]);
    return record;
}

std::vector<std::string> BookFixture::indexNames() const
{
    std::vector<std::string> names;
    for (std::int32_t slot : index()) {
        names.push_back(record(slot).nome);
    }
    return names;
}
