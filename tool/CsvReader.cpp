/*
 * Turns the bytes of a CSV file into contacts. readCsv decodes the text, settles the separator and
 * has parseCsv cut everything into rows before any row is interpreted. The first row then becomes
 * a HeaderLayout, which gives each cell a ColumnKind; if it knows at least one column, it picks
 * name and phone out of the later rows, otherwise the first two fields of each row are used.
 * Header and rows are matched by position alone, so no field may be dropped or moved in between.
 * An unclosed quote is reported beside the contacts, not instead of them.
 */
#include "CsvReader.h"

#include "TextDecoding.h"
#include "Utf8.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace {

struct CsvRow {
    std::size_t line;
    std::vector<std::string> fields;
};

struct ParsedCsv {
    std::vector<CsvRow> rows;
    // The line where the quote opened, not where the text ran out. The rows are kept all the same.
    std::optional<std::size_t> unclosedQuoteLine;
};

// RFC 4180, leniently: a quote inside an unquoted field is a character, and
// what follows a closing quote up to the separator is kept.
ParsedCsv parseCsv(std::string_view text, char separator, std::size_t firstLine)
{
    ParsedCsv parsed;
    std::size_t line = firstLine;
    std::size_t i = 0;
    // Reads text[i] unchecked: callers first make sure that i is inside the text.
    auto atLineBreak = [&] { return text[i] == '\n' || text[i] == '\r'; };
    auto skipLineBreak = [&] {
        // CRLF is one break of two characters; a lone CR or LF is a break of one.
        i += text.compare(i, 2, "\r\n") == 0 ? 2 : 1;
        ++line;
    };
    while (i < text.size()) {
        CsvRow row { line, {} };
        std::string field;
        bool rowEnded = false;
        // Each turn reads one field. After a separator there is another turn even at the end of
        // the text, so "a," gives two fields, the second empty, and a row has at least one field.
        while (!rowEnded) {
            if (i < text.size() && text[i] == '"') {
                const std::size_t quoteLine = line;
                ++i;
                bool closed = false;
                while (i < text.size() && !closed) {
                    if (text[i] == '"') {
                        // A doubled quote stands for one quote and does not close the field.
                        if (i + 1 < text.size() && text[i + 1] == '"') {
                            field += '"';
                            i += 2;
                        } else {
                            closed = true;
                            ++i;
                        }
                    } else {
                        // A CRLF inside quotes is counted once, at its LF. Without this count, the
                        // rows after a field of several lines would carry the wrong line.
                        if (text[i] == '\n' || (text[i] == '\r' && text.compare(i, 2, "\r\n") != 0)) {
                            ++line;
                        }
                        field += text[i++];
                    }
                }
                if (!closed && !parsed.unclosedQuoteLine) {
                    parsed.unclosedQuoteLine = quoteLine;
                }
            }
            // Reads an unquoted field, or the rest after a closing quote: "ab"c gives abc.
            while (i < text.size() && text[i] != separator && !atLineBreak()) {
                field += text[i++];
            }
            row.fields.push_back(std::move(field));
            field.clear();
            if (i < text.size() && text[i] == separator) {
                ++i;
            } else {
                if (i < text.size()) {
                    skipLineBreak();
                }
                rowEnded = true;
            }
        }
        parsed.rows.push_back(std::move(row));
    }
    return parsed;
}

// Stops at the first line break outside quotes, so the whole text may be passed in. A doubled
// quote flips quoted twice and so changes nothing. For a;b,c;d there are two semicolons against
// one comma, and the semicolon wins.
char separatorOf(std::string_view firstLine)
{
    std::size_t commas = 0;
    std::size_t semicolons = 0;
    bool quoted = false;
    for (const char c : firstLine) {
        if (c == '"') {
            quoted = !quoted;
        } else if (!quoted && (c == '\n' || c == '\r')) {
            break;
        } else if (!quoted) {
            commas += c == ',';
            semicolons += c == ';';
        }
    }
    return semicolons > commas ? ';' : ',';
}

