/*
 * Gives the readers two shared steps: turning a file's word for a kind of phone into a short
 * label, and splitting a contact's numbers into the chosen one and the rest. Both work on the text
 * as given and know nothing of the book's limits.
 */
#include "Contact.h"

#include <algorithm>
#include <cctype>

namespace {

bool hasWord(const std::string& text, std::string_view word)
{
    // The search goes on one byte after a failed match, since a later one may stand alone. Only
    // letters join a word: "cell" is not found in "cellphone", which is why the table lists both,
    // but it is found in "cell2".
    for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
        const bool startsWord = at == 0 || !std::isalpha(static_cast<unsigned char>(text[at - 1]));
        const std::size_t end = at + word.size();
        const bool endsWord = end == text.size() || !std::isalpha(static_cast<unsigned char>(text[end]));
        if (startsWord && endsWord) {
            return true;
        }
    }
    return false;
}

} // namespace

std::string phoneLabelOf(std::string_view kind)
{
    std::string text(kind);
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    struct Label {
        std::initializer_list<std::string_view> words;
        const char* label;
    };
    // In this order: "Business Fax" is a fax, "Work Mobile" a mobile.
    static const Label labels[] = {
        { { "fax" }, "fax" },
        { { "pager", "bip" }, "pager" },
        { { "cell", "cellphone", "mobile", "celular", "movel", "m\xC3\xB3vel", "telemovel", "telem\xC3\xB3vel" },
            "cel" },
        { { "work", "business", "company", "comercial", "trabalho", "empresa" }, "trab" },
        { { "home", "residencial", "casa", "resid" }, "casa" },
        { { "main", "primary", "principal" }, "principal" },
        { { "car", "carro" }, "carro" },
        { { "other", "outro", "outros" }, "outro" },
    };
    for (const Label& label : labels) {
        for (const std::string_view word : label.words) {
            if (hasWord(text, word)) {
                return label.label;
            }
        }
    }
    return {};
}

// A chosen index past the end, as with an empty list, leaves the contact without phones. The list
// must not be contact.otherPhones itself, which is cleared before it is read.
void setPhones(Contact& contact, const std::vector<LabelledPhone>& phones, std::size_t chosen)
{
    contact.phone.clear();
    contact.phoneLabel.clear();
    contact.otherPhones.clear();
    if (chosen >= phones.size()) {
        return;
    }
    contact.phone = phones[chosen].number;
    contact.phoneLabel = phones[chosen].label;
    for (std::size_t i = 0; i < phones.size(); ++i) {
        const std::string& number = phones[i].number;
        // Only the number is compared, so a repeat under another label is dropped and the first
        // label stays. With A, B, A, C and B chosen, the others are A and C.
        const bool seen = number == contact.phone
            || std::any_of(contact.otherPhones.begin(), contact.otherPhones.end(),
                [&](const LabelledPhone& other) { return other.number == number; });
        if (i != chosen && !seen) {
            contact.otherPhones.push_back(phones[i]);
        }
    }
}
