#include "Exchange.h"

#include "CsvWriter.h"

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
    return writeCsv(book, { .windows1252 = options.windows1252 });
}

std::string describe(const ContactPlace& where)
{
    return where.file + ": " + describePlace(where.place);
}

void readImportFile(const std::string& path, const std::string& bytes, ImportFiles& files)
{
    ContactFile read = readContacts(bytes);
    for (ContactProblem& problem : read.problems) {
        files.refused.push_back({ { path, problem.place }, std::move(problem.name), std::move(problem.message) });
    }
    for (AcceptedContact& contact : read.contacts) {
        files.batch.push_back({ std::move(contact.nome), std::move(contact.fone) });
        files.batchPlaces.push_back({ path, contact.found.place });
    }
}
