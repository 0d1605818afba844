#pragma once
// A contact as a reader finds it in a file: a name and a phone in UTF-8,
// exactly as the file has them, and where it was found. The book's rules
// (Windows-1252, 255 bytes) are applied later, by toBookText.

#include <cstddef>
#include <string>
#include <vector>

struct SourcePlace {
    std::size_t line = 0; // 1-based: where the row or the card starts
    std::size_t card = 0; // 1-based number of the vCard; 0 in a CSV file
};

struct Contact {
    std::string name;
    std::string phone; // empty when the contact has none
    SourcePlace place;
};

// Something a reader could not take as it stood, in Portuguese.
struct ReadProblem {
    SourcePlace place;
    std::string message;
};

struct ContactList {
    std::vector<Contact> contacts;
    std::vector<ReadProblem> problems;
};
