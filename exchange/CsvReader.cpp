/*
 * Reads the bytes of a CSV file into contacts and problems. The text is decoded, its separator
 * guessed from the first line or taken from a "sep=" line, and the whole of it split into rows
 * that remember the line they start on. The first row is then tried as a header: if one of its
 * names is known, the resulting layout picks name and phones out of each later row; if not, that
 * row is a contact too and the fields are taken by position. Rows wider than the first are
 * reported instead of read, since their fields may sit under the wrong columns.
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

// Rows are in file order and each has at least one field, as an empty line gives one empty field.
// unclosedQuoteLine is where the quote opens, not where the text ends.
struct ParsedCsv {
    std::vector<CsvRow> rows;
    std::optional<std::size_t> unclosedQuoteLine;
};

// RFC 4180, leniently: a quote inside an unquoted field is a character, and
// what follows a closing quote up to the separator is kept.
ParsedCsv parseCsv(std::string_view text, char separator, std::size_t firstLine)
{
    ParsedCsv parsed;
    std::size_t line = firstLine;
    std::size_t i = 0;
    auto atLineBreak = [&] { return text[i] == '\n' || text[i] == '\r'; };
    auto skipLineBreak = [&] {
        // A CR alone ends a line too; CRLF is taken as one break so that the line numbers stay
        // right.
        i += text.compare(i, 2, "\r\n") == 0 ? 2 : 1;
        ++line;
    };
    // Each turn takes at least one character, a quote, a field's character, a separator or a line
    // break, so the loop ends. A line break at the very end of the text starts no further row.
    while (i < text.size()) {
        CsvRow row { line, {} };
        std::string field;
        bool rowEnded = false;
        while (!rowEnded) {
            // Only a quote that is the first character of a field opens quoting: in Ana "Nina"
            // Lima the quotes are kept as text. After a blank, a quote is text as well, and
            // separators behind it split the field.
            if (i < text.size() && text[i] == '"') {
                const std::size_t quoteLine = line;
                ++i;
                bool closed = false;
                while (i < text.size() && !closed) {
                    if (text[i] == '"') {
                        // A doubled quote is one quote of the field, so "a""b" is read as a"b.
                        if (i + 1 < text.size() && text[i + 1] == '"') {
                            field += '"';
                            i += 2;
                        } else {
                            closed = true;
                            ++i;
                        }
                    } else {
                        // The CR of a CRLF is not counted, as its LF will be. Without this count
                        // the rows after a multi-line field would be told with too small a line
                        // number.
                        if (text[i] == '\n' || (text[i] == '\r' && text.compare(i, 2, "\r\n") != 0)) {
                            ++line;
                        }
                        field += text[i++];
                    }
                }
                // An unclosed quote swallows the rest of the text into its field, separators and
                // line breaks included. The row is still kept.
                if (!closed && !parsed.unclosedQuoteLine) {
                    parsed.unclosedQuoteLine = quoteLine;
                }
            }
            // Takes an unquoted field whole, or what stands between a closing quote and the
            // separator: "Ana" Maria becomes Ana Maria.
            while (i < text.size() && text[i] != separator && !atLineBreak()) {
                field += text[i++];
            }
            row.fields.push_back(std::move(field));
            field.clear();
            // After a separator the row goes on even at the end of the text, so "Ana," gives two
            // fields, the second one empty.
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

// Counts the candidates outside quotes in the first line. "Nome;Fone, cel;Obs" has two semicolons
// and one comma and gives a semicolon. A tab must outnumber both others, and a tie of comma and
// semicolon goes to the comma.
char separatorOf(std::string_view firstLine)
{
    std::size_t commas = 0;
    std::size_t semicolons = 0;
    std::size_t tabs = 0;
    bool quoted = false;
    for (const char c : firstLine) {
        if (c == '"') {
            // A doubled quote toggles twice and so changes nothing. A line break inside quotes
            // does not end the line here, as it does not end the row in parseCsv.
            quoted = !quoted;
        } else if (!quoted && (c == '\n' || c == '\r')) {
            break;
        } else if (!quoted) {
            commas += c == ',';
            semicolons += c == ';';
            tabs += c == '\t';
        }
    }
    if (tabs > commas && tabs > semicolons) {
        return '\t';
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
    // Drops leading blanks and makes a run of them one, so at most one blank can be left at the
    // end for the last step to remove.
    auto addBlank = [&] {
        if (!out.empty() && out.back() != ' ') {
            out += ' ';
        }
    };
    for (std::string_view rest = header; !rest.empty();) {
        const auto decoded = utf8::decodeFirst(rest);
        // A byte that does not decode is stepped over alone and copied as it is, so the loop moves
        // on through any input.
        const std::size_t length = decoded ? decoded->length : 1;
        const char32_t c = decoded ? decoded->character : utf8::Replacement;
        if (c == ' ' || c == '_' || c == '\t' || c == 0xA0) {
            addBlank();
        } else if (c < 0x80) {
            out += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        } else if (c >= 0xC0 && c <= 0xFF && Bases[c - 0xC0] != '.') {
            // Upper and lower case letters lie 0x20 apart and have the same base in both halves of
            // the table, so this also lowers the case: U+00C7 and U+00E7 both give "c", and
            // "Organização" becomes "organizacao".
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

enum class ColumnKind {
    Other,
    DisplayName,
    GivenName,
    MiddleName,
    FamilyName,
    Company,
    MobilePhone,
    Phone,
    OtherNumber, // fax, pager: taken only when the contact has no phone
    // The label of such a column is not in its header but in the row, in the NumberedPhoneType
    // column with the same number.
    NumberedPhone,
    NumberedPhoneType
};

struct Column {
    ColumnKind kind = ColumnKind::Other;
    int number = 0; // of "Phone N - Value" and "Phone N - Type"
    std::string label = {}; // of a phone column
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
    // The 3 is the length of " - ". For "phone 12 - value" the count is 16 - 6 - 5 - 3 = 2, which
    // leaves "12".
    const std::string digits = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size() - 3);
    // At most three digits, so that stoi cannot overflow.
    if (digits.empty() || digits.size() > 3 || !std::all_of(digits.begin(), digits.end(), ::isdigit)) {
        return 0;
    }
    return std::stoi(digits);
}

// The lists hold names as folded gives them, lower case and without accents; an entry written
// otherwise would never match. The whole name must match, so an unlisted variant falls through to
// Other and its cells are ignored.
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
            { "company", "organization", "organisation", "organization name", "organization 1 - name", "empresa",
                "nome da empresa", "organizacao", "companhia" })) {
        return { ColumnKind::Company };
    }
    if (isOneOf(name,
            { "mobile", "mobile phone", "mobile number", "cell", "cell phone", "cellphone", "celular",
                "telefone celular", "fone celular", "telemovel" })) {
        return { ColumnKind::MobilePhone, 0, "cel" };
    }
    if (isOneOf(name,
            { "phone", "phone number", "telephone", "telephone number", "tel", "fone", "telefone", "numero",
                "numero de telefone", "primary phone", "business phone", "business phone 2", "home phone",
                "home phone 2", "work phone", "other phone", "company main phone", "car phone", "assistant's phone",
                "telefone principal", "telefone comercial", "telefone residencial", "outro telefone", "fone comercial",
                "fone residencial" })) {
        return { ColumnKind::Phone, 0, phoneLabelOf(name) };
    }
    if (isOneOf(name,
            { "fax", "fax number", "business fax", "home fax", "other fax", "pager", "pager number", "fax comercial",
                "fax residencial" })) {
        return { ColumnKind::OtherNumber, 0, phoneLabelOf(name) };
    }
    if (const int number = numberedPhone(name, "value")) {
        return { ColumnKind::NumberedPhone, number };
    }
    // Number 0 counts as no match, so "Phone 0 - Type" is not a numbered column.
    if (const int number = numberedPhone(name, "type") ? numberedPhone(name, "type") : numberedPhone(name, "label")) {
        return { ColumnKind::NumberedPhoneType, number };
    }
    return {};
}

bool isBlank(std::string_view text)
{
    // Blank means empty or made only of blanks and tabs; a no-break space counts as content here,
    // although folded treats it as a blank.
    return text.find_first_not_of(" \t") == std::string_view::npos;
}

// What each column of the header means, kept in the header's order so that an index serves both
// columns_ and the fields of a row.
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
        // Only the exact name "nome" changes: "nome completo" stays a display name and still wins
        // over the joined parts.
        for (std::size_t i = 0; i < columns_.size() && hasFamilyName; ++i) {
            if (folded(header[i]) == "nome") {
                columns_[i].kind = ColumnKind::GivenName;
            }
        }
    }

    bool recognised() const
    {
        // One known column is enough to make the first row a header.
        return std::any_of(
            columns_.begin(), columns_.end(), [](const Column& c) { return c.kind != ColumnKind::Other; });
    }

    Contact contactOf(const CsvRow& row) const
    {
        Contact contact { nameOf(row), {}, { row.line, 0 } };
        setPhonesOf(row, contact);
        return contact;
    }

private:
    std::string_view field(const CsvRow& row, std::size_t column) const
    {
        // Rows may be shorter than the header; their missing fields read as empty. The view points
        // into the row and must not outlive it.
        return column < row.fields.size() ? std::string_view(row.fields[column]) : std::string_view();
    }

    std::string nameOf(const CsvRow& row) const
    {
        for (std::size_t i = 0; i < columns_.size(); ++i) {
            if (columns_[i].kind == ColumnKind::DisplayName && !isBlank(field(row, i))) {
                return std::string(field(row, i));
            }
        }
        std::string name;
        // The order of the parts is fixed, whatever the order of the columns: "Sobrenome;Nome"
        // with "Silva;Ana" gives "Ana Silva".
        for (const ColumnKind part : { ColumnKind::GivenName, ColumnKind::MiddleName, ColumnKind::FamilyName }) {
            for (std::size_t i = 0; i < columns_.size(); ++i) {
                if (columns_[i].kind == part && !isBlank(field(row, i))) {
                    name += name.empty() ? "" : " ";
                    name += field(row, i);
                }
            }
        }
        // A contact that is a company has no person's name.
        for (std::size_t i = 0; i < columns_.size() && name.empty(); ++i) {
            if (columns_[i].kind == ColumnKind::Company && !isBlank(field(row, i))) {
                name = std::string(field(row, i));
            }
        }
        return name;
    }

    std::string labelOf(const CsvRow& row, std::size_t column) const
    {
        if (columns_[column].kind != ColumnKind::NumberedPhone) {
            return columns_[column].label;
        }
        // All columns are searched because the type may stand before or after its value.
        for (std::size_t i = 0; i < columns_.size(); ++i) {
            if (columns_[i].kind == ColumnKind::NumberedPhoneType && columns_[i].number == columns_[column].number) {
                return phoneLabelOf(field(row, i));
            }
        }
        return {};
    }

    // Every number of the row, in the file's order, and which is chosen: the
    // first mobile, else the first phone, else the first fax or pager.
    void setPhonesOf(const CsvRow& row, Contact& contact) const
    {
        std::vector<LabelledPhone> phones;
        std::optional<std::size_t> mobile;
        std::optional<std::size_t> phone;
        for (std::size_t i = 0; i < columns_.size(); ++i) {
            const ColumnKind kind = columns_[i].kind;
            if (kind != ColumnKind::MobilePhone && kind != ColumnKind::Phone && kind != ColumnKind::NumberedPhone
                && kind != ColumnKind::OtherNumber) {
                continue;
            }
            const std::string label = labelOf(row, i);
            std::string_view value = field(row, i);
            // Google keeps several numbers of a kind in one cell.
            while (!value.empty()) {
                // Without " ::: " the end is npos and the whole cell is one number. In "1111 :::
                // 2222" the end is 4 and 4 + 5 = 9 characters go, which leaves "2222".
                const std::size_t end = kind == ColumnKind::NumberedPhone ? value.find(" ::: ") : value.npos;
                const std::string_view number = value.substr(0, end);
                value.remove_prefix(end == value.npos ? value.size() : end + 5);
                if (isBlank(number)) {
                    continue;
                }
                // The indexes are taken before the push, so they name the number about to be
                // added. It is the label that makes a mobile, whatever the column's kind.
                if (!mobile && label == "cel") {
                    mobile = phones.size();
                }
                if (!phone && kind != ColumnKind::OtherNumber) {
                    phone = phones.size();
                }
                phones.push_back({ std::string(number), label });
            }
        }
        // For a fax, a home phone and a mobile in that order, phone is 1 and mobile is 2, so 2 is
        // chosen, and 1 without the mobile. When neither is set, index 0 is the first fax or
        // pager, or names nothing if the row has no number.
        setPhones(contact, phones, mobile.value_or(phone.value_or(0)));
    }

    std::vector<Column> columns_;
};

// How many fields the row has up to its last one that is not blank.
std::size_t lastFilledField(const CsvRow& row)
{
    // Empty fields at the end do not count, so "Ana,1111,," has two and is not too wide for a
    // header of two columns.
    std::size_t filled = row.fields.size();
    while (filled > 0 && isBlank(row.fields[filled - 1])) {
        --filled;
    }
    return filled;
}

bool isBlankRow(const CsvRow& row)
{
    return std::all_of(row.fields.begin(), row.fields.end(), [](const std::string& f) { return isBlank(f); });
}

} // namespace

ContactList readCsv(std::string_view fileBytes)
{
    const std::string text = decodeFile(fileBytes).text;
    // A view into text, which therefore has to live until parseCsv has copied the fields.
    std::string_view rest = text;
    std::size_t firstLine = 1;
    char separator = separatorOf(rest);
    if (rest.size() >= 5 && folded(rest.substr(0, 4)) == "sep="
        && (rest.size() == 5 || rest[5] == '\n' || rest[5] == '\r')) {
        separator = rest[4];
        // Drops "sep=", the separator and the line break: 7 characters with CRLF, 6 with a lone CR
        // or LF, and 5 when the text ends there.
        rest.remove_prefix(rest.compare(5, 2, "\r\n") == 0 ? 7 : std::min<std::size_t>(6, rest.size()));
        firstLine = 2;
    }

    ContactList list;
    ParsedCsv parsed = parseCsv(rest, separator, firstLine);
    // Reported first, ahead of problems on earlier lines, and the rows are read all the same.
    if (parsed.unclosedQuoteLine) {
        list.problems.push_back({ { *parsed.unclosedQuoteLine, 0 }, ReadProblemKind::UnclosedQuote });
    }
    if (parsed.rows.empty()) {
        return list;
    }
    const HeaderLayout layout(parsed.rows.front().fields);
    const bool hasHeader = layout.recognised();
    // Without a header, the name and the phone at least.
    const std::size_t columns = std::max<std::size_t>(parsed.rows.front().fields.size(), hasHeader ? 0 : 2);
    for (std::size_t r = hasHeader ? 1 : 0; r < parsed.rows.size(); ++r) {
        const CsvRow& row = parsed.rows[r];
        if (isBlankRow(row)) {
            continue;
        }
        // fields[0] exists because parseCsv gives every row a field. Without a header a row of one
        // field is a name with an empty phone.
        Contact contact = hasHeader
            ? layout.contactOf(row)
            : Contact { row.fields[0], row.fields.size() > 1 ? row.fields[1] : std::string(), { row.line, 0 } };
        // A field past the columns of the first line is a separator the
        // writer left unquoted: the fields before it may be shifted too.
        if (const std::size_t filled = lastFilledField(row); filled > columns) {
            // Under "Nome,Telefone" the row "Silva, Ana,1111" fills three fields and lands here.
            // The name is moved out of the contact, which is why it must not reach the push below.
            list.problems.push_back({ .place = contact.place,
                .kind = ReadProblemKind::TooManyFields,
                .name = std::move(contact.name),
                .fields = filled,
                .columns = columns,
                .header = hasHeader });
            continue;
        }
        list.contacts.push_back(std::move(contact));
    }
    return list;
}
