/*
 * Two passes copy a text and put \xNN in place of its control characters. The first takes each
 * byte as a character; the second decodes UTF-8 first, so that a continuation byte such as 0x81
 * inside a character is not taken for a control.
 */
#include "ShownText.h"

#include "Utf8.h"

namespace {

bool isControl(unsigned char byte)
{
    return byte < 0x20 || byte == 0x7F || byte == 0x81 || byte == 0x8D || byte == 0x8F || byte == 0x90 || byte == 0x9D;
}

void appendByte(std::string& shown, unsigned char byte)
{
    static constexpr char Hex[] = "0123456789ABCDEF";
    shown += "\\x";
    // High half first: 0x1B gives 1, then B.
    shown += Hex[byte >> 4];
    shown += Hex[byte & 0xF];
}

} // namespace

std::string withControlsShown(std::string_view windows1252)
{
    std::string shown;
    shown.reserve(windows1252.size());
    for (const char c : windows1252) {
        const auto byte = static_cast<unsigned char>(c);
        if (isControl(byte)) {
            appendByte(shown, byte);
        } else {
            shown += c;
        }
    }
    return shown;
}

std::string utf8WithControlsShown(std::string_view utf8)
{
    std::string shown;
    while (!utf8.empty()) {
        const auto decoded = utf8::decodeFirst(utf8);
        if (!decoded) {
            appendByte(shown, static_cast<unsigned char>(utf8.front()));
            // One byte only, so that decoding starts again at the very next one and the loop
            // always ends.
            utf8.remove_prefix(1);
            continue;
        }
        const char32_t c = decoded->character;
        if (c < 0x20 || (c >= 0x7F && c < 0xA0)) {
            // Below 0xA0 the cast loses nothing: U+0085 shows as \x85.
            appendByte(shown, static_cast<unsigned char>(c));
        } else {
            shown.append(utf8.substr(0, decoded->length));
        }
        utf8.remove_prefix(decoded->length);
    }
    return shown;
}
