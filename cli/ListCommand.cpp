#include "ListCommand.h"

#include "BookReading.h"
#include "Collation.h"
#include "Cp1252Text.h"
#include "CsvWriter.h"
#include "TerminalText.h"
#include "ToolMessage.h"
#include "TsvWriter.h"
#include "Utf8.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

namespace {

// Each word of the request in the book's folded letters (case and accents
// aside); nothing when a word has a character no name of the book can hold,
// so that no entry holds it.
std::optional<std::vector<std::string>> foldedWords(const std::vector<std::string>& operands)
{
    std::vector<std::string> folded;
    for (const std::string& operand : operands) {
        std::size_t start = 0;
        while ((start = operand.find_first_not_of(" \t", start)) != std::string::npos) {
            const std::size_t end = std::min(operand.find_first_of(" \t", start), operand.size());
            const Cp1252Text word = toBookText(operand.substr(start, end - start), BookField::Phone);
            if (!word.accepted()) {
                return std::nullopt;
            }
            std::string base;
            SeparaAcentos(word.bytes, base);
            folded.push_back(std::move(base));
            start = end;
        }
    }
    return folded;
}

// The book's text as the terminal shows it, in the book's bytes again, as
// the writers take it: every character of the escaped text is one that
// Windows-1252 holds.
std::string shownInBookBytes(const std::string& windows1252)
{
    std::string shown = bookTextForTerminal(windows1252);
    std::string bytes;
    for (std::string_view rest = shown; !rest.empty();) {
        const auto decoded = utf8::decodeFirst(rest);
        bytes += static_cast<char>(cp1252ByteOf(decoded->character));
        rest.remove_prefix(decoded->length);
    }
    return bytes;
}

bool holdsEveryWord(const std::string& name, const std::vector<std::string>& words)
{
    std::string base;
    SeparaAcentos(name, base);
    return std::all_of(
        words.begin(), words.end(), [&](const std::string& word) { return base.find(word) != std::string::npos; });
}

std::string asText(const std::vector<ExportedEntry>& entries, std::size_t inBook, bool filtered)
{
    std::size_t width = 0;
    for (const ExportedEntry& entry : entries) {
        width = std::max(width, entry.nome.size()); // one character a byte of Windows-1252
    }
    std::string out;
    for (const ExportedEntry& entry : entries) {
        std::string line = entry.nome;
        if (!entry.fone.empty()) {
            line += std::string(width - entry.nome.size() + 2, ' ') + entry.fone;
        }
        out += cp1252ToUtf8(line) + '\n';
    }
    const std::size_t n = entries.size();
    out += std::to_string(n) + (filtered ? " de " + std::to_string(inBook) : std::string())
        + (inBook == 1 ? " registro\n" : " registros\n");
    return out;
}

} // namespace

int listEntries(const ListRequest& request)
{
    const auto book = readWholeBook(request.directory);
    if (!book) {
        return ExitProblems;
    }
    const auto words = foldedWords(request.words);
    // The book's text is shown escaped where a person reads it.
    const bool shown = request.format == ListFormat::Text || ::isatty(STDOUT_FILENO) == 1;
    std::vector<ExportedEntry> entries;
    for (const BookContact& entry : book->entries) {
        if (words && holdsEveryWord(entry.name, *words)) {
            entries.push_back({ shown ? shownInBookBytes(entry.name) : entry.name,
                shown ? shownInBookBytes(entry.phone) : entry.phone });
        }
    }
    std::string out;
    switch (request.format) {
    case ListFormat::Text:
        out = asText(entries, book->entries.size(), !words || !words->empty());
        break;
    case ListFormat::Csv:
        out = writeCsv(entries);
        break;
    case ListFormat::Tsv:
        out = writeTsv(entries);
        break;
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
    if (std::fflush(stdout) != 0) {
        sayOnStderr(std::string("não foi possível escrever a saída: ") + std::strerror(errno));
        return ExitProblems;
    }
    return noneLeftOut(*book) ? ExitDone : ExitProblems;
}
