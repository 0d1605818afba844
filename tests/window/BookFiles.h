#pragma once
// Books written byte by byte, the way the files look on disk, so that the
// window's tests do not lean on the store to build what they read.

#include <QString>

#include <cstdint>
#include <string>
#include <vector>

struct BookEntry {
    std::string nome; // Windows-1252 bytes
    std::string fone;
};

// Writes ZORVA.MDF (one 512-byte record per slot), ZORVA.MDI (the slots in
// name order) and ZORVA.MEI (the free slots) into directory.
void writeBook(const QString& directory, const std::vector<BookEntry>& records, const std::vector<std::int32_t>& index,
    const std::vector<std::int32_t>& freeSlots);

// Writes one file of the book with the given bytes.
void writeBookFile(const QString& directory, const char* name, const std::string& bytes);
