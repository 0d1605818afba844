#pragma once
// What the tool's tests share: running zorva-book and reading what it said.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

struct ToolRun {
    int exitCode = -1; // -1: it did not exit normally
    std::string output;
};

// Runs zorva-book with these arguments (its standard error goes to the
// test's), to the end.
ToolRun runTool(const std::vector<std::string>& args);

// Runs zorva-book with these arguments, its standard error into the output
// with its standard output, and input (when given) on its standard input.
ToolRun runToolSaying(const std::vector<std::string>& args, const std::optional<std::string>& input = std::nullopt);

// The book's directory as the book's functions take it.
inline std::string bookDir(const std::filesystem::path& dir)
{
    return dir.string() + "/";
}
