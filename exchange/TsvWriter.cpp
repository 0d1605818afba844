/*
 * Builds the whole TSV text in memory, converting each name and phone from Windows-1252 to UTF-8
 * and escaping it on the way.
 */
#include "TsvWriter.h"

#include "Cp1252Text.h"

namespace {

std::string tsvField(const std::string& windows1252)
{
    std::string field;
    for (const char c : cp1252ToUtf8(windows1252)) {
        // Looking at single bytes is enough: the bytes of a longer UTF-8 character are all 80 hex
        // or above and match none of these cases.
        switch (c) {
        case '\\':
            field += "\\\\";
            break;
        case '\t':
            field += "\\t";
            break;
        case '\n':
            field += "\\n";
            break;
        case '\r':
            field += "\\r";
            break;
        default:
            field += c;
        }
    }
    return field;
}

} // namespace

std::string writeTsv(const std::vector<ExportedEntry>& entries)
{
    std::string out = "Nome\tTelefone\n";
    for (const ExportedEntry& entry : entries) {
        out += tsvField(entry.nome) + '\t' + tsvField(entry.fone) + '\n';
    }
    return out;
}
