/*
 * Writes the book's entries as CSV, converting each field to the output's encoding before quoting
 * it.
 */
#include "CsvWriter.h"

#include "Cp1252Text.h"

namespace {

bool needsQuotes(const std::string& field)
{
    // Both separators call for quotes whichever one is in use, so a reader that guesses the other
    // still sees one field.
    return field.find_first_of(",;\"\r\n") != std::string::npos || field.starts_with(' ') || field.ends_with(' ')
        || field.starts_with('\t') || field.ends_with('\t');
}

std::string csvField(const std::string& field)
{
    if (!needsQuotes(field)) {
        return field;
    }
    // For example, Ana "Nina" is written as "Ana ""Nina""".
    std::string quoted = "\"";
    for (const char c : field) {
        quoted += c;
        if (c == '"') {
            quoted += '"';
        }
    }
    return quoted + '"';
}

} // namespace

std::string writeCsv(const std::vector<ExportedEntry>& entries, const CsvOptions& options)
{
    const char separator = options.windows1252 ? ';' : ',';
    auto text = [&](const std::string& bytes) { return options.windows1252 ? bytes : cp1252ToUtf8(bytes); };
    std::string out = std::string("Nome") + separator + "Telefone\r\n";
    for (const ExportedEntry& entry : entries) {
        out += csvField(text(entry.nome)) + separator + csvField(text(entry.fone)) + "\r\n";
    }
    return out;
}
