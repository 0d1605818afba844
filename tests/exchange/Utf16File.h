#pragma once
// A text as the bytes of a UTF-16 file with its byte-order mark, as Windows
// programs save "Unicode" text.

#include <string>

inline std::string utf16File(const std::u16string& text, bool littleEndian = true)
{
    std::string bytes = littleEndian ? "\xFF\xFE" : "\xFE\xFF";
    for (const char16_t unit : text) {
        const char low = static_cast<char>(unit & 0xFF);
        const char high = static_cast<char>(unit >> 8);
        bytes += littleEndian ? low : high;
        bytes += littleEndian ? high : low;
    }
    return bytes;
}
