#pragma once
// Windows-1252, the character set of the book's bytes, at the window's edge:
// the store keeps bytes, the widgets Unicode. Conversion goes through glibc's
// iconv ("WINDOWS-1252").
//
// The five bytes that Windows-1252 leaves undefined (0x81, 0x8D, 0x8F, 0x90,
// 0x9D) stand for the control characters of the same number, as Windows
// itself reads them, so that every byte a book holds survives a round trip.

#include <QString>

#include <optional>
#include <string>
#include <string_view>

namespace cp1252 {

// The characters of Windows-1252 bytes.
QString toUnicode(std::string_view bytes);

// The Windows-1252 bytes of a text, or nothing when one of its characters has
// no byte there.
std::optional<std::string> fromUnicode(const QString& text);

// Whether every character of the text has a Windows-1252 byte.
bool canHold(const QString& text);

} // namespace cp1252
