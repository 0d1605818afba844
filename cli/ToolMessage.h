#pragma once
// How the tool's commands speak on standard error: "zorva-book: TEXT".

#include <cstdio>
#include <string>

inline void sayOnStderr(const std::string& text)
{
    std::fprintf(stderr, "zorva-book: %s\n", text.c_str());
}

// The exit statuses of every command.
inline constexpr int ExitDone = 0;
inline constexpr int ExitProblems = 1; // faults found, something refused, or an error
