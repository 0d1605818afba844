#pragma once
// How the tool's commands speak on standard error: "zorva-book: TEXT",
// the text escaped for the terminal whole (a name, a file or a directory in
// it may come from anyone; pieces escaped already stay as they are).

#include "TerminalText.h"

#include <cstdio>
#include <string>

inline void sayOnStderr(const std::string& text)
{
    std::fprintf(stderr, "zorva-book: %s\n", escapedForTerminal(text).c_str());
}

// The exit statuses of every command.
inline constexpr int ExitDone = 0;
inline constexpr int ExitProblems = 1; // faults found, something refused, or an error
