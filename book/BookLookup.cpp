// The lookups: the halving search of Add and Search, and the search for an
// exact name.

#include "Book.h"
#include "Collation.h"

Probe Book::locate(const std::string& name)
{
    Probe probe;
    probe.count = count();
    std::int32_t low = 0;
    std::int32_t high = probe.count;
    std::int32_t step = (high - low) / 2;
    std::string found;
    if (high > 0) {
        probe.entry = entryAt(low + step);
        found = probe.entry.record.Nome();
    }
    while (name != found) {
        if (step <= 0) {
            break;
        }
        const std::int16_t order = ComparaNomes(name, found);
        if (order > 0) {
            low += step;
        } else if (order < 0) {
            high = low + step;
        } else {
            break; // equal in the collation, different in bytes
        }
        step = (high - low) / 2;
        probe.entry = entryAt(low + step);
        found = probe.entry.record.Nome();
    }
    probe.middle = low + step;
    probe.order = probe.count > 0 ? ComparaNomes(name, found) : 0;
    return probe;
}

std::optional<std::int32_t> Book::positionOf(const std::string& name)
{
    // The first entry that does not sort before name.
    const std::int32_t total = count();
    std::int32_t low = 0;
    std::int32_t high = total;
    while (low < high) {
        const std::int32_t middle = low + (high - low) / 2;
        if (ComparaNomes(entryAt(middle).record.Nome(), name) < 0) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    if (low < total && entryAt(low).record.Nome() == name) {
        return low;
    }
    return std::nullopt;
}
