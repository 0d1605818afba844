#pragma once
// Text from a file or from another user, as the tool prints it: every
// character that would act on the terminal instead of showing (C0 and C1
// controls, DEL, ESC sequences, the invisible marks that turn the direction
// of a line) and every byte that is not UTF-8 is shown escaped, so that
// what reaches the terminal is exactly the text and nothing else:
//   tab "\t", line feed "\n", carriage return "\r", other controls and
//   stray bytes "\xNN", the invisible marks "\u{202E}", the backslash "\\".
// The one escaping of the tool: every report line and message goes through it.

#include <string>
#include <string_view>

std::string escapedForTerminal(std::string_view text);
