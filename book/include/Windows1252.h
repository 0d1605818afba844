#pragma once
// The one conversion between the book's Windows-1252 bytes and Unicode, for
// every front end and the exchange formats. Every byte has a character and
// back: the five bytes Windows-1252 leaves undefined (0x81, 0x8D, 0x8F,
// 0x90, 0x9D) read as the C1 control characters of the same number, as
// Windows reads them, so that no byte a book holds is lost on the way to a
// screen, a file and back.

#include <string>
#include <string_view>

// The character of a byte of the book.
char32_t cp1252CharacterOf(unsigned char byte);

// The Windows-1252 byte of a character, or -1 when it has none. The five
// undefined bytes answer for the C1 controls of the same number.
int cp1252ByteOf(char32_t character);

// The bytes as UTF-8, each its character.
std::string cp1252ToUtf8(std::string_view bytes);

// A Unicode character (a scalar value) as UTF-8, appended to out.
void appendUtf8(std::string& out, char32_t character);