// A column's name as it is compared: lower case, accents and case of the
// Latin-1 letters gone, underscores as blanks, blanks trimmed and single.
std::string folded(std::string_view header)
{
    // Latin-1 U+00C0..U+00FF; '.' keeps the character as it is.
    static constexpr std::string_view Bases = "aaaaaaaceeeeiiii.nooooo.ouuuuy.."
                                              "aaaaaaaceeeeiiii.nooooo.ouuuuy.y";
    std::string out;
    auto addBlank = [&] {
        // No blank goes in at the start or after another, so at most one is left to remove at the
        // end.
        if (!out.empty() && out.back() != ' ') {
            out += ' ';
        }
    };
    for (std::string_view rest = header; !rest.empty();) {
        const auto decoded = utf8::decodeFirst(rest);
        // A byte that does not decode is passed over alone, so malformed text cannot stall the
        // loop.
        const std::size_t length = decoded ? decoded->length : 1;
        const char32_t c = decoded ? decoded->character : utf8::Replacement;
        if (c == ' ' || c == '_' || c == '\t' || c == 0xA0) {
            addBlank();
        } else if (c < 0x80) {
            out += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        } else if (c >= 0xC0 && c <= 0xFF && Bases[c - 0xC0] != '.') {
            // Ê, U+00CA, is at index 10 and becomes e.
            out += Bases[c - 0xC0];
        } else {
            out.append(rest.substr(0, length));
        }
        rest.remove_prefix(length);
    }
    if (!out.empty() && out.back() == ' ') {
        out.pop_back();
    }
    return out;
}

// Any kind but Other makes the first row a header. NumberedPhoneType holds no phone: it tells what
// the NumberedPhone with the same number is.
enum class ColumnKind {
    Other,
    DisplayName,
    GivenName,
    MiddleName,
    FamilyName,
    MobilePhone,
    Phone,
    NumberedPhone,
    NumberedPhoneType
};

struct Column {
    ColumnKind kind = ColumnKind::Other;
    // 0 for the other kinds, which no numbered column can have, since columnOf takes 0 as no
    // match.
    int number = 0; // of "Phone N - Value" and "Phone N - Type"
};

bool isOneOf(const std::string& name, std::initializer_list<std::string_view> names)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

// "phone 2 - value" -> 2 with suffix "value"; 0 when it is not of that form.
int numberedPhone(const std::string& name, std::string_view suffix)
{
    constexpr std::string_view prefix = "phone ";
    if (!name.starts_with(prefix) || !name.ends_with(" - " + std::string(suffix))) {
        return 0;
    }
    // The 3 is for " - ": "phone 2 - value" leaves 15 - 6 - 5 - 3 = 1 character. In "phone -
    // value" prefix and suffix share a blank and the count wraps around; substr then gives "-
    // value", which the next test rejects. That test also keeps stoi in range.
    const std::string digits = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size() - 3);
    if (digits.empty() || digits.size() > 3 || !std::all_of(digits.begin(), digits.end(), ::isdigit)) {
        return 0;
    }
    return std::stoi(digits);
}

