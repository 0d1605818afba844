#pragma once
// The name order of the book: a two-level comparison for Portuguese names.
// First level: case and the accents of 26 lowercase letters are ignored.
// Where two names are equal there, the places of the accented letters decide:
// at the first place where one name has a plain letter and the other an
// accented one, the plain one sorts first. Which accent it is does not count.
// Only the lookup orders names; nothing else uses this.
//
// Names are bytes of Windows-1252.

#include <cstdint>
#include <string>
#include <string_view>

// The lowercase conversion of a Windows-1252 buffer: A-Z, the capitals
// C0-DE except D7 (the multiplication sign), and the capitals S, OE, Z with
// caron and Y with diaeresis; every other byte is left as it is.
void AnsiLowerBuff(std::string& texto);

// Case-insensitive comparison with the same folding; accents count.
// Returns <0, 0 or >0.
int lstrcmpi(std::string_view a, std::string_view b);

// Splits a name into its folded letters (Base) and its accent marks: "A" for
// a plain character, "B" for an accented one. Returns the marks.
std::string SeparaAcentos(std::string_view Nome, std::string& Base);

// 1 when A sorts after B, -1 when before, 0 when they are equal.
std::int16_t ComparaNomes(std::string_view A, std::string_view B);
