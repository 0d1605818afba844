#pragma once
// Where a text from a file or the command line becomes the book's bytes.
//
// The book keeps names and phones as Windows-1252 bytes, at most 255 of
// them each. Reading the book, cp1252ToUtf8 (the book's one conversion,
// Windows1252.h) turns every byte into its character. Writing the book,
// toBookText takes UTF-8 and either gives the
// exact bytes to store or refuses the text, saying why; it never stores a
// text changed beyond these rules:
//
// - a letter followed by a combining accent (U+0300..U+036F) becomes the
//   precomposed letter when Windows-1252 has one ("Jose" + U+0301 -> "José"),
//   as Unicode's NFC does; so do the Angstrom and Kelvin signs;
// - a name loses its trailing blanks, as a name typed in the window does.
//
// Refused: bytes that are not UTF-8, a character Windows-1252 cannot hold
// (emoji, CJK, a combining accent left over...), any control character (C0
// such as tab, CR, LF and NUL; DEL; C1), a name made only of blanks and
// no-break spaces, and a text over 255 bytes (never cut).

#include "Windows1252.h"

#include <cstddef>
#include <string>
#include <string_view>

// The most bytes the book keeps of a name or a phone.
inline constexpr std::size_t MaxBookTextBytes = 255;

enum class BookField { Name, Phone };

enum class Refusal { None, InvalidUtf8, NotInWindows1252, ControlCharacter, EmptyName, TooLong };

struct Cp1252Text {
    std::string bytes; // what the book stores, when accepted
    Refusal refusal = Refusal::None;
    char32_t character
        = 0; // the character refused, for NotInWindows1252 and ControlCharacter; the byte, for InvalidUtf8
    std::size_t length = 0; // the bytes the text would take, for TooLong

    bool accepted() const { return refusal == Refusal::None; }
};

Cp1252Text toBookText(std::string_view utf8, BookField field);
