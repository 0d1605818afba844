#pragma once
// Text from a file, from the book or from another user, as the tool shows it
// on a terminal and on the printed list: every character that would act on
// the terminal or hide text instead of showing (C0 and C1 controls, DEL, ESC
// sequences, the invisible marks that turn the direction of a line) and
// every byte that is not UTF-8 is shown escaped, so that what reaches the
// terminal is exactly the text and nothing else:
//   tab "\t", line feed "\n", carriage return "\r", other controls and
//   stray bytes "\xNN", C1 controls and the invisible marks "\u{202E}".
// A backslash stays as it is: a name that holds one is shown as it is typed,
// and escaping a text twice changes nothing, so a line made of pieces
// already escaped may go through again whole.
// The one escaping of the tool: every report line and message goes through it.

#include <string>
#include <string_view>

std::string escapedForTerminal(std::string_view utf8);

// The same for the book's own bytes (Windows-1252); UTF-8 out.
std::string bookTextForTerminal(std::string_view windows1252);
