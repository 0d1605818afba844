/*
 * Turns entries and slot lists into the raw bytes of a book and writes them out as its three
 * files. The lists are written as given and not compared with the records, so a test can also set
 * up a book whose files disagree.
 */
#include "BookFiles.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace {

std::string record(const BookEntry& entry)
{
    // The zero fill pads both texts. Each text follows its length byte, nome from offset 1 and
    // fone from 257, so a nome of 255 bytes ends just before fone's length.
    std::string bytes(512, '\0');
    bytes[0] = static_cast<char>(entry.nome.size());
    bytes.replace(1, entry.nome.size(), entry.nome);
    bytes[256] = static_cast<char>(entry.fone.size());
    bytes.replace(257, entry.fone.size(), entry.fone);
    return bytes;
}

std::string recordNumbers(const std::vector<std::int32_t>& numbers)
{
    std::string bytes;
    for (std::int32_t number : numbers) {
        const auto value = static_cast<std::uint32_t>(number);
        // Lowest byte first, four bytes a number: 258 becomes 02 01 00 00.
        for (int shift = 0; shift < 32; shift += 8) {
            bytes += static_cast<char>((value >> shift) & 0xFF);
        }
    }
    return bytes;
}

} // namespace

void writeBookFile(const QString& directory, const char* name, const std::string& bytes)
{
    QFile file(QDir(directory).filePath(QLatin1String(name)));
    // A failed ASSERT leaves only this function, so writeBook still goes on to the next file.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes.data(), static_cast<qint64>(bytes.size())), static_cast<qint64>(bytes.size()));
}

void writeBook(const QString& directory, const std::vector<BookEntry>& records, const std::vector<std::int32_t>& index,
    const std::vector<std::int32_t>& freeSlots)
{
    std::string data;
    for (const BookEntry& entry : records) {
        data += record(entry);
    }
    writeBookFile(directory, "ZORVA.MDF", data);
    writeBookFile(directory, "ZORVA.MDI", recordNumbers(index));
    writeBookFile(directory, "ZORVA.MEI", recordNumbers(freeSlots));
}
