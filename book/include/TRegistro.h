#pragma once
// The phone record: 512 bytes, the same in memory and on disk.
//
//   byte 0        length of Nome (0..255)
//   bytes 1..255  characters of Nome (Windows-1252)
//   byte 256      length of Fone (0..255)
//   bytes 257..511 characters of Fone, free text
//
// Bytes past a length carry no meaning; readers ignore them.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// A short string of at most 255 single-byte characters.
inline constexpr std::size_t MaxShortString = 255;

// Cuts a text to a short string's 255 bytes.
std::string cutToShortString(std::string_view text);

struct TRegistro {
    std::uint8_t NomeLength = 0;
    char NomeChars[MaxShortString] = {};
    std::uint8_t FoneLength = 0;
    char FoneChars[MaxShortString] = {};

    std::string Nome() const { return std::string(NomeChars, NomeLength); }
    std::string Fone() const { return std::string(FoneChars, FoneLength); }
    // Stores a text, cut to 255 bytes; the bytes past it are cleared.
    void setNome(std::string_view text);
    void setFone(std::string_view text);
};

static_assert(sizeof(TRegistro) == 512, "TRegistro is 512 bytes on disk");
static_assert(offsetof(TRegistro, FoneLength) == 256, "Fone starts at byte 256");