// Names are compared whole and after folding, so new entries in these lists must be in folded
// form: lower case, no accents, single blanks.
Column columnOf(std::string_view header)
{
    const std::string name = folded(header);
    if (isOneOf(name,
            { "name", "full name", "display name", "formatted name", "contact name", "nome", "nome completo",
                "nome de exibicao", "nome para exibicao", "nome do contato", "contato" })) {
        return { ColumnKind::DisplayName };
    }
    if (isOneOf(name, { "first name", "given name", "given names", "forename", "primeiro nome", "nome proprio" })) {
        return { ColumnKind::GivenName };
    }
    if (isOneOf(name, { "middle name", "additional name", "additional names", "nome do meio", "segundo nome" })) {
        return { ColumnKind::MiddleName };
    }
    if (isOneOf(name, { "last name", "family name", "surname", "sobrenome", "ultimo nome" })) {
        return { ColumnKind::FamilyName };
    }
    if (isOneOf(name,
            { "mobile", "mobile phone", "mobile number", "cell", "cell phone", "cellphone", "celular",
                "telefone celular", "fone celular", "telemovel" })) {
        return { ColumnKind::MobilePhone };
    }
    if (isOneOf(name,
            { "phone", "phone number", "telephone", "telephone number", "tel", "fone", "telefone", "numero",
                "numero de telefone", "primary phone", "business phone", "business phone 2", "home phone",
                "home phone 2", "work phone", "other phone", "company main phone", "car phone", "assistant's phone",
                "telefone principal", "telefone comercial", "telefone residencial", "outro telefone", "fone comercial",
                "fone residencial" })) {
        return { ColumnKind::Phone };
    }
    if (const int number = numberedPhone(name, "value")) {
        return { ColumnKind::NumberedPhone, number };
    }
    if (const int number = numberedPhone(name, "type") ? numberedPhone(name, "type") : numberedPhone(name, "label")) {
        return { ColumnKind::NumberedPhoneType, number };
    }
    return {};
}

bool isBlank(std::string_view text)
{
    // True for an empty text too. A line break kept from a quoted field is not blank.
    return text.find_first_not_of(" \t") == std::string_view::npos;
}

bool saysMobile(const std::string& type)
{
    const std::string name = folded(type);
    // The word may stand anywhere, so "* Mobile" counts too.
    return name.find("mobile") != std::string::npos || name.find("cell") != std::string::npos
        || name.find("celular") != std::string::npos;
}

class HeaderLayout {
public:
    explicit HeaderLayout(const std::vector<std::string>& header)
    {
        for (const std::string& cell : header) {
            columns_.push_back(columnOf(cell));
        }
        // Outlook in Portuguese names its first-name column "Nome", beside "Sobrenome".
        const bool hasFamilyName = std::any_of(
            columns_.begin(), columns_.end(), [](const Column& c) { return c.kind == ColumnKind::FamilyName; });
        for (std::size_t i = 0; i < columns_.size() && hasFamilyName; ++i) {
            // As a display name, "Nome" would satisfy nameOf by itself and the family name would
            // be lost: Ana and Silva would give just Ana. "Nome completo" keeps its kind.
            if (folded(header[i]) == "nome") {
                columns_[i].kind = ColumnKind::GivenName;
            }
        }
    }

    bool recognised() const
    {
        return std::any_of(
            columns_.begin(), columns_.end(), [](const Column& c) { return c.kind != ColumnKind::Other; });
    }

    Contact contactOf(const CsvRow& row) const { return { nameOf(row), phoneOf(row), { row.line, 0 } }; }

private:
    std::string field(const CsvRow& row, std::size_t column) const
    {
        // A row may be shorter than the header; its missing cells read as empty.
        return column < row.fields.size() ? row.fields[column] : std::string();
    }

    std::string nameOf(const CsvRow& row) const
    {
        for (std::size_t i = 0; i < columns_.size(); ++i) {
            if (columns_[i].kind == ColumnKind::DisplayName && !isBlank(field(row, i))) {
                return field(row, i);
            }
        }
        std::string name;
        // Going by part first puts the names in this order wherever their columns stand:
        // "Sobrenome" before "Nome" still gives Ana Silva.
        for (const ColumnKind part : { ColumnKind::GivenName, ColumnKind::MiddleName, ColumnKind::FamilyName }) {
            for (std::size_t i = 0; i < columns_.size(); ++i) {
                if (columns_[i].kind == part && !isBlank(field(row, i))) {
                    name += (name.empty() ? "" : " ") + field(row, i);
                }
            }
        }
        return name;
    }

