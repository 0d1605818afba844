#pragma once
// One progress bar through the whole of an import: the files read and
// their contacts taken apart, then the book's part (reading the book,
// sorting, writing), each its share of the bar, so that it moves from the
// start to the end and never stays at 1 % to jump to 99 %.

#include "BookProgress.h"
#include "ProgressBar.h"

#include <algorithm>
#include <cstdint>

class ImportProgress {
public:
    explicit ImportProgress(ProgressBar& bar)
        : bar_(bar)
    {
    }

    // Reading the files: bytes read of all the files' bytes.
    ProgressReport files() { return share(0, FilesShare); }
    // The book's part, as importContacts reports it.
    ProgressReport book() { return share(FilesShare, Whole); }

private:
    // Of Whole: the files (read and taken apart) take this much of the bar.
    static constexpr std::int64_t Whole = 1000;
    static constexpr std::int64_t FilesShare = 400;

    ProgressReport share(std::int64_t from, std::int64_t to)
    {
        return [this, from, to](std::int64_t done, std::int64_t total) {
            const std::int64_t part = total <= 0 ? 0 : (to - from) * std::clamp<std::int64_t>(done, 0, total) / total;
            bar_.update(static_cast<std::size_t>(from + part), static_cast<std::size_t>(Whole));
        };
    }

    ProgressBar& bar_;
};
