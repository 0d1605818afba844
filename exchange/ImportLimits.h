#pragma once
// How much one `zorva-book import` reads, so that a file that is not
// contacts (a disk image, a log of gigabytes) is refused before it fills the
// memory. The manual page states the same figures.

#include <cstddef>

namespace importLimits {

inline constexpr std::size_t MaxFileBytes = std::size_t { 64 } << 20; // one file, or standard input
inline constexpr std::size_t MaxImportBytes = std::size_t { 256 } << 20; // all the files of one import
inline constexpr std::size_t MaxLineBytes = std::size_t { 64 } << 10; // one line of a file
inline constexpr std::size_t MaxLines = 2'000'000; // lines of one file
inline constexpr std::size_t MaxContacts = 1'000'000; // rows and cards of all the files of one import

} // namespace importLimits
