/*
 * Gives each run its own directories and fills them with books on demand. files builds a book for
 * a size and place the first time it is asked, using names for the entries, and afterwards returns
 * the cached paths. The destructor removes the directories of all places, so a Books object must
 * outlive all use of its files.
 */
#include "Books.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <stdlib.h>

std::string makeRunDirectory(const std::string& root)
{
    std::filesystem::create_directories(root);
    std::string pattern = root + "/agenda-bench-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot make a directory in " + root);
    }
    return pattern + "/";
}

Books::~Books()
{
    for (const Place& place : places_) {
        std::error_code ignored;
        // With an error_code remove_all does not throw for a file it cannot remove; an exception
        // leaving a destructor would end the program.
        std::filesystem::remove_all(place.directory, ignored);
    }
}

const Place& Books::place(const std::string& name) const
{
    for (const Place& place : places_) {
        if (place.name == name) {
            return place;
        }
    }
    throw std::invalid_argument("no place " + name);
}

const BookNames& Books::names(std::int64_t size)
{
    auto& names = names_[size];
    if (!names) {
        names = std::make_unique<BookNames>(size);
    }
    return *names;
}

const BookFiles& Books::files(std::int64_t size, const std::string& placeName)
{
    const auto key = std::make_pair(size, placeName);
    if (auto found = files_.find(key); found != files_.end()) {
        return found->second;
    }
    const auto start = std::chrono::steady_clock::now();
    const std::string root = place(placeName).directory + std::to_string(size) + "/";
    BookFiles files { root + "agenda/", root + "sqlite/agenda-wal.db", root + "sqlite/agenda-rollback.db" };
    std::filesystem::create_directories(files.agendaDirectory);
    std::filesystem::create_directories(root + "sqlite");
    writeAgendaBook(files.agendaDirectory, names(size));
    writeSqliteBooks(files.sqliteWalPath, files.sqliteRollbackPath, names(size));
    std::fprintf(stderr, "(made the books of %lld entries on %s in %.1f s)\n", static_cast<long long>(size),
        placeName.c_str(), std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    // Stored only when all is written, so a failed build leaves no entry behind.
    return files_[key] = files;
}
