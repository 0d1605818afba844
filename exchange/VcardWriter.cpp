/*
 * Turns book entries into vCard text. For each entry writeVcard converts the name and phone to
 * UTF-8, then escapes or percent-encodes them, and last passes each line that holds them through
 * foldedLine, which adds the CRLF. The order matters: escaping and encoding lengthen the text, so
 * folding has to count the finished line, and it can keep characters whole only when its input is
 * already UTF-8.
 */
#include "VcardWriter.h"

#include "Cp1252Text.h"

#include <cctype>
#include <cstdio>

namespace {

constexpr std::size_t MaxLineOctets = 75;

std::string escaped(const std::string& text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\\' || c == ',' || c == ';') {
            out += '\\';
            out += c;
        } else if (c == '\r' || c == '\n') {
            out += "\\n";
            // A CRLF pair counts as one break, so its LF is skipped here; a lone CR or LF gives
            // one \n escape too.
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
                ++i;
            }
        } else {
            out += c;
        }
    }
    return out;
}

std::string percentEncoded(const std::string& text)
{
    std::string out;
    for (const char c : text) {
        // std::isalnum needs a non-negative value, hence the cast. In the C locale bytes above
        // 0x7F are not alphanumeric, so a UTF-8 é (C3 A9) becomes %C3%A9.
        const auto byte = static_cast<unsigned char>(c);
        if (std::isalnum(byte) || c == '+' || c == '-' || c == '.' || c == '(' || c == ')' || c == '*') {
            out += c;
        } else {
            char code[4];
            std::snprintf(code, sizeof code, "%%%02X", byte);
            out += code;
        }
    }
    return out;
}

std::string trimmed(const std::string& text)
{
    const std::size_t start = text.find_first_not_of(' ');
    // Text that is empty or all blanks has no start, and substr would throw on npos.
    return start == std::string::npos ? std::string() : text.substr(start, text.find_last_not_of(' ') - start + 1);
}

// N: the last word is the family name, the words before it the given names.
std::string structuredName(const std::string& name)
{
    const std::string words = trimmed(name);
    const std::size_t lastBlank = words.rfind(' ');
    if (lastBlank == std::string::npos) {
        return escaped(words) + ";;;;";
    }
    // Each part is escaped before the separators are added, so a ';' typed in the name cannot pass
    // for one. The second trim is for repeated blanks: "Ana  Souza" splits at the second blank and
    // leaves "Ana " before it.
    return escaped(words.substr(lastBlank + 1)) + ";" + escaped(trimmed(words.substr(0, lastBlank))) + ";;;";
}

bool isContinuationByte(char c)
{
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

} // namespace

std::string foldedLine(const std::string& line)
{
    std::string out;
    std::size_t start = 0;
    std::size_t room = MaxLineOctets;
    // A line of exactly 75 octets stays whole. One of 160 ASCII octets is cut into 75, 74 and 11,
    // the last two after a blank.
    while (line.size() - start > room) {
        std::size_t cut = start + room;
        // line[cut] would open the next piece, so the cut moves back until that byte starts a
        // character. The lower bound keeps at least one byte in each piece, so the loop ends even
        // on a run of stray continuation bytes.
        while (cut > start + 1 && isContinuationByte(line[cut])) {
            --cut;
        }
        out.append(line, start, cut - start);
        out += "\r\n ";
        start = cut;
        room = MaxLineOctets - 1; // the blank that starts a continuation counts
    }
    out.append(line, start, std::string::npos);
    return out + "\r\n";
}

std::string writeVcard(const std::vector<ExportedEntry>& entries, VcardVersion version)
{
    std::string out;
    for (const ExportedEntry& entry : entries) {
        const std::string name = cp1252ToUtf8(entry.nome);
        const std::string phone = cp1252ToUtf8(entry.fone);
        out += "BEGIN:VCARD\r\n";
        out += version == VcardVersion::V4 ? "VERSION:4.0\r\n" : "VERSION:3.0\r\n";
        out += foldedLine("FN:" + escaped(name));
        out += foldedLine("N:" + structuredName(name));
        if (!phone.empty() && version == VcardVersion::V4) {
            // No escaping is needed here: percent-encoding leaves no backslash, comma, semicolon
            // or line break.
            out += foldedLine("TEL;VALUE=uri:tel:" + percentEncoded(phone));
        } else if (!phone.empty()) {
            // A phone that reads like a URI is marked as text, so that it is read back as written.
            const bool looksLikeUri = phone.size() >= 4 && (phone[0] | 0x20) == 't' && (phone[1] | 0x20) == 'e'
                && (phone[2] | 0x20) == 'l' && phone[3] == ':';
            out += foldedLine(
                std::string("TEL;TYPE=VOICE") + (looksLikeUri ? ";VALUE=text" : "") + ":" + escaped(phone));
        }
        out += "END:VCARD\r\n";
    }
    return out;
}
