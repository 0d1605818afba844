/*
 * Turns a file's bytes into contacts ready for the book and a list of problems. readContacts first
 * asks whyNotContacts whether the bytes are text at all, then lets detectFormat choose the vCard
 * or the CSV reader, and last converts each name and phone with toBookText. A contact that fails
 * the conversion becomes a problem and does not stop the others.
 */
#include "ContactImport.h"

#include "Cp1252Text.h"
#include "CsvReader.h"
#include "ImportLimits.h"
#include "TextDecoding.h"
#include "VcardReader.h"

#include <algorithm>
#include <cctype>
#include <cstddef>

namespace {

bool isUtf16(std::string_view fileBytes)
{
    const std::optional<FileEncoding> mark = byteOrderMark(fileBytes);
    return mark == FileEncoding::Utf16LE || mark == FileEncoding::Utf16BE;
}

} // namespace

ContactFormat detectFormat(std::string_view fileBytes)
{
    const std::optional<FileEncoding> mark = byteOrderMark(fileBytes);
    std::string utf16Text;
    std::string_view text = fileBytes;
    if (isUtf16(fileBytes)) {
        // The start is enough to tell the format, so a large file is not decoded whole. The cut is
        // at an even byte and does not split a two-byte unit.
        utf16Text = decodeFile(fileBytes.substr(0, 4096)).text;
        text = utf16Text;
    } else if (mark) {
        // A mark that is not UTF-16 is taken as the UTF-8 one, three bytes long.
        text.remove_prefix(3);
    }
    const std::size_t start = text.find_first_not_of(" \t\r\n");
    // An empty or blank file counts as CSV, so it is not an error here.
    if (start == std::string_view::npos) {
        return ContactFormat::Csv;
    }
    // Eleven is the length of "BEGIN:VCARD"; a shorter text gives a shorter head, which cannot
    // match.
    std::string head(text.substr(start, 11));
    std::transform(head.begin(), head.end(), head.begin(), [](unsigned char c) { return std::toupper(c); });
    return head == "BEGIN:VCARD" ? ContactFormat::Vcard : ContactFormat::Csv;
}

