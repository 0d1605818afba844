#pragma once
// One entry of the book as the tool reads and writes it in bulk: its name
// and phone as Windows-1252 bytes, at most 255 each.

#include <string>

struct BookContact {
    std::string name;
    std::string phone;

    bool operator==(const BookContact&) const = default;
};
