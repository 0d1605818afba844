/*
 * Turns the book's entries into the bytes of a CSV, vCard or HTML export, and sorts what an import
 * file holds into accepted and refused contacts. Export goes through exportedBytes, which copies
 * name and phone and hands them to one writer; htmlPageFor supplies the footer that only the HTML
 * writer uses. Import calls readImportFile once a file with the same ImportFiles, so the batch
 * grows across files.
 */
#include "Exchange.h"

#include "Collation.h"
#include "CsvWriter.h"
#include "ToolTexts.h"

#include <cstdlib>
#include <ctime>
#include <string_view>

namespace {

// The heading of each entry on the printed list: the first letter of its
// name as the book orders names (case and accents aside), "#" for a name that
// begins with anything else.
std::vector<std::string> letterHeadings(const std::vector<BookContact>& entries)
{
    std::vector<std::string> headings;
    headings.reserve(entries.size());
    for (const BookContact& entry : entries) {
        std::string base;
        // A book name has one byte a character, so one byte is the whole first letter; an empty
        // name gives an empty piece and ends under "#".
        SeparaAcentos(entry.name.substr(0, 1), base);
        const char first = base.empty() ? ' ' : base[0];
        headings.push_back(first >= 'a' && first <= 'z' ? std::string(1, static_cast<char>(first - 'a' + 'A')) : "#");
    }
    return headings;
}

} // namespace

std::string exportedBytes(const std::vector<BookContact>& entries, const ExportOptions& options)
{
    std::vector<ExportedEntry> book;
    book.reserve(entries.size());
    for (const BookContact& entry : entries) {
        book.push_back({ entry.name, entry.phone });
    }
    if (options.format == ExportFormat::Vcard) {
        return writeVcard(book, options.vcardVersion);
    }
    if (options.format == ExportFormat::Html) {
        return writeHtml(book, letterHeadings(entries), options.page);
    }
    return writeCsv(book, { .windows1252 = options.windows1252 });
}

HtmlPage htmlPageFor(const std::string& directory)
{
    HtmlPage page;
    char* full = ::realpath(directory.c_str(), nullptr);
    // realpath drops a final slash, so one is added, except to the root, which would become "//";
    // when it fails the directory stays as given.
    page.directory = full != nullptr ? std::string(full) + (std::string_view(full) == "/" ? "" : "/") : directory;
    std::free(full);
    const std::time_t now = std::time(nullptr);
    std::tm local {};
    char date[16] = "";
    if (localtime_r(&now, &local) != nullptr) {
        std::strftime(date, sizeof date, "%d/%m/%Y", &local);
    }
    page.date = date;
    return page;
}

std::string describe(const ContactPlace& where)
{
    return where.file + ": " + placeText(where.place);
}

std::optional<std::string> readImportFile(
    const std::string& name, const std::string& bytes, ImportFiles& files, const ReadOptions& options)
{
    ContactFile read = readContacts(bytes, options);
    if (read.notContacts) {
        return notContactsText(*read.notContacts);
    }
    files.names.push_back(name);
    for (ContactProblem& problem : read.problems) {
        files.refused.push_back({ { name, problem.place }, std::move(problem.name), contactProblemText(problem) });
    }
    // The three vectors grow together: index i in each means the same contact, and importReport
    // relies on it.
    for (AcceptedContact& contact : read.contacts) {
        files.batch.push_back({ std::move(contact.nome), std::move(contact.fone) });
        files.batchPlaces.push_back({ name, contact.found.place });
        files.phonesLeftOut.push_back(std::move(contact.phonesLeftOut));
    }
    return std::nullopt;
}
