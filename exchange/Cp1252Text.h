#pragma once
// The one place where the book's bytes meet Unicode text.
//
// The book keeps names and phones as Windows-1252 bytes, at most 255 of
// them each. Reading the book, cp1252ToUtf8 turns every byte into its
// character (the five bytes Windows-1252 leaves undefined, 0x81 0x8D 0x8F
// 0x90 0x9D, become the control characters of the same number, as Windows
// reads them). Writing the book, toBookText takes UTF-8 and either gives the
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

#include <cstddef>
#include <string>
#include <string_view>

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

// Why a text was refused, in Portuguese, for the admin: "o telefone tem um
// caractere de controle (U+0009)".
std::string describeRefusal(const Cp1252Text& text, BookField field);

std::string cp1252ToUtf8(std::string_view bytes);

// The Windows-1252 byte of a character, or -1 when it has none. The five
// undefined bytes answer for the C1 controls of the same number.
int cp1252ByteOf(char32_t character);
