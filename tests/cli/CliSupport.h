#pragma once
// What the tool's tests share: running zorva-book and reading what it said.

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

// An entry of a book as the tests compare it.
struct Entry {
    std::string nome; // Windows-1252
    std::string fone;
    bool operator==(const Entry&) const = default;
};

void PrintTo(const Entry& e, std::ostream* os);

// A sound book's entries, in index order; the test fails when the book is
// not sound or has lost a slot.
std::vector<Entry> soundBook(const std::filesystem::path& dir);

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
// What the tool printed on each stream, and how it ended.
struct ToolTranscript {
    int exitCode = -1; // -1: it did not exit normally
    std::string output; // standard output, each line ended by a line feed
    std::string errors; // standard error, as written
};

// Runs zorva-book with these arguments and input on its standard input (end
// of file after it), to the end.
ToolTranscript runToolFully(const std::vector<std::string>& args, const std::string& input = "");

// What is waiting on fd, read until expected bytes came or a second passed
// without any.
std::string readWaiting(int fd, std::size_t expected);

// A pseudo-terminal in raw mode, so that its bytes arrive as written: the
// tool writes to its terminal, the test reads what arrived there.
class PseudoTerminal {
public:
    PseudoTerminal(); // fails the test when there is none
    ~PseudoTerminal();
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;

    // The terminal's path (/dev/pts/N); empty when there is none.
    const std::string& terminal() const { return terminal_; }
    std::string read(std::size_t expected) { return readWaiting(master_, expected); }

private:
    int master_ = -1;
    std::string terminal_;
};

// The book's directory as the book's functions take it.
inline std::string bookDir(const std::filesystem::path& dir)
{
    return dir.string() + "/";
}
