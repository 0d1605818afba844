/*
 * Stores text in a record's fixed character fields as a length byte followed by zero-padded
 * characters, cutting what does not fit.
 */
#include "TRegistro.h"

#include <algorithm>
#include <cstring>

std::string cutToShortString(std::string_view text)
{
    return std::string(text.substr(0, MaxShortString));
}

namespace {

void storeShortString(std::string_view text, std::uint8_t& length, char (&chars)[MaxShortString])
{
    std::size_t count = std::min(text.size(), MaxShortString);
    length = static_cast<std::uint8_t>(count);
    // Zeroing first keeps a shorter text from leaving the tail of the previous one in the record.
    std::memset(chars, 0, sizeof chars);
    std::memcpy(chars, text.data(), count);
}

} // namespace

void TRegistro::setNome(std::string_view text)
{
    storeShortString(text, NomeLength, NomeChars);
}
void TRegistro::setFone(std::string_view text)
{
    storeShortString(text, FoneLength, FoneChars);
}
