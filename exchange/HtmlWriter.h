#pragma once
// What `zorva-book export --format html` writes: the phone list as one
// page to print, self-contained (no script, no file or font of elsewhere),
// laid out for A4: two columns of names and phones, the entries in book
// order under a heading for each letter, the book's directory, the date and
// the page number in the footer of every page. No entry is split by a page
// or column break, and no heading is left apart from its first entry.
// Names and phones are HTML-escaped, their control characters shown as on
// the terminal, "\x1B" (TerminalText.h).

#include "ExportedEntry.h"

#include <string>
#include <vector>

struct HtmlPage {
    std::string directory; // UTF-8: where the book is
    std::string date; // UTF-8: when the list was made ("25/12/2026")
};

// headings beside entries: the heading of each entry's letter (UTF-8, "A",
// "#"); a heading is written where it differs from the entry before.
std::string writeHtml(
    const std::vector<ExportedEntry>& entries, const std::vector<std::string>& headings, const HtmlPage& page);
