/*
 * Reads, writes, checks and mends UTF-8 one character at a time. decodeFirst holds the rules for
 * what is valid; isValid and repaired both walk a text by calling it and cutting off the length it
 * returns, so a change there changes both.
 */
#include "Utf8.h"

#include "Windows1252.h"

namespace utf8 {

std::optional<Decoded> decodeFirst(std::string_view text)
{
    if (text.empty()) {
        return std::nullopt;
    }
    const auto lead = static_cast<unsigned char>(text[0]);
    if (lead < 0x80) {
        return Decoded { lead, 1 };
    }
    std::size_t length;
    char32_t character;
    char32_t smallest;
    if ((lead & 0xE0) == 0xC0) {
        length = 2, character = lead & 0x1F, smallest = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, character = lead & 0x0F, smallest = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, character = lead & 0x07, smallest = 0x10000;
    } else {
        return std::nullopt;
    }
    if (text.size() < length) {
        return std::nullopt;
    }
    for (std::size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[i]);
        if ((next & 0xC0) != 0x80) {
            return std::nullopt;
        }
        character = (character << 6) | (next & 0x3F);
    }
    // smallest is the lowest value that needs this many bytes, which catches overlong forms: C0 AF
    // decodes to 2F, below 80, and is refused.
    if (character < smallest || character > 0x10FFFF || (character >= 0xD800 && character <= 0xDFFF)) {
        return std::nullopt;
    }
    return Decoded { character, length };
}

void append(std::string& out, char32_t character)
{
    appendUtf8(out, character);
}

bool isValid(std::string_view text)
{
    while (!text.empty()) {
        const auto decoded = decodeFirst(text);
        if (!decoded) {
            return false;
        }
        text.remove_prefix(decoded->length);
    }
    return true;
}

std::string repaired(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        const auto decoded = decodeFirst(text);
        if (decoded) {
            out.append(text.substr(0, decoded->length));
            text.remove_prefix(decoded->length);
        } else {
            // One mark for each byte skipped: a three-byte character cut to E2 82 becomes two
            // U+FFFD, and a valid character after it is kept.
            append(out, Replacement);
            text.remove_prefix(1);
        }
    }
    return out;
}

} // namespace utf8
