// Prints a book as JSON for the end-to-end tests: whether the book checker
// finds it sound, its faults, the entries in index order (names and phones as
// hexadecimal Windows-1252 bytes), the free slots oldest first, the slots
// neither live nor free, and the leftovers of a change.
//
//   book_dump DIRECTORY

#include "BookChecker.h"
#include "BookFormat.h"

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

namespace {

std::string hex(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::string quoted(const std::string& text)
{
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7f) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            out += escape;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

std::vector<std::int32_t> freeSlots(const std::filesystem::path& file)
{
    return bookformat::entries(bookformat::readFile(file));
}

template <class Item, class Show> void list(const std::vector<Item>& items, Show show)
{
    std::cout << "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        std::cout << (i ? ", " : "") << show(items[i]);
    }
    std::cout << "]";
}

} // namespace

int main(int argc, char* argv[])
{
    if (argc != 2) {
        std::cerr << "usage: book_dump DIRECTORY\n";
        return 2;
    }
    const std::filesystem::path dir = argv[1];
    const BookReport report = checkBook(dir);
    std::vector<std::pair<std::string, std::string>> entries;
    for (std::size_t i = 0; i < report.names.size(); ++i) {
        entries.emplace_back(report.names[i], report.phones[i]);
    }
    std::cout << "{\"sound\": " << (report.sound() ? "true" : "false") << ", \"faults\": ";
    list(report.faults, quoted);
    std::cout << ", \"entries\": ";
    list(entries, [](const auto& entry) { return "[\"" + hex(entry.first) + "\", \"" + hex(entry.second) + "\"]"; });
    std::cout << ", \"free\": ";
    list(freeSlots(dir / "ZORVA.MEI"), [](std::int32_t slot) { return std::to_string(slot); });
    std::cout << ", \"leaked\": ";
    list(report.leakedSlots, [](std::int32_t slot) { return std::to_string(slot); });
    std::cout << ", \"scratchLeft\": " << (report.scratchLeft ? "true" : "false")
              << ", \"lockLeft\": " << (report.lockLeft ? "true" : "false") << "}\n";
    return 0;
}
