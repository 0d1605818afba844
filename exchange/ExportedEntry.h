#pragma once
// An entry of the book as the writers take it: the bytes the book stores,
// Windows-1252, in book order.

#include <string>

struct ExportedEntry {
    std::string nome;
    std::string fone;
};
