#pragma once
// UTF-8 at its smallest: reading one character, writing one, and checking a
// whole text. A character is a Unicode scalar value; overlong forms,
// surrogates and values past U+10FFFF are invalid.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace utf8 {

// U+FFFD, which stands for what could not be read.
inline constexpr char32_t Replacement = 0xFFFD;

// The character at the start of text and how many bytes it takes, or nothing
// when the bytes there are not UTF-8 (then one byte is to be skipped).
struct Decoded {
    char32_t character;
    std::size_t length;
};
std::optional<Decoded> decodeFirst(std::string_view text);

void append(std::string& out, char32_t character);

bool isValid(std::string_view text);

// The text, with every byte that is not part of a UTF-8 character read as
// U+FFFD.
std::string repaired(std::string_view text);

} // namespace utf8
