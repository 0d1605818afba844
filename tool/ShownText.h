#pragma once
// A name or phone of the book as a person is shown it, on a terminal or a
// printed page: every control character (C0, DEL, and the five bytes
// Windows-1252 leaves undefined, which read as C1 controls) becomes its
// byte in the form "\x1B", so that no byte of the book moves a cursor,
// changes colours or hides what follows. Every other byte stays.

#include <string>
#include <string_view>

// Windows-1252 in, Windows-1252 out.
std::string withControlsShown(std::string_view windows1252);

// The same for text given as UTF-8 (a command line's): the C0 and C1
// controls and DEL as "\x1B", and each byte that is not UTF-8 as well.
std::string utf8WithControlsShown(std::string_view utf8);
