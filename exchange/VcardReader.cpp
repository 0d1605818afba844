/*
 * Reads the cards of a vCard file into contacts, and lists the cards that never end as problems.
 * readVcard joins the folded lines, tracks which card is open and hands each property from
 * parseProperty to a CardBuilder, which gathers the fields until END:VCARD asks it for the
 * contact. Values stay raw until the builder takes them, because their encoding and character set
 * depend on their own parameters; N and ORG are split while still escaped, then decoded, then
 * unescaped. Only a UTF-16 file is converted as a whole beforehand, and ValueReading carries that
 * fact to each value.
 */
#include "VcardReader.h"

#include "Cp1252Text.h"
#include "TextDecoding.h"
#include "Utf8.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <optional>
#include <string>
#include <vector>

namespace {

std::string upper(std::string_view text)
{
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::toupper(c); });
    return out;
}

bool startsWithNoCase(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() && upper(text.substr(0, prefix.size())) == upper(prefix);
}

// One property line after joining; line is the number, from 1, of its first physical line, which
// becomes the place of a card.
struct LogicalLine {
    std::size_t line;
    std::string text;
};

bool isQuotedPrintable(std::string_view line)
{
    return upper(line.substr(0, line.find(':'))).find("QUOTED-PRINTABLE") != std::string::npos;
}

std::vector<LogicalLine> unfoldedLines(std::string_view text)
{
    std::vector<LogicalLine> lines;
    bool continues = false; // the last line ended in a quoted-printable soft break
    std::size_t number = 0;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view physical = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        ++number;
        if (physical.ends_with('\r')) {
            physical.remove_suffix(1);
        }
        // Tested before the fold rule, because after a soft break a leading space belongs to the
        // value and must not be stripped.
        if (continues) {
            lines.back().text += physical;
        } else if (!lines.empty() && !physical.empty() && (physical[0] == ' ' || physical[0] == '\t')) {
            lines.back().text += physical.substr(1);
        } else if (physical.empty()) {
            continue;
        } else {
            lines.push_back({ number, std::string(physical) });
        }
        LogicalLine& last = lines.back();
        // A base64 value can end in an equals sign too, hence the look at the parameters; joining
        // there would swallow the next property.
        continues = last.text.ends_with('=') && isQuotedPrintable(last.text);
        if (continues) {
            last.text.pop_back();
        }
    }
    return lines;
}

// Splits at the separators outside double quotes.
std::vector<std::string_view> splitOutsideQuotes(std::string_view text, char separator)
{
    std::vector<std::string_view> parts;
    bool quoted = false;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '"') {
            quoted = !quoted;
        } else if (text[i] == separator && !quoted) {
            parts.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    parts.push_back(text.substr(start));
    return parts;
}

// Splits at the separators that no backslash escapes.
std::vector<std::string> splitUnescaped(std::string_view text, char separator)
{
    std::vector<std::string> parts(1);
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size()) {
            // The backslash stays with its character, so a part can be split again at another
            // separator and unescaped afterwards: in N, a\,b is still one piece after both splits.
            parts.back() += text.substr(i, 2);
            ++i;
        } else if (text[i] == separator) {
            parts.emplace_back();
        } else {
            parts.back() += text[i];
        }
    }
    return parts;
}

// Works in one pass, so an escaped backslash followed by n gives a backslash and an n, not a line
// break. A backslash before a character not listed here, or at the very end, is kept.
std::string unescaped(std::string_view text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        const char next = text[++i];
        if (next == 'n' || next == 'N') {
            out += '\n';
        } else if (next == '\\' || next == ',' || next == ';' || next == ':') {
            out += next;
        } else {
            out += '\\';
            out += next;
        }
    }
    return out;
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

