/*
 * Makes text fit to show on a terminal, walking it from the front and cutting off what has been
 * written out. Runs of printable ASCII are copied whole; otherwise one UTF-8 character, or one
 * byte that does not decode, is handled at a time. bookTextForTerminal converts Windows-1252 first
 * and then takes the same path.
 */
#include "TerminalText.h"

#include "Cp1252Text.h"
#include "Utf8.h"

#include <algorithm>
#include <cstdio>

namespace {

// Unicode's format characters that reorder or hide text: the marks of
// direction, the zero-width ones, the line and paragraph separators, the
// byte-order mark.
bool isInvisibleMark(char32_t c)
{
    return (c >= 0x200B && c <= 0x200F) || (c >= 0x2028 && c <= 0x202E) || (c >= 0x2060 && c <= 0x2069) || c == 0xFEFF
        || c == 0x061C;
}

void appendEscaped(std::string& out, const char* format, unsigned value)
{
    char text[16];
    std::snprintf(text, sizeof text, format, value);
    out += text;
}

} // namespace

std::string escapedForTerminal(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        // Printable ASCII stands for itself.
        const auto plain
            = std::find_if(text.begin(), text.end(), [](unsigned char c) { return c < 0x20 || c >= 0x7F; });
        if (plain != text.begin()) {
            const auto length = static_cast<std::size_t>(plain - text.begin());
            out.append(text.substr(0, length));
            text.remove_prefix(length);
            continue;
        }
        const auto decoded = utf8::decodeFirst(text);
        if (!decoded) {
            // Only one byte is dropped, so a valid character right after a stray byte is still
            // decoded.
            appendEscaped(out, "\\x%02X", static_cast<unsigned char>(text[0]));
            text.remove_prefix(1);
            continue;
        }
        const char32_t c = decoded->character;
        if (c == '\t') {
            out += "\\t";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c < 0x20 || c == 0x7F) {
            appendEscaped(out, "\\x%02X", static_cast<unsigned>(c));
        } else if ((c >= 0x80 && c < 0xA0) || isInvisibleMark(c)) {
            appendEscaped(out, "\\u{%04X}", static_cast<unsigned>(c));
        } else {
            out.append(text.substr(0, decoded->length));
        }
        text.remove_prefix(decoded->length);
    }
    return out;
}

std::string bookTextForTerminal(std::string_view windows1252)
{
    return escapedForTerminal(cp1252ToUtf8(windows1252));
}
