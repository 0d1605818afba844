/*
 * Converts between Windows-1252 bytes and Unicode characters, and whole strings to UTF-8. Only
 * bytes 0x80 to 0x9F need the table, which serves both directions; the others equal their code
 * points. cp1252ToUtf8 looks up each byte and passes the character to appendUtf8.
 */
#include "Windows1252.h"

#include <algorithm>
#include <array>

namespace {

// The characters of bytes 0x80..0x9F; the others are Latin-1's own.
// clang-format off
constexpr std::array<char32_t, 32> HighBytes = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, // 80
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F, // 88
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, // 90
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178, // 98
};
// clang-format on

} // namespace

void appendUtf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        // U+20AC becomes E2 82 AC: its top four bits, then two groups of six.
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

char32_t cp1252CharacterOf(unsigned char byte)
{
    return byte >= 0x80 && byte < 0xA0 ? HighBytes[byte - 0x80] : byte;
}

int cp1252ByteOf(char32_t character)
{
    if (character < 0x80 || (character >= 0xA0 && character <= 0xFF)) {
        return static_cast<int>(character);
    }
    // The index gives the byte: 0x20AC at index 0 is 0x80. Table entries equal to their own byte,
    // such as 0x81, come back unchanged; -1 means no byte stands for the character.
    const auto found = std::find(HighBytes.begin(), HighBytes.end(), character);
    return found == HighBytes.end() ? -1 : 0x80 + static_cast<int>(found - HighBytes.begin());
}

std::string cp1252ToUtf8(std::string_view bytes)
{
    std::string out;
    // A minimum only, as one byte becomes up to three in UTF-8.
    out.reserve(bytes.size());
    for (const char byte : bytes) {
        appendUtf8(out, cp1252CharacterOf(static_cast<unsigned char>(byte)));
    }
    return out;
}
