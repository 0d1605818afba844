#include "Cp1252.h"

#include "Windows1252.h"

namespace cp1252 {

QString toUnicode(std::string_view bytes)
{
    QString text;
    text.reserve(static_cast<qsizetype>(bytes.size()));
    for (const char byte : bytes) {
        text += QChar(static_cast<char16_t>(cp1252CharacterOf(static_cast<unsigned char>(byte))));
    }
    return text;
}

std::optional<std::string> fromUnicode(const QString& text)
{
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(text.size()));
    // A surrogate (half of a character past U+FFFF) has no byte, as no
    // character past U+FFFF has.
    for (const QChar c : text) {
        const int byte = c.isSurrogate() ? -1 : cp1252ByteOf(c.unicode());
        if (byte < 0) {
            return std::nullopt;
        }
        bytes += static_cast<char>(byte);
    }
    return bytes;
}

bool canHold(const QString& text)
{
    return fromUnicode(text).has_value();
}

} // namespace cp1252