// Decodes =XX (quoted-printable) or %XX (a URI); anything else stays.
std::string hexDecoded(std::string_view text, char marker)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Both digits must be there and be hexadecimal: =C3=A9 becomes the two bytes C3 A9, while
        // =Z1 or a final =C stays as written.
        if (text[i] == marker && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
            out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Judges one value, not a file: a single byte that is not UTF-8 makes the whole value read as
// Windows-1252, with no counting as in decodeFile.
std::string utf8OrCp1252(std::string_view bytes)
{
    return utf8::isValid(bytes) ? std::string(bytes) : cp1252ToUtf8(bytes);
}

struct Property {
    std::string name; // upper case, without its group
    std::vector<std::string> types; // upper case
    std::string encoding;
    std::string charset;
    std::string valueType; // upper case
    int pref = 0; // 0: not preferred; else its rank, 1 the highest
    std::string value; // raw
};

void addParameter(Property& property, std::string_view parameter)
{
    const std::size_t equals = parameter.find('=');
    const std::string key = upper(parameter.substr(0, equals));
    if (equals == std::string_view::npos) { // 2.1's bare values
        if (key == "QUOTED-PRINTABLE" || key == "BASE64" || key == "8BIT") {
            property.encoding = key;
        } else {
            property.types.push_back(key);
        }
        return;
    }
    std::string value(parameter.substr(equals + 1));
    // The quotes go before TYPE is split, so TYPE="work,fax" gives the two types WORK and FAX.
    std::erase(value, '"');
    if (key == "ENCODING") {
        property.encoding = upper(value);
    } else if (key == "CHARSET") {
        property.charset = value;
    } else if (key == "VALUE") {
        property.valueType = upper(value);
    } else if (key == "PREF") {
        const int rank = std::atoi(value.c_str());
        // A rank that is not a positive number still marks the phone as preferred, with rank 1,
        // since 0 means not preferred.
        property.pref = rank > 0 ? rank : 1;
    } else if (key == "TYPE") {
        for (const std::string_view type : splitOutsideQuotes(value, ',')) {
            property.types.push_back(upper(type));
        }
    }
}

std::optional<Property> parseProperty(std::string_view line)
{
    bool quoted = false;
    std::size_t colon = std::string_view::npos;
    for (std::size_t i = 0; i < line.size() && colon == std::string_view::npos; ++i) {
        if (line[i] == '"') {
            quoted = !quoted;
        } else if (line[i] == ':' && !quoted) {
            colon = i;
        }
    }
    if (colon == std::string_view::npos) {
        return std::nullopt;
    }
    const auto head = splitOutsideQuotes(line.substr(0, colon), ';');
    Property property;
    const std::string_view name = head[0];
    property.name = upper(name.substr(name.find('.') == std::string_view::npos ? 0 : name.rfind('.') + 1));
    for (std::size_t i = 1; i < head.size(); ++i) {
        addParameter(property, head[i]);
    }
    if (std::find(property.types.begin(), property.types.end(), "PREF") != property.types.end() && property.pref == 0) {
        property.pref = 1;
    }
    property.value = line.substr(colon + 1);
    return property;
}

// How one file's values are read.
struct ValueReading {
    bool transcoded; // the file was UTF-16: its text is UTF-8 already

    // A piece of a value, still escaped, as UTF-8.
    std::string text(const Property& property, std::string_view raw) const
    {
        const bool quotedPrintable = property.encoding == "QUOTED-PRINTABLE";
        const std::string bytes = quotedPrintable ? hexDecoded(raw, '=') : std::string(raw);
        // This text is UTF-8 whatever CHARSET says, and converting it again would garble it.
        // Quoted-printable is the exception: its =XX were plain ASCII in the file and only now
        // yield bytes, which may be in the named set.
        if (transcoded && !quotedPrintable) {
            return bytes;
        }
        if (!property.charset.empty()) {
            // An unknown set, or bytes that do not fit it, falls through to the guess below, so
            // the value is kept rather than lost.
            if (auto converted = charsetToUtf8(bytes, property.charset)) {
                return *converted;
            }
        }
        return utf8OrCp1252(bytes);
    }
};

// Splits first and decodes %XX after, so an encoded %3B is not taken for a separator.
// tel:+123;ext=45 gives "+123 ramal 45"; parameters other than ext are left out.
std::string telUriNumber(std::string_view uri)
{
    uri.remove_prefix(startsWithNoCase(uri, "tel:") ? 4 : 0);
    const auto parts = splitOutsideQuotes(uri, ';');
    std::string number = utf8OrCp1252(hexDecoded(parts[0], '%'));
    for (std::size_t i = 1; i < parts.size(); ++i) {
        if (startsWithNoCase(parts[i], "ext=")) {
            number += " ramal " + utf8OrCp1252(hexDecoded(parts[i].substr(4), '%'));
        }
    }
    return number;
}

struct Tel {
    std::string number;
    int pref;
    bool mobile;
    std::string label;
};

// The label of a TEL by its types, the most telling first.
std::string telLabel(const std::vector<std::string>& types)
{
    // TYPE=WORK,FAX takes the label for FAX, whatever the order in the file; a phone with none of
    // these types has an empty label.
    for (const char* kind : { "FAX", "PAGER", "CELL", "MOBILE", "WORK", "HOME", "CAR" }) {
        if (std::find(types.begin(), types.end(), kind) != types.end()) {
            return phoneLabelOf(kind);
        }
    }
    return {};
}

bool isBlank(std::string_view text)
{
    return text.find_first_not_of(" \t") == std::string_view::npos;
}

// Gathers the properties of one card. contact() does not depend on END:VCARD having come, so an
// unended card still yields a name for its problem entry. The builder keeps a reference to the
// ValueReading, which must outlive it.
class CardBuilder {
public:
    CardBuilder(const ValueReading& reading, SourcePlace place)
        : reading_(reading)
        , place_(place)
    {
    }

    // The first FN, N and ORG win and later ones are ignored, even if the first was blank; TELs
    // add up instead.
    void add(const Property& property)
    {
        if (property.name == "FN" && !fn_) {
            fn_ = unescaped(reading_.text(property, property.value));
        } else if (property.name == "N" && !n_) {
            n_ = nameFromN(property);
        } else if (property.name == "TEL") {
            addTel(property);
        } else if (property.name == "ORG" && !org_) {
            org_ = unescaped(reading_.text(property, splitUnescaped(property.value, ';')[0]));
        }
    }

    // A contact that is a company has no person's name.
    Contact contact() const
    {
        std::string name = fn_ && !isBlank(*fn_) ? *fn_ : n_.value_or(std::string());
        if (isBlank(name) && org_) {
            name = *org_;
        }
        Contact contact { std::move(name), {}, place_ };
        std::vector<LabelledPhone> phones;
        for (const Tel& tel : tels_) {
            phones.push_back({ tel.number, tel.label });
        }
        // phones has the same order as tels_, so the index from chosenTel fits both; with no
        // phones it is 0 and the list is empty.
        setPhones(contact, phones, chosenTel());
        return contact;
    }

private:
    // Given and additional names, then the family name; N's parts may each
    // be a comma-separated list.
    std::string nameFromN(const Property& property) const
    {
        const auto parts = splitUnescaped(property.value, ';');
        std::string name;
        // Silva;Ana;Maria,Clara gives "Ana Maria Clara Silva". The prefixes and suffixes in parts
        // 3 and 4 are left out, and missing parts are skipped.
        for (const std::size_t index : { 1, 2, 0 }) {
            if (index >= parts.size()) {
                continue;
            }
            for (const std::string& piece : splitUnescaped(parts[index], ',')) {
                const std::string text = unescaped(reading_.text(property, piece));
                if (!isBlank(text)) {
                    name += (name.empty() ? "" : " ") + text;
                }
            }
        }
        return name;
    }

    void addTel(const Property& property)
    {
        const std::string text = reading_.text(property, property.value);
        // With no VALUE given, a tel: prefix is enough to make it a URI; another VALUE, such as
        // TEXT, has it read as plain text with backslash escapes.
        const bool isUri
            = property.valueType == "URI" || (property.valueType.empty() && startsWithNoCase(text, "tel:"));
        std::string number = isUri ? telUriNumber(text) : unescaped(text);
        if (isBlank(number)) {
            return;
        }
        const bool mobile = std::any_of(property.types.begin(), property.types.end(),
            [](const std::string& type) { return type == "CELL" || type == "MOBILE"; });
        tels_.push_back({ std::move(number), property.pref, mobile, telLabel(property.types) });
    }

    // The one marked preferred (the lowest PREF), else the first mobile,
    // else the first.
    std::size_t chosenTel() const
    {
        std::optional<std::size_t> chosen;
        int bestPref = INT_MAX;
        for (std::size_t i = 0; i < tels_.size(); ++i) {
            // The strict comparison lets the first of equal ranks win: ranks 0, 2, 1, 1 choose
            // index 2.
            if (tels_[i].pref > 0 && tels_[i].pref < bestPref) {
                chosen = i, bestPref = tels_[i].pref;
            }
        }
        for (std::size_t i = 0; i < tels_.size() && !chosen; ++i) {
            if (tels_[i].mobile) {
                chosen = i;
            }
        }
        return chosen.value_or(0);
    }

    const ValueReading& reading_;
    SourcePlace place_;
    std::optional<std::string> fn_;
    std::optional<std::string> n_;
    std::optional<std::string> org_;
    std::vector<Tel> tels_;
};

// expected must be in upper case, as only the line is converted; blanks at the end of the line are
// ignored.
bool isLine(std::string_view line, std::string_view expected)
{
    const std::size_t end = line.find_last_not_of(" \t");
    return upper(line.substr(0, end == std::string_view::npos ? 0 : end + 1)) == expected;
}

} // namespace

