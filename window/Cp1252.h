#pragma once
// Windows-1252, the character set of the book's bytes, at the window's edge:
// the store keeps bytes, the widgets Unicode. The conversion is the book's
// one (Windows1252.h): the five bytes Windows-1252 leaves undefined stand for
// the C1 controls of the same number, so that every byte a book holds
// survives a round trip.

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
