#pragma once
// How the book's long operations (the check, the repair, a backup, an
// export, an import) tell their caller how far they are: done out of total
// units of work, called between blocks. The caller decides whether to show
// it; an empty one is not called.

#include <cstdint>
#include <functional>

using ProgressReport = std::function<void(std::int64_t done, std::int64_t total)>;

inline void reportProgress(const ProgressReport& progress, std::int64_t done, std::int64_t total)
{
    if (progress) {
        progress(done, total);
    }
}
