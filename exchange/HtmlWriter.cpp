/*
 * Writes the book as one HTML page made to be printed, with its entries in two columns under
 * headings. Texts are made displayable first and escaped last, for the place they go to: as HTML
 * in the body, as a CSS string in the page rule. Directory and date appear twice, in the margins
 * of printed pages and in a footer shown only on screen.
 */
#include "HtmlWriter.h"

#include "Cp1252Text.h"
#include "TerminalText.h"
#include "Utf8.h"

#include <cstdio>

namespace {

std::string htmlEscaped(const std::string& utf8)
{
    std::string out;
    // Working byte by byte is right for UTF-8, as no byte of a multi-byte character equals one of
    // these ASCII signs.
    for (const char c : utf8) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

std::string bookText(const std::string& windows1252)
{
    return htmlEscaped(bookTextForTerminal(windows1252));
}

// A CSS string: every character but letters, digits and blanks as its code,
// so that nothing in it ends the string or the rule.
std::string cssString(const std::string& utf8)
{
    std::string out = "\"";
    for (std::string_view rest = utf8; !rest.empty();) {
        const auto decoded = utf8::decodeFirst(rest);
        const char32_t c = decoded ? decoded->character : utf8::Replacement;
        rest.remove_prefix(decoded ? decoded->length : 1);
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ') {
            out += static_cast<char>(c);
        } else {
            // Room for the backslash, up to eight hex digits, the blank and the final zero.
            char code[16];
            // The blank ends the code and is not shown. Without it a following letter could be
            // read as another digit: U+00E9 and "a" must give "\E9 a", not "\E9a".
            std::snprintf(code, sizeof code, "\\%X ", static_cast<unsigned>(c));
            out += code;
        }
    }
    return out + "\"";
}

// The page's rule, around the footer's two texts.
std::string pageRule(const std::string& left, const std::string& right)
{
    return "@page {\n  size: A4;\n  margin: 14mm 12mm 16mm 12mm;\n  @bottom-left { content: " + cssString(left)
        + "; font: 8pt sans-serif; color: #444; }\n  @bottom-right { content: " + cssString(right)
        + " \" \" counter(page) \" de \" counter(pages); font: 8pt sans-serif; color: #444; }\n}\n";
}

// The screen block has to come after the plain footer rule, which it overrides.
constexpr const char* Style = R"(body { font: 10pt sans-serif; margin: 0; color: #000; }
h1 { font-size: 14pt; margin: 0 0 4mm 0; }
.colunas { column-count: 2; column-gap: 8mm; column-fill: auto; }
h2 { font-size: 11pt; margin: 3mm 0 1mm 0; padding-bottom: 0.5mm; border-bottom: 0.6pt solid #000; }
.inicio, .registro { break-inside: avoid; }
.registro { display: flex; align-items: baseline; padding: 0.6mm 0; border-bottom: 0.3pt dotted #888; }
.nome { flex: 1 1 auto; overflow-wrap: anywhere; }
.fone { flex: 0 0 auto; max-width: 45%; margin-left: 3mm; text-align: right; overflow-wrap: anywhere; }
footer { display: none; }
@media screen {
  body { margin: 10mm; }
  footer { display: block; margin-top: 6mm; font-size: 8pt; color: #444; }
}
)";

} // namespace

std::string writeHtml(
    const std::vector<ExportedEntry>& entries, const std::vector<std::string>& headings, const HtmlPage& page)
{
    const std::string footerLeft = "Agenda em " + escapedForTerminal(page.directory);
    const std::string footerRight = escapedForTerminal(page.date) + " \xE2\x80\x94 p\xC3\xA1gina";
    std::string out = "<!DOCTYPE html>\n<html lang=\"pt-BR\">\n<head>\n<meta charset=\"utf-8\">\n"
                      "<title>Agenda telef\xC3\xB4nica</title>\n<style>\n"
        + pageRule(footerLeft, footerRight) + Style + "</style>\n</head>\n<body>\n<h1>Agenda telef\xC3\xB4nica</h1>\n";
    if (entries.empty()) {
        out += "<p>A agenda n\xC3\xA3o tem registros.</p>\n";
    } else {
        out += "<main class=\"colunas\">\n";
    }
    // headings runs parallel to entries and must be at least as long. Entries of one heading must
    // be adjacent, because a heading is written whenever it differs from the one before: A, B, A
    // gives three.
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::string entry = "<div class=\"registro\"><span class=\"nome\">" + bookText(entries[i].nome)
            + "</span><span class=\"fone\">" + bookText(entries[i].fone) + "</span></div>\n";
        if (i == 0 || headings[i] != headings[i - 1]) {
            // The heading and the first entry under it stay together.
            out += "<div class=\"inicio\"><h2>" + htmlEscaped(headings[i]) + "</h2>\n" + entry + "</div>\n";
        } else {
            out += entry;
        }
    }
    if (!entries.empty()) {
        out += "</main>\n";
    }
    // The footer texts were left without HTML escapes until here, since pageRule needs them plain
    // for its CSS strings.
    out += "<footer>" + htmlEscaped(footerLeft) + " \xE2\x80\x94 " + htmlEscaped(escapedForTerminal(page.date))
        + "</footer>\n</body>\n</html>\n";
    return out;
}
