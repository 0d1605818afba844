/*
 * Words the outcome of an import, one line a contact and a last line of counts. importReport
 * gathers Lines from the added, updated, skipped and refused contacts, gives each the rank of its
 * file, sorts by rank and line, and only then prefixes the place and escapes the text. The result
 * names contacts by their index in the batch, which also finds the place and the phones left out.
 */
#include "ImportReport.h"

#include "TerminalText.h"
#include "Windows1252.h"

#include <algorithm>
#include <unordered_map>

namespace {

std::string quoted(const std::string& utf8)
{
    return "'" + utf8 + "'";
}

// Names and phones from the book or the batch are in Windows-1252 and are converted here; a
// refused name is UTF-8 already and goes straight to quoted.
std::string fromBook(const std::string& windows1252)
{
    return quoted(cp1252ToUtf8(windows1252));
}

std::string leftOut(const std::vector<std::string>& phones)
{
    if (phones.empty()) {
        return {};
    }
    std::string text = " (telefones deixados de fora: ";
    for (std::size_t i = 0; i < phones.size(); ++i) {
        text += (i == 0 ? "" : ", ") + phones[i];
    }
    return text + ")";
}

// One takes the singular, zero the plural: "0 incluídos".
std::string counted(std::size_t n, const char* one, const char* many)
{
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// where points into the caller's ImportFiles, not to a copy, so a Line must not outlive it.
// fileRank stays 0 until all lines are gathered.
struct Line {
    const ContactPlace* where;
    std::string text;
    std::size_t fileRank = 0;
};

} // namespace

std::vector<std::string> importReport(
    const ImportFiles& files, const ImportResult& result, const ImportReportOptions& options)
{
    std::vector<Line> lines;
    if (!options.quiet) {
        for (std::size_t i : result.added) {
            lines.push_back({ &files.batchPlaces[i],
                std::string(options.dryRun ? "seria incluído " : "incluído ") + fromBook(files.batch[i].name)
                    + leftOut(files.phonesLeftOut[i]) });
        }
        for (const UpdatedContact& updated : result.updated) {
            const std::size_t i = updated.batchIndex;
            lines.push_back({ &files.batchPlaces[i],
                std::string(options.dryRun ? "seria atualizado " : "atualizado ") + fromBook(updated.name)
                    + ": telefone " + fromBook(updated.oldPhone) + " → " + fromBook(files.batch[i].phone)
                    + leftOut(files.phonesLeftOut[i]) });
        }
        for (const SkippedContact& skipped : result.skipped) {
            const std::size_t i = skipped.batchIndex;
            std::string text = "pulado " + fromBook(files.batch[i].name);
            if (skipped.reason == SkipReason::InBook) {
                text += ": já está na agenda como " + fromBook(skipped.equalTo);
                // The other phone is mentioned only when the file has one and it differs; a
                // contact without a phone is just said to be in the book.
                if (!files.batch[i].phone.empty() && skipped.bookPhone != files.batch[i].phone) {
                    text += ", com outro telefone: " + fromBook(skipped.bookPhone) + " (o arquivo tem "
                        + fromBook(files.batch[i].phone) + "; --update o troca)";
                }
            } else {
                text += ": repete " + fromBook(skipped.equalTo) + " ("
                    + describe(files.batchPlaces[skipped.equalToBatchIndex]) + ")";
            }
            lines.push_back({ &files.batchPlaces[i], std::move(text) });
        }
    }
    for (const ImportFiles::Refused& refused : files.refused) {
        lines.push_back({ &refused.where,
            "recusado" + (refused.name.empty() ? "" : " " + quoted(refused.name)) + ": " + refused.reason });
    }
    // The files in the order read, each in line order.
    std::unordered_map<std::string, std::size_t> rank;
    // emplace keeps the first rank of a repeated name: for a, b, a, c the ranks are a 0, b 1, c 2,
    // so lines of a file given twice are sorted together.
    for (const std::string& name : files.names) {
        rank.emplace(name, rank.size());
    }
    for (Line& l : lines) {
        l.fileRank = rank[l.where->file];
    }
    // The sort must be stable: contacts found on the same line keep the order gathered, added
    // first and refused last.
    std::stable_sort(lines.begin(), lines.end(), [](const Line& a, const Line& b) {
        return a.fileRank != b.fileRank ? a.fileRank < b.fileRank : a.where->place.line < b.where->place.line;
    });
    std::vector<std::string> report;
    report.reserve(lines.size() + 1);
    for (const Line& l : lines) {
        report.push_back(escapedForTerminal(describe(*l.where) + ": " + l.text));
    }
    const std::size_t added = result.added.size();
    std::string counts = options.dryRun ? counted(added, "seria incluído", "seriam incluídos")
                                        : counted(added, "incluído", "incluídos");
    if (options.updating) {
        counts += ", "
            + (options.dryRun ? counted(result.updated.size(), "seria atualizado", "seriam atualizados")
                              : counted(result.updated.size(), "atualizado", "atualizados"));
    }
    counts += ", " + counted(result.skipped.size(), "pulado", "pulados") + ", "
        + counted(files.refused.size(), "recusado", "recusados");
    if (options.dryRun) {
        counts += " (simulação: a agenda não mudou)";
    }
    report.push_back(counts);
    return report;
}