ContactList readVcard(std::string_view fileBytes)
{
    const std::optional<FileEncoding> mark = byteOrderMark(fileBytes);
    const bool utf16 = mark == FileEncoding::Utf16LE || mark == FileEncoding::Utf16BE;
    std::string text;
    if (utf16) {
        text = decodeFile(fileBytes).text;
    } else {
        // The only other mark is that of UTF-8, three bytes long. The rest stays undecoded, since
        // each value may name its own character set.
        text = fileBytes.substr(mark ? 3 : 0);
    }
    const ValueReading reading { utf16 };

    ContactList list;
    std::optional<CardBuilder> card;
    std::size_t cards = 0;
    int nested = 0; // cards inside a card (2.1's AGENT) are passed over
    bool agentValueFollows = false; // the last line was 2.1's "AGENT:", whose card follows
    // A card without its END:VCARD is refused: what follows it may belong
    // to another card.
    auto refuseUnended = [&](std::size_t endLine, bool nextCard) {
        Contact contact = card->contact();
        list.problems.push_back({ .place = contact.place,
            .kind = ReadProblemKind::UnendedCard,
            .name = std::move(contact.name),
            .endLine = endLine,
            .nextCard = nextCard });
        card.reset();
    };
    std::size_t lastLine = 0;
    for (const LogicalLine& line : unfoldedLines(text)) {
        lastLine = line.line;
        // The flag is taken and cleared on each line, so only the line directly after AGENT: can
        // open its card.
        const bool agentCard = agentValueFollows;
        agentValueFollows = false;
        if (isLine(line.text, "BEGIN:VCARD")) {
            // A BEGIN inside an open card starts an inner card only right after AGENT: or within
            // an inner card already; otherwise the open card has lost its END, so it goes to the
            // problems and a new card starts.
            if (card && (agentCard || nested > 0)) {
                ++nested;
            } else {
                if (card) {
                    refuseUnended(line.line, true);
                }
                card.emplace(reading, SourcePlace { line.line, ++cards });
            }
        } else if (isLine(line.text, "END:VCARD")) {
            if (nested > 0) {
                --nested;
            } else if (card) {
                list.contacts.push_back(card->contact());
                card.reset();
            }
        } else if (card && nested == 0) {
            // The lines of an inner card do not get here, so an agent's phones do not mix with
            // those of the outer card.
            if (const auto property = parseProperty(line.text)) {
                card->add(*property);
                agentValueFollows = property->name == "AGENT" && isBlank(property->value);
            }
        }
    }
    // An inner card without its END takes the outer card's, which leaves the outer one open here
    // and refused.
    if (card) {
        refuseUnended(lastLine, false);
    }
    return list;
}
