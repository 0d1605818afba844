#pragma once
// The books the benchmark runs on, written straight to the files: the
// names are plainly ordered (a fixed word and an eight-digit even number),
// checked and if need be sorted in the store's name order. New names for
// Add carry odd numbers, so they fall between existing entries at random.
//
// Our book: the entries in slots 0..n-1 and one free slot n, so that every
// Add reuses a slot and every Delete frees one: each Add-Delete pair leaves
// the three files as it found them.

#include <cstdint>
#include <random>
#include <string>
#include <vector>

using Random = std::mt19937_64;

// A name that is not in a book of this many entries, at a random place in it.
std::string randomNewName(std::int64_t entries, Random& random);
// The beginning of a random entry's name, longer than the fixed word.
std::string randomPrefix(std::int64_t entries, Random& random);

class BookNames {
public:
    explicit BookNames(std::int64_t entries);

    std::int64_t size() const { return static_cast<std::int64_t>(names_.size()); }
    const std::vector<std::string>& sorted() const { return names_; }
    std::string randomNewName(Random& random) const { return ::randomNewName(size(), random); }
    std::string randomPrefix(Random& random) const { return ::randomPrefix(size(), random); }
    // Where name belongs (or is) in the book: the first entry not before it.
    std::int64_t positionOf(const std::string& name) const;

    static std::string phoneOf(const std::string& name) { return "tel " + name.substr(name.size() - 8); }

private:
    std::vector<std::string> names_;
};

// Writes ZORVA.MDF, .MDI and .MEI into directory (ending in '/') and
// flushes them, so that no command pays for the build's dirty pages.
void writeAgendaBook(const std::string& directory, const BookNames& names);

// The same entries as two SQLite databases (see SqliteContender.h), one in
// WAL mode, one with the rollback journal; both in one directory.
void writeSqliteBooks(const std::string& walPath, const std::string& rollbackPath, const BookNames& names);

// Flushes a file or a directory to the disk; throws on failure.
void flushPath(const std::string& path);
