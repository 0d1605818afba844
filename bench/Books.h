#pragma once
// The books of every size and place, each made once on first use and
// removed when the benchmark ends.

#include "BenchBook.h"
#include "Results.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

struct BookFiles {
    std::string agendaDirectory; // ends in '/'
    std::string sqliteWalPath;
    std::string sqliteRollbackPath;
};

class Books {
public:
    explicit Books(std::vector<Place> places)
        : places_(std::move(places))
    {
    }
    ~Books();
    Books(const Books&) = delete;
    Books& operator=(const Books&) = delete;

    const std::vector<Place>& places() const { return places_; }
    const BookNames& names(std::int64_t size);
    const BookFiles& files(std::int64_t size, const std::string& place);

private:
    const Place& place(const std::string& name) const;

    std::vector<Place> places_;
    std::map<std::int64_t, std::unique_ptr<BookNames>> names_;
    std::map<std::pair<std::int64_t, std::string>, BookFiles> files_;
};

// A new directory below root for this run's books; ends in '/'.
std::string makeRunDirectory(const std::string& root);