namespace {

// The parameter must be unsigned: as a signed char, bytes from 0x80 up would be negative, pass the
// test below 0x20 and make accented text look binary.
bool isStrayControl(unsigned char c)
{
    // Tab, line breaks, form feed and vertical tab are in text files, and
    // DOS ended a file with 0x1A.
    return (c < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v' && c != 0x1A) || c == 0x7F;
}

std::string phoneText(const LabelledPhone& phone)
{
    return phone.label.empty() ? phone.number : phone.label + " " + phone.number;
}

// The phone the book stores, and the numbers left out of it.
struct StoredPhone {
    Cp1252Text fone;
    std::vector<std::string> leftOut;
};

// Without allPhones, or with a single number, the chosen number is stored without its label and
// the others go to leftOut. Otherwise the numbers are joined with their labels, as in "cel 1234 /
// casa 5678".
StoredPhone storedPhone(const Contact& contact, const ReadOptions& options)
{
    StoredPhone stored;
    if (!options.allPhones || contact.otherPhones.empty()) {
        stored.fone = toBookText(contact.phone, BookField::Phone);
        for (const LabelledPhone& other : contact.otherPhones) {
            stored.leftOut.push_back(phoneText(other));
        }
        return stored;
    }
    constexpr std::string_view Between = " / ";
    stored.fone = toBookText(phoneText({ contact.phone, contact.phoneLabel }), BookField::Phone);
    // The label may be what makes the text too long, so the number is tried again alone before the
    // contact is refused.
    if (!stored.fone.accepted()) {
        stored.fone = toBookText(contact.phone, BookField::Phone);
    }
    for (const LabelledPhone& other : contact.otherPhones) {
        const std::string text = phoneText(other);
        const Cp1252Text part = toBookText(text, BookField::Phone);
        // The separator's three bytes count too: with a limit of 255, 240 bytes stored leave room
        // for a part of 12. A part that does not fit is left out and the loop goes on, so a
        // shorter one after it may still be added.
        if (stored.fone.accepted() && part.accepted()
            && stored.fone.bytes.size() + Between.size() + part.bytes.size() <= MaxBookTextBytes) {
            stored.fone.bytes.append(Between).append(part.bytes);
        } else {
            stored.leftOut.push_back(text);
        }
    }
    return stored;
}

} // namespace

std::optional<NotContactsReason> whyNotContacts(std::string_view fileBytes)
{
    if (fileBytes.starts_with("PK\x03\x04")) {
        return NotContactsReason { NotContactsReason::Kind::Zip };
    }
    // UTF-16 has to be decoded first, as its plain letters contain zero bytes that would be taken
    // for a binary file. The string must outlive the view made from it below.
    const std::string decoded = isUtf16(fileBytes) ? decodeFile(fileBytes).text : std::string();
    const std::string_view text = isUtf16(fileBytes) ? std::string_view(decoded) : fileBytes;
    std::size_t line = 1;
    std::size_t lineStart = 0;
    std::size_t controls = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == 0) {
            return NotContactsReason { NotContactsReason::Kind::NulByte, line };
        }
        controls += isStrayControl(c) ? 1 : 0;
        // A line ends with LF, CRLF, or CR alone (as "CSV (Macintosh)" writes).
        const bool lineEnds = c == '\n' || (c == '\r' && (i + 1 == text.size() || text[i + 1] != '\n'));
        // The end of the text also closes a line, so a last line without a break is measured too.
        if (lineEnds || i + 1 == text.size()) {
            if (i + 1 - lineStart > importLimits::MaxLineBytes) {
                return NotContactsReason { NotContactsReason::Kind::LongLine, line };
            }
            if (lineEnds && ++line > importLimits::MaxLines) {
                return NotContactsReason { NotContactsReason::Kind::TooManyLines };
            }
            lineStart = i + 1;
        }
    }
    // A stray control character is a contact's problem; many are a binary.
    if (controls > 8 && controls * 100 > text.size()) {
        // Both bounds must be passed, more than eight and more than one in a hundred bytes: 20
        // controls in 1000 bytes are refused, 20 in 5000 are not.
        return NotContactsReason { NotContactsReason::Kind::Controls, 0, controls };
    }
    return std::nullopt;
}

ContactFile readContacts(const std::string& fileBytes, const ReadOptions& options)
{
    ContactFile result;
    result.notContacts = whyNotContacts(fileBytes);
    if (result.notContacts) {
        return result;
    }
    result.format = detectFormat(fileBytes);
    ContactList list = result.format == ContactFormat::Vcard ? readVcard(fileBytes) : readCsv(fileBytes);
    for (ReadProblem& problem : list.problems) {
        // A braced list is evaluated from left to right, so the place and the name are copied
        // before the problem is moved. Moving it earlier in the list could leave the name empty.
        result.problems.push_back({ problem.place, problem.name, std::move(problem) });
    }
    for (Contact& contact : list.contacts) {
        const Cp1252Text nome = toBookText(contact.name, BookField::Name);
        StoredPhone fone = storedPhone(contact, options);
        // A contact gives at most one problem: when both the name and the phone are refused, the
        // name's refusal is the one reported.
        if (!nome.accepted() || !fone.fone.accepted()) {
            const bool name = !nome.accepted();
            result.problems.push_back({ .place = contact.place,
                .name = std::move(contact.name),
                .refusal = name ? nome : fone.fone,
                .field = name ? BookField::Name : BookField::Phone });
        } else {
            // The book's texts were made above as separate strings, so the contact can be moved
            // away whole here.
            result.contacts.push_back({ std::move(contact), nome.bytes, fone.fone.bytes, std::move(fone.leftOut) });
        }
    }
    // Reader problems were added before refusals; sorting by line puts both in the file's order,
    // and a stable sort keeps the reader's first on the same line.
    std::stable_sort(result.problems.begin(), result.problems.end(),
        [](const ContactProblem& a, const ContactProblem& b) { return a.place.line < b.place.line; });
    return result;
}