    bool isMobile(const CsvRow& row, std::size_t column) const
    {
        if (columns_[column].kind == ColumnKind::MobilePhone) {
            return true;
        }
        for (std::size_t i = 0; i < columns_.size(); ++i) {
            // Type columns have numbers above 0, so a plain phone column, with 0, matches none of
            // them.
            if (columns_[i].kind == ColumnKind::NumberedPhoneType && columns_[i].number == columns_[column].number) {
                return saysMobile(field(row, i));
            }
        }
        return false;
    }

    std::string phoneAt(const CsvRow& row, std::size_t column) const
    {
        std::string value = field(row, column);
        if (columns_[column].kind == ColumnKind::NumberedPhone) {
            // Without the mark, find gives npos and the whole value stays.
            value = value.substr(0, value.find(" ::: ")); // Google keeps several numbers of a kind in one cell
        }
        return value;
    }

    // A mobile number ends the search; any other is only remembered in case no mobile follows.
    // Home Phone 1 before Mobile Phone 2 gives 2, or 1 when the mobile cell is blank.
    std::string phoneOf(const CsvRow& row) const
    {
        std::optional<std::string> first;
        for (std::size_t i = 0; i < columns_.size(); ++i) {
            const ColumnKind kind = columns_[i].kind;
            if (kind != ColumnKind::MobilePhone && kind != ColumnKind::Phone && kind != ColumnKind::NumberedPhone) {
                continue;
            }
            const std::string value = phoneAt(row, i);
            if (isBlank(value)) {
                continue;
            }
            if (isMobile(row, i)) {
                return value;
            }
            if (!first) {
                first = value;
            }
        }
        return first.value_or(std::string());
    }

    // Entry i describes field i of each row.
    std::vector<Column> columns_;
};

bool isBlankRow(const CsvRow& row)
{
    return std::all_of(row.fields.begin(), row.fields.end(), [](const std::string& f) { return isBlank(f); });
}

} // namespace

ContactList readCsv(std::string_view fileBytes)
{
    const std::string text = decodeFile(fileBytes).text;
    // A view into text, which must stay unchanged until parsing is done.
    std::string_view rest = text;
    std::size_t firstLine = 1;
    char separator = separatorOf(rest);
    if (rest.size() >= 5 && folded(rest.substr(0, 4)) == "sep="
        && (rest.size() == 5 || rest[5] == '\n' || rest[5] == '\r')) {
        separator = rest[4];
        // Drops 7 characters for "sep=;" with CRLF, 6 with a single break, 5 when the text ends
        // there.
        rest.remove_prefix(rest.compare(5, 2, "\r\n") == 0 ? 7 : std::min<std::size_t>(6, rest.size()));
        // Keeps reported lines equal to those of the file.
        firstLine = 2;
    }

    ContactList list;
    ParsedCsv parsed = parseCsv(rest, separator, firstLine);
    if (parsed.unclosedQuoteLine) {
        list.problems.push_back({ { *parsed.unclosedQuoteLine, 0 },
            "aspas abertas na linha " + std::to_string(*parsed.unclosedQuoteLine) + " não se fecham" });
    }
    if (parsed.rows.empty()) {
        return list;
    }
    const HeaderLayout layout(parsed.rows.front().fields);
    const bool hasHeader = layout.recognised();
    for (std::size_t r = hasHeader ? 1 : 0; r < parsed.rows.size(); ++r) {
        const CsvRow& row = parsed.rows[r];
        // An empty line parses to one empty field and would otherwise become a contact without a
        // name.
        if (isBlankRow(row)) {
            continue;
        }
        if (hasHeader) {
            list.contacts.push_back(layout.contactOf(row));
        } else {
            // The first field exists in any row parseCsv returns; the second may not.
            list.contacts.push_back(
                { row.fields[0], row.fields.size() > 1 ? row.fields[1] : std::string(), { row.line, 0 } });
        }
    }
    return list;
}
