/*
 * Turns UTF-8 text into the Windows-1252 bytes of a name or a phone, or gives the first reason it
 * cannot. Printable ASCII skips conversion. Other text is first decoded to its end, combining
 * accents merging into the letters before them, and only then mapped character by character, so
 * invalid UTF-8 late in the text is told before a control or unmappable character near its start.
 * Both paths end in the same check of the stored bytes.
 */
#include "Cp1252Text.h"

#include "Utf8.h"

#include <algorithm>
#include <array>
#include <vector>

namespace {

// The letters of Windows-1252 that a base letter and one combining accent
// compose to.
// clang-format off
struct Composition {
    char32_t base;
    char32_t accent;
    char32_t composed;
};
// The results are code points, not stored bytes: U+0178 still has to go through cp1252ByteOf. None
// of them is 0, which composed returns for a pair that is not listed.
constexpr Composition Compositions[] = {
    { 'A', 0x300, 0xC0 }, { 'E', 0x300, 0xC8 }, { 'I', 0x300, 0xCC }, { 'O', 0x300, 0xD2 }, { 'U', 0x300, 0xD9 },
    { 'a', 0x300, 0xE0 }, { 'e', 0x300, 0xE8 }, { 'i', 0x300, 0xEC }, { 'o', 0x300, 0xF2 }, { 'u', 0x300, 0xF9 },
    { 'A', 0x301, 0xC1 }, { 'E', 0x301, 0xC9 }, { 'I', 0x301, 0xCD }, { 'O', 0x301, 0xD3 }, { 'U', 0x301, 0xDA },
    { 'Y', 0x301, 0xDD }, { 'a', 0x301, 0xE1 }, { 'e', 0x301, 0xE9 }, { 'i', 0x301, 0xED }, { 'o', 0x301, 0xF3 },
    { 'u', 0x301, 0xFA }, { 'y', 0x301, 0xFD },
    { 'A', 0x302, 0xC2 }, { 'E', 0x302, 0xCA }, { 'I', 0x302, 0xCE }, { 'O', 0x302, 0xD4 }, { 'U', 0x302, 0xDB },
    { 'a', 0x302, 0xE2 }, { 'e', 0x302, 0xEA }, { 'i', 0x302, 0xEE }, { 'o', 0x302, 0xF4 }, { 'u', 0x302, 0xFB },
    { 'A', 0x303, 0xC3 }, { 'N', 0x303, 0xD1 }, { 'O', 0x303, 0xD5 }, { 'a', 0x303, 0xE3 }, { 'n', 0x303, 0xF1 },
    { 'o', 0x303, 0xF5 },
    { 'A', 0x308, 0xC4 }, { 'E', 0x308, 0xCB }, { 'I', 0x308, 0xCF }, { 'O', 0x308, 0xD6 }, { 'U', 0x308, 0xDC },
    { 'Y', 0x308, 0x178 }, { 'a', 0x308, 0xE4 }, { 'e', 0x308, 0xEB }, { 'i', 0x308, 0xEF }, { 'o', 0x308, 0xF6 },
    { 'u', 0x308, 0xFC }, { 'y', 0x308, 0xFF },
    { 'A', 0x30A, 0xC5 }, { 'a', 0x30A, 0xE5 },
    { 'C', 0x327, 0xC7 }, { 'c', 0x327, 0xE7 },
    { 'S', 0x30C, 0x160 }, { 's', 0x30C, 0x161 }, { 'Z', 0x30C, 0x17D }, { 'z', 0x30C, 0x17E },
};
// clang-format on

bool isCombiningAccent(char32_t character)
{
    return character >= 0x300 && character <= 0x36F;
}

char32_t composed(char32_t base, char32_t accent)
{
    for (const Composition& c : Compositions) {
        if (c.base == base && c.accent == accent) {
            return c.composed;
        }
    }
    return 0;
}

// Characters NFC replaces by another on their own.
char32_t singletonReplacement(char32_t character)
{
    switch (character) {
    case 0x212B: // ANGSTROM SIGN
        return 0xC5;
    case 0x212A: // KELVIN SIGN
        return 'K';
    default:
        return character;
    }
}

bool isControl(char32_t character)
{
    return character < 0x20 || character == 0x7F || (character >= 0x80 && character < 0xA0);
}

Cp1252Text refused(Refusal refusal, char32_t character = 0, std::size_t length = 0)
{
    Cp1252Text text;
    text.refusal = refusal;
    text.character = character;
    text.length = length;
    return text;
}

} // namespace

namespace {

// A name without its trailing blanks, and the rules on the bytes the book
// stores.
Cp1252Text checkedBookText(Cp1252Text text, BookField field)
{
    if (field == BookField::Name) {
        // On a name of blanks alone find_last_not_of gives npos, and npos + 1 wraps to 0, so the
        // whole name is erased and the next test refuses it as empty. A no-break space at the end
        // is kept.
        text.bytes.erase(text.bytes.find_last_not_of(' ') + 1);
        if (text.bytes.find_first_not_of(" \xA0") == std::string::npos) {
            return refused(Refusal::EmptyName);
        }
    }
    // Measured after the trimming and in stored bytes: 255 letters and three trailing blanks pass
    // as a name but not as a phone, whose blanks count.
    if (text.bytes.size() > MaxBookTextBytes) {
        return refused(Refusal::TooLong, 0, text.bytes.size());
    }
    return text;
}

// Printable ASCII is its own Windows-1252 (most names and nearly every
// phone): the bytes are the text.
bool isPrintableAscii(std::string_view text)
{
    // True of an empty text as well, which checkedBookText then refuses as a name and accepts as a
    // phone. Bytes from 0x80 up fail whether char is signed or not.
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
}

} // namespace

Cp1252Text toBookText(std::string_view utf8Text, BookField field)
{
    Cp1252Text text;
    if (isPrintableAscii(utf8Text)) {
        text.bytes = utf8Text;
        return checkedBookText(std::move(text), field);
    }
    std::vector<char32_t> characters;
    for (std::string_view rest = utf8Text; !rest.empty();) {
        const auto decoded = utf8::decodeFirst(rest);
        if (!decoded) {
            return refused(Refusal::InvalidUtf8, static_cast<unsigned char>(rest[0]));
        }
        rest.remove_prefix(decoded->length);
        const char32_t character = singletonReplacement(decoded->character);
        // An accent composes only with the character just before it, which may itself be composed:
        // "a", U+0301, U+0301 gives U+00E1 and then a second accent that finds no pair. That one
        // is kept as a character of its own, for the loop below to judge.
        if (isCombiningAccent(character) && !characters.empty()) {
            if (const char32_t letter = composed(characters.back(), character)) {
                characters.back() = letter;
                continue;
            }
        }
        characters.push_back(character);
    }

    for (const char32_t character : characters) {
        if (isControl(character)) {
            return refused(Refusal::ControlCharacter, character);
        }
        const int byte = cp1252ByteOf(character);
        if (byte < 0) {
            return refused(Refusal::NotInWindows1252, character);
        }
        text.bytes += static_cast<char>(byte);
    }
    return checkedBookText(std::move(text), field);
}
