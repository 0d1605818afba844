#pragma once
// zorva-book's command line: the command, its operands and the options, as
// getopt_long reads them; a wrong command line raises WrongUsage, whose
// text main() prints before "Tente 'zorva-book --help' ...".

#include "VcardWriter.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

struct Options {
    std::string command;
    std::vector<std::string> operands;
    int waitSeconds = 60;
    bool waitGiven = false;
    std::optional<std::string> format;
    bool windows1252 = false;
    std::optional<VcardVersion> vcardVersion;
    std::optional<std::string> output;
    bool dryRun = false;
    bool update = false;
    bool allPhones = false;
    bool quiet = false;
    bool yes = false;
};

// A wrong command line: its message.
struct WrongUsage {
    std::string text;
};

// The exit status of a wrong command line.
inline constexpr int ExitWrongUsage = 2;

// Nothing after --help or --version, which print and end the program at
// once (status is then its exit status).
std::optional<Options> parseOptions(int argc, char** argv, int& status);

// Raises WrongUsage unless the command has from fewest to most operands
// ("which" names them in the message).
void requireOperands(const Options& options, std::size_t fewest, std::size_t most, const char* which);

// Raises WrongUsage for an option the command does not take: --wait unless
// waits, the export's options unless exports, --dry-run unless dryRun, and
// --yes always (only delete takes it).
void refuseOptions(const Options& options, bool waits, bool exports, bool dryRun);
