/*
 * Decides whether a file is vCard or CSV, has the matching reader find its contacts, and sorts
 * them into those the book can hold and those it refuses. Refusals join the reader's own problems
 * in one list ordered by line.
 */
#include "ContactImport.h"

#include "Cp1252Text.h"
#include "CsvReader.h"
#include "TextDecoding.h"
#include "VcardReader.h"

#include <algorithm>
#include <cctype>

ContactFormat detectFormat(std::string_view fileBytes)
{
    const std::optional<FileEncoding> mark = byteOrderMark(fileBytes);
    std::string utf16Text;
    std::string_view text = fileBytes;
    if (mark == FileEncoding::Utf16LE || mark == FileEncoding::Utf16BE) {
        // Decoding the start is enough for so short a test. The cut is at an even offset, so it
        // splits no 16-bit unit, and utf16Text must outlive the view set on it.
        utf16Text = decodeFile(fileBytes.substr(0, 4096)).text;
        text = utf16Text;
    } else if (mark) {
        // The UTF-8 mark is three bytes long.
        text.remove_prefix(3);
    }
    const std::size_t start = text.find_first_not_of(" \t\r\n");
    if (start == std::string_view::npos) {
        return ContactFormat::Csv;
    }
    std::string head(text.substr(start, 11));
    std::transform(head.begin(), head.end(), head.begin(), [](unsigned char c) { return std::toupper(c); });
    return head == "BEGIN:VCARD" ? ContactFormat::Vcard : ContactFormat::Csv;
}

std::string describePlace(const SourcePlace& place)
{
    const std::string line = "linha " + std::to_string(place.line);
    return place.card == 0 ? line : "cartão " + std::to_string(place.card) + " (" + line + ")";
}

ContactFile readContacts(const std::string& fileBytes)
{
    ContactFile result;
    result.format = detectFormat(fileBytes);
    ContactList list = result.format == ContactFormat::Vcard ? readVcard(fileBytes) : readCsv(fileBytes);
    for (ReadProblem& problem : list.problems) {
        result.problems.push_back({ problem.place, {}, std::move(problem.message) });
    }
    for (Contact& contact : list.contacts) {
        const Cp1252Text nome = toBookText(contact.name, BookField::Name);
        const Cp1252Text fone = toBookText(contact.phone, BookField::Phone);
        if (!nome.accepted() || !fone.accepted()) {
            // When both fields are refused, only the name's reason is reported.
            const std::string message
                = !nome.accepted() ? describeRefusal(nome, BookField::Name) : describeRefusal(fone, BookField::Phone);
            result.problems.push_back({ contact.place, std::move(contact.name), message });
        } else {
            result.contacts.push_back({ std::move(contact), nome.bytes, fone.bytes });
        }
    }
    // Reader problems were added first and the sort is stable, so on the same line they stay ahead
    // of refused contacts.
    std::stable_sort(result.problems.begin(), result.problems.end(),
        [](const ContactProblem& a, const ContactProblem& b) { return a.place.line < b.place.line; });
    return result;
}
