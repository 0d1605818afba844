#include "Collation.h"

#include <algorithm>
#include <array>

namespace {

// The accented lowercase letters and their plain letters, position for
// position: five vowels with grave, five with acute, a and o with tilde, five
// vowels with diaeresis and y with diaeresis, y with acute, c with cedilla,
// five vowels with circumflex, n with tilde.
constexpr std::array<unsigned char, 26> TabelaAcentos = {
    0xE0,
    0xE8,
    0xEC,
    0xF2,
    0xF9,
    0xE1,
    0xE9,
    0xED,
    0xF3,
    0xFA,
    0xE3,
    0xF5,
    0xE4,
    0xEB,
    0xEF,
    0xF6,
    0xFC,
    0xFF,
    0xFD,
    0xE7,
    0xE2,
    0xEA,
    0xEE,
    0xF4,
    0xFB,
    0xF1,
};
constexpr std::array<char, 26> TabelaBase = {
    'a',
    'e',
    'i',
    'o',
    'u',
    'a',
    'e',
    'i',
    'o',
    'u',
    'a',
    'o',
    'a',
    'e',
    'i',
    'o',
    'u',
    'y',
    'y',
    'c',
    'a',
    'e',
    'i',
    'o',
    'u',
    'n',
};

unsigned char lowerAnsi(unsigned char c)
{
    if ((c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7)) {
        return static_cast<unsigned char>(c + 0x20);
    }
    switch (c) {
    case 0x8A:
        return 0x9A; // S with caron
    case 0x8C:
        return 0x9C; // OE
    case 0x8E:
        return 0x9E; // Z with caron
    case 0x9F:
        return 0xFF; // Y with diaeresis
    default:
        return c;
    }
}

// Plain short-string order: unsigned bytes, a prefix before the longer text.
int compareBytes(std::string_view a, std::string_view b)
{
    std::size_t common = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < common; ++i) {
        auto x = static_cast<unsigned char>(a[i]);
        auto y = static_cast<unsigned char>(b[i]);
        if (x != y) {
            return x < y ? -1 : 1;
        }
    }
    if (a.size() == b.size()) {
        return 0;
    }
    return a.size() < b.size() ? -1 : 1;
}

} // namespace

void AnsiLowerBuff(std::string& texto)
{
    for (char& c : texto) {
        c = static_cast<char>(lowerAnsi(static_cast<unsigned char>(c)));
    }
}

int lstrcmpi(std::string_view a, std::string_view b)
{
    std::string x(a), y(b);
    AnsiLowerBuff(x);
    AnsiLowerBuff(y);
    return compareBytes(x, y);
}

std::string SeparaAcentos(std::string_view Nome, std::string& Base)
{
    std::string copia(Nome.substr(0, 255));
    AnsiLowerBuff(copia);
    Base.clear();
    std::string Marcas;
    for (char c : copia) {
        auto letra = static_cast<unsigned char>(c);
        auto achado = std::find(TabelaAcentos.begin(), TabelaAcentos.end(), letra);
        if (achado != TabelaAcentos.end()) {
            Base += TabelaBase[static_cast<std::size_t>(achado - TabelaAcentos.begin())];
            Marcas += 'B';
        } else {
            Base += c;
            Marcas += 'A';
        }
    }
    return Marcas;
}

std::int16_t ComparaNomes(std::string_view A, std::string_view B)
{
    std::string BaseA, BaseB;
    std::string MarcasA = SeparaAcentos(A, BaseA);
    std::string MarcasB = SeparaAcentos(B, BaseB);
    int ordem = compareBytes(BaseA, BaseB);
    if (ordem == 0) {
        ordem = compareBytes(MarcasA, MarcasB);
    }
    return static_cast<std::int16_t>(ordem > 0 ? 1 : (ordem < 0 ? -1 : 0));
}
