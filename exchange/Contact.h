#pragma once
// A contact as a reader finds it in a file: a name and a phone in UTF-8,
// exactly as the file has them, and where it was found. The book's rules
// (Windows-1252, 255 bytes) are applied later, by toBookText.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

struct SourcePlace {
    std::size_t line = 0; // 1-based: where the row or the card starts
    std::size_t card = 0; // 1-based number of the vCard; 0 in a CSV file
};

// A phone number and what kind it is, in the short Portuguese the tool
// writes ("cel", "trab", "casa", "fax"...; empty when the file does not say).
struct LabelledPhone {
    std::string number;
    std::string label;
};

struct Contact {
    std::string name;
    std::string phone; // the one chosen; empty when the contact has none
    SourcePlace place;
    std::string phoneLabel = {}; // of the one chosen
    std::vector<LabelledPhone> otherPhones = {}; // the rest, in the file's order, none twice
};

// What a reader could not take as it stood.
enum class ReadProblemKind {
    UnclosedQuote, // a quote opened on the place's line never closes
    TooManyFields, // a line with fields past the columns of the first line
    UnendedCard, // a card without its END:VCARD
};

// Something a reader could not take as it stood: what, and the facts the
// tool words it from.
struct ReadProblem {
    SourcePlace place;
    ReadProblemKind kind;
    std::string name = {}; // UTF-8: the contact refused, when there is one
    std::size_t fields = 0; // TooManyFields: the line's
    std::size_t columns = 0; // TooManyFields: the first line's
    bool header = false; // TooManyFields: the first line is a header
    std::size_t endLine = 0; // UnendedCard: where the next card begins, or the file ends
    bool nextCard = false; // UnendedCard: another card begins at endLine
};

// The short label of a kind of phone as files name it ("Mobile", "CELL",
// "Business Phone", "Residencial"...): empty when it is none the tool knows.
std::string phoneLabelOf(std::string_view kind);

// Sets the contact's phone to phones[chosen] and its other phones to the
// rest, in their order, leaving out a number that is there already.
void setPhones(Contact& contact, const std::vector<LabelledPhone>& phones, std::size_t chosen);

struct ContactList {
    std::vector<Contact> contacts;
    std::vector<ReadProblem> problems;
};
